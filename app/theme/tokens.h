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
}  // namespace color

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

/// Family names the styles use.
inline constexpr const char* sansFamily = "Geist";
inline constexpr const char* monoFamily = "GeistMono";

}  // namespace vantrel::theme
