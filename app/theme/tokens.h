#pragma once
// Colour roles, tone palettes, button variants and text styles of the one dark scheme.
#include <QColor>
#include <QString>
#include <optional>

namespace vantrel::theme {

/// Colour roles (ARGB).
namespace color {
inline constexpr QRgb pageBackground = 0xFF0B0E17;
inline constexpr QRgb navBackground = 0xFF060810;
inline constexpr QRgb cardSurface = 0xFF0F1320;
inline constexpr QRgb raisedSurface = 0xFF131927;
inline constexpr QRgb inputFill = 0xFF0C0F1A;
inline constexpr QRgb textPrimary = 0xFFF5F7FA;
inline constexpr QRgb textSecondary = 0xFFB7BFD0;
inline constexpr QRgb textMuted = 0xFF8893A8;
inline constexpr QRgb textFaint = 0xFF5C6680;
inline constexpr QRgb accent = 0xFF2B7FFF;
inline constexpr QRgb accentLight = 0xFF5BA3FF;
inline constexpr QRgb hairline = 0x0FFFFFFF;
inline constexpr QRgb hover = 0x08FFFFFF;
inline constexpr QRgb success = 0xFF3DBA78;
inline constexpr QRgb warning = 0xFFE59A30;
inline constexpr QRgb danger = 0xFFEF4444;
inline constexpr QRgb purple = 0xFF9B6CFF;
// Translucent whites and accents of the controls.
inline constexpr QRgb subtleFill = 0x0AFFFFFF;    ///< segmented box
inline constexpr QRgb raisedBorder = 0x14FFFFFF;  ///< segment thumb, snack bar, flag edge
inline constexpr QRgb trackOff = 0x1AFFFFFF;      ///< toggle track when off
inline constexpr QRgb barTrack = 0x0FFFFFFF;      ///< progress track
inline constexpr QRgb skeleton = 0x0DFFFFFF;
inline constexpr QRgb shimmer = 0x0FFFFFFF;
inline constexpr QRgb spinnerTrack = 0x2EFFFFFF;
inline constexpr QRgb selectedFill = 0x1A2B7FFF;    ///< accent at 10 %
inline constexpr QRgb selectedBorder = 0x592B7FFF;  ///< accent at 35 %, also text selection
inline constexpr QRgb buttonGlow = 0x572B7FFF;      ///< accent at 34 %, the glow below primary buttons
inline constexpr QRgb topBar = 0xD10B0E17;          ///< page background at 82 %
}  // namespace color

/// Durations in milliseconds.
namespace duration {
inline constexpr int hover = 150;  ///< hover fills, focus glow, small fades
inline constexpr int pressIn = 90;
inline constexpr int pressOut = 220;
inline constexpr int change = 250;  ///< button colour and size, title switch
inline constexpr int select = 180;  ///< row selection
inline constexpr int toggle = 220;  ///< toggle colours
inline constexpr int knob = 260;
inline constexpr int thumb = 320;     ///< segment thumb
inline constexpr int entrance = 500;  ///< FadeSlideIn
inline constexpr int pop = 320;       ///< PopIn
inline constexpr int progress = 900;
inline constexpr int spin = 850;
inline constexpr int shimmer = 1500;
}  // namespace duration

/// Tones of pills and icon tiles, in this order.
enum class VtTone { success, warning, danger, info, neutral, purple };
/// Variants of `VtButton`.
enum class VtButtonVariant { primary, ghost, danger, success };

struct TonePalette {
    QColor fill;
    QColor foreground;
    QColor border;
};

/// A tone's colours; `iconTile` gives `IconTile`'s muted foreground for `neutral`.
TonePalette tonePalette(VtTone tone, bool iconTile = false);

struct ButtonPalette {
    QColor fill;
    QColor label;
    QColor border;  ///< transparent when the variant has none
    bool glow;      ///< soft accent glow below
    bool opaqueWhenDisabled;
};

ButtonPalette buttonPalette(VtButtonVariant variant);

/// The tone or variant with this name ("success", "ghost", ...); nothing for other names.
std::optional<VtTone> toneNamed(const QString& name);
std::optional<VtButtonVariant> variantNamed(const QString& name);

struct TextStyle {
    qreal size;
    int weight;
    qreal letterSpacing;
    qreal lineHeight;  ///< multiple of the size
    QRgb color;
};

/// A `VtText` style by name ("display", "title", ... "label"); "body" for unknown names.
TextStyle textStyle(const QString& name);
/// The same by its place in that list (`textStyleIndex`, 0 to `textStyleCount` - 1).
inline constexpr int textStyleCount = 9;
int textStyleIndex(const QString& name);
TextStyle textStyleAt(int index);

/// Height, horizontal padding, corner radius, label size and icon size of a `VtButton`.
struct ButtonMetrics {
    qreal height;
    qreal padding;
    qreal radius;
    qreal fontSize;
    qreal iconSize;
};

ButtonMetrics buttonMetrics(bool large, bool compact);

/// Corner radius and padding of `VtCard`.
inline constexpr qreal cardRadius = 16;
inline constexpr qreal cardPadding = 16;

/// Family names the styles use.
inline constexpr const char* sansFamily = "Geist";
inline constexpr const char* monoFamily = "GeistMono";
/// The same faces with a doubled em, for sizes between whole pixels (at twice the size).
inline constexpr const char* sansHalfFamily = "Geist Half";
inline constexpr const char* monoHalfFamily = "Geist Mono Half";

}  // namespace vantrel::theme
