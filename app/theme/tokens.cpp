/*
 * Maps the tones, button variants, sizes and text styles of the dark scheme to their colours and
 * metrics. Names from QML become enum values through `lookup`, which turns an array index into an
 * enumerator, so each names array must list its enumerators in declaration order. Text styles sit
 * in one constexpr table indexed by place, and every way of reaching it falls back to the body
 * entry.
 */
#include "theme/tokens.h"

#include <array>

namespace vantrel::theme {

// Each case returns fill, foreground and border in that order; only neutral depends on `iconTile`,
// taking `textMuted` rather than `textSecondary` as its foreground.
TonePalette tonePalette(VtTone tone, bool iconTile) {
    switch (tone) {
        case VtTone::success:
            return {QColor::fromRgba(0x1A3DBA78), QColor::fromRgba(0xFF62D399), QColor::fromRgba(0x383DBA78)};
        case VtTone::warning:
            return {QColor::fromRgba(0x1AE59A30), QColor::fromRgba(0xFFF0B461), QColor::fromRgba(0x38E59A30)};
        case VtTone::danger:
            return {QColor::fromRgba(0x1AEF4444), QColor::fromRgba(0xFFFCA5A5), QColor::fromRgba(0x38EF4444)};
        case VtTone::info:
            return {QColor::fromRgba(0x1A2B7FFF), QColor::fromRgba(0xFF5BA3FF), QColor::fromRgba(0x402B7FFF)};
        case VtTone::neutral:
            return {QColor::fromRgba(0x0AFFFFFF), QColor::fromRgba(iconTile ? color::textMuted : color::textSecondary),
                    QColor::fromRgba(0x14FFFFFF)};
        case VtTone::purple:
            return {QColor::fromRgba(0x1F9B6CFF), QColor::fromRgba(0xFFB89BFF), QColor::fromRgba(0x3D9B6CFF)};
    }
    // Reached only for a value outside the enumerators, such as a cast integer; neutral returns
    // from the switch, so this recursion stops after one call.
    return tonePalette(VtTone::neutral, iconTile);
}

ButtonPalette buttonPalette(VtButtonVariant variant) {
    switch (variant) {
        case VtButtonVariant::primary:
            // Fields are fill, label, border, glow and opaque-when-disabled: only primary glows,
            // and only success stays opaque when disabled.
            return {QColor::fromRgba(color::accent), Qt::white, Qt::transparent, true, false};
        case VtButtonVariant::ghost:
            return {QColor::fromRgba(0x0AFFFFFF), QColor::fromRgba(color::textSecondary),
                    QColor::fromRgba(color::hairline), false, false};
        case VtButtonVariant::danger:
            return {QColor::fromRgba(0x2EEF4444), QColor::fromRgba(0xFFFECACA), QColor::fromRgba(0x73EF4444), false,
                    false};
        case VtButtonVariant::success: return {QColor::fromRgba(0xFF22C55E), Qt::white, Qt::transparent, false, true};
    }
    // Same fallback as in `tonePalette`, for values outside the enum.
    return buttonPalette(VtButtonVariant::primary);
}

ButtonMetrics buttonMetrics(bool large, bool compact) {
    // `large` wins when both flags are set; values are height, padding, radius, label size and
    // icon size.
    if (large) return {52, 22, 14, 15.5, 17};
    if (compact) return {34, 14, 10, 13.5, 15};
    return {44, 18, 12, 14.5, 17};
}

namespace {
// Case-sensitive linear search: the index of the first matching name becomes the enumerator, and a
// name that is not found gives nullopt.
template <typename E, std::size_t N>
std::optional<E> lookup(const std::array<const char*, N>& names, const QString& name) {
    for (std::size_t i = 0; i < N; ++i)
        if (name == QLatin1String(names[i])) return static_cast<E>(i);
    return std::nullopt;
}
}  // namespace

std::optional<VtTone> toneNamed(const QString& name) {
    static const std::array<const char*, 6> names{"success", "warning", "danger", "info", "neutral", "purple"};
    return lookup<VtTone>(names, name);
}

std::optional<VtButtonVariant> variantNamed(const QString& name) {
    static const std::array<const char*, 4> names{"primary", "ghost", "danger", "success"};
    return lookup<VtButtonVariant>(names, name);
}

namespace {
struct NamedStyle {
    const char* name;
    TextStyle style;
};
// The order defines the style indices, and the array size is fixed by `textStyleCount`, so adding
// a style means changing that constant too.
constexpr std::array<NamedStyle, textStyleCount> styles{{
    {"display", {28, 600, -0.8, 1.15, color::textPrimary}},
    {"title", {22, 600, -0.55, 1.2, color::textPrimary}},
    {"heading", {17, 600, -0.35, 1.3, color::textPrimary}},
    {"bodyStrong", {15, 600, -0.2, 1.3, color::textPrimary}},
    {"body", {14.5, 500, -0.1, 1.3, color::textPrimary}},
    {"bodyMuted", {13.5, 400, -0.1, 1.5, color::textMuted}},
    {"small", {12.5, 400, -0.1, 1.3, color::textMuted}},
    {"micro", {11.5, 400, -0.1, 1.3, color::textFaint}},
    {"label", {10.5, 600, 1.5, 1.3, color::textFaint}},
}};
// Must stay the position of "body" in the table above.
constexpr int bodyIndex = 4;
}  // namespace

int textStyleIndex(const QString& name) {
    for (int i = 0; i < textStyleCount; ++i)
        if (name == QLatin1String(styles[i].name)) return i;
    return bodyIndex;
}

// Negative or too-large indices give body, e.g. `textStyleAt(9)` returns the body style.
TextStyle textStyleAt(int index) { return styles[index >= 0 && index < textStyleCount ? index : bodyIndex].style; }

// Indexing without a check is fine here because `textStyleIndex` only returns indices from 0 to
// `textStyleCount` - 1.
TextStyle textStyle(const QString& name) { return styles[textStyleIndex(name)].style; }

}  // namespace vantrel::theme
