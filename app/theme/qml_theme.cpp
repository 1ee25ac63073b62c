/*
 * Exposes the theme tokens to QML. Each getter wraps a constant from the tokens as a QColor,
 * string, list or map, and tone or variant names are turned into enums before the palette lookup.
 * Text styles come either as a fresh map or as a TextLook object that is cached per style index in
 * `_looks`. A VtText calls applyFont repeatedly: it reads the item's font and `_fontState`, works
 * out which font parts the owner set, and writes the themed font back in one write. It returns the
 * state to store for the next call.
 */
#include "theme/qml_theme.h"

#include "theme/theme.h"
#include "theme/tokens.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QMetaProperty>
#include <QUrl>

namespace vantrel::theme {

QColor QmlTheme::pageBackground() const { return c(color::pageBackground); }
QColor QmlTheme::navBackground() const { return c(color::navBackground); }
QColor QmlTheme::cardSurface() const { return c(color::cardSurface); }
QColor QmlTheme::raisedSurface() const { return c(color::raisedSurface); }
QColor QmlTheme::inputFill() const { return c(color::inputFill); }
QColor QmlTheme::textPrimary() const { return c(color::textPrimary); }
QColor QmlTheme::textSecondary() const { return c(color::textSecondary); }
QColor QmlTheme::textMuted() const { return c(color::textMuted); }
QColor QmlTheme::textFaint() const { return c(color::textFaint); }
QColor QmlTheme::accent() const { return c(color::accent); }
QColor QmlTheme::accentLight() const { return c(color::accentLight); }
QColor QmlTheme::hairline() const { return c(color::hairline); }
QColor QmlTheme::hover() const { return c(color::hover); }
QColor QmlTheme::success() const { return c(color::success); }
QColor QmlTheme::warning() const { return c(color::warning); }
QColor QmlTheme::danger() const { return c(color::danger); }
QColor QmlTheme::purple() const { return c(color::purple); }
QString QmlTheme::sansFamily() const { return QLatin1String(theme::sansFamily); }
QString QmlTheme::monoFamily() const { return QLatin1String(theme::monoFamily); }

// Checks only that the family is registered; unlike halfFits, it does not ask whether the face has
// glyphs for a given text.
bool QmlTheme::hasHalfFace(bool mono) const {
    return QFontDatabase::hasFamily(QLatin1String(mono ? theme::monoHalfFamily : theme::sansHalfFamily));
}

bool QmlTheme::halfFits(const QString& text, bool mono) const { return halfFaceCovers(text, mono); }

// Six numbers as three x,y pairs: two control points and then the end point (1,1), the list form
// that Easing.BezierSpline takes.
QVariantList QmlTheme::emphasisCurve() const { return {0.16, 1.0, 0.3, 1.0, 1.0, 1.0}; }

QString QmlTheme::assetsUrl() const {
    QString url = QUrl::fromLocalFile(QDir(assetsDir()).absolutePath()).toString();
    // The trailing slash lets QML append a relative asset path directly, with no separator of its
    // own.
    if (!url.endsWith(QLatin1Char('/'))) url += QLatin1Char('/');
    return url;
}

namespace {
// An unknown or empty name gives the fallback, so tone("bogus") yields the neutral palette and
// variant("bogus") the primary one.
VtTone tone(const QString& name) { return toneNamed(name).value_or(VtTone::neutral); }
VtButtonVariant variant(const QString& name) { return variantNamed(name).value_or(VtButtonVariant::primary); }
}  // namespace

QColor QmlTheme::toneFill(const QString& t) const { return tonePalette(tone(t)).fill; }
QColor QmlTheme::toneForeground(const QString& t, bool iconTile) const {
    return tonePalette(tone(t), iconTile).foreground;
}
QColor QmlTheme::toneBorder(const QString& t) const { return tonePalette(tone(t)).border; }
QColor QmlTheme::buttonFill(const QString& v) const { return buttonPalette(variant(v)).fill; }
QColor QmlTheme::buttonLabel(const QString& v) const { return buttonPalette(variant(v)).label; }
QColor QmlTheme::buttonBorder(const QString& v) const { return buttonPalette(variant(v)).border; }
bool QmlTheme::buttonGlow(const QString& v) const { return buttonPalette(variant(v)).glow; }
bool QmlTheme::buttonOpaqueWhenDisabled(const QString& v) const { return buttonPalette(variant(v)).opaqueWhenDisabled; }

QVariantMap QmlTheme::buttonMetrics(bool large, bool compact) const {
    const ButtonMetrics m = theme::buttonMetrics(large, compact);
    return {{QStringLiteral("height"), m.height},
            {QStringLiteral("padding"), m.padding},
            {QStringLiteral("radius"), m.radius},
            {QStringLiteral("fontSize"), m.fontSize},
            {QStringLiteral("iconSize"), m.iconSize}};
}

QVariantMap QmlTheme::textStyle(const QString& name) const {
    const TextStyle s = theme::textStyle(name);
    return {{QStringLiteral("size"), s.size},
            {QStringLiteral("weight"), s.weight},
            {QStringLiteral("letterSpacing"), s.letterSpacing},
            {QStringLiteral("lineHeight"), s.lineHeight},
            {QStringLiteral("color"), c(s.color)}};
}

TextLook* QmlTheme::look(const QString& name) {
    const int index = textStyleIndex(name);
    // A reference into the array, so a newly made object is stored in place. Each index is built
    // once, and parenting to the theme makes the theme own and delete it.
    TextLook*& look = _looks[index];
    if (!look) look = new TextLook(textStyleAt(index), this);
    return look;
}

namespace {

// `_fontState` of a VtText: the pixel size its font had after the last call (plus one, so that
// 0 means "not yet") above four bits that tell which parts of the font its owner set.
constexpr int ownFamily = 1;
constexpr int ownSize = 2;
constexpr int ownWeight = 4;
constexpr int ownSpacing = 8;
// The mask of the four owner bits that make up the low nibble of `_fontState`.
constexpr int ownAny = 15;

bool isThemeFamily(const QString& family) {
    return family == QLatin1String(sansFamily) || family == QLatin1String(sansHalfFamily) ||
           family == QLatin1String(monoFamily) || family == QLatin1String(monoHalfFamily);
}

// The property at `index` of `object` when it has that name, else found by name: every VtText
// has the same indices, whatever its owner declares on top.
QMetaProperty propertyOf(const QObject* object, int& index, const char* name) {
    const QMetaObject* meta = object->metaObject();
    // A cached index is trusted only if the property there has the wanted name, because another
    // meta-object may hold a different property at that index.
    if (index >= 0 && index < meta->propertyCount()) {
        QMetaProperty p = meta->property(index);
        if (qstrcmp(p.name(), name) == 0) return p;
    }
    index = meta->indexOfProperty(name);
    return meta->property(index);
}

}  // namespace

int QmlTheme::applyFont(QObject* text, qreal size, int weight, qreal letterSpacing, bool mono,
                        const QString& content) const {
    if (!text) return 0;
    // Static caches shared by every call and updated in place by propertyOf, so the lookup by name
    // runs only when the cached index misses.
    static int fontIndex = -1;
    static int stateIndex = -1;
    const QMetaProperty fontProperty = propertyOf(text, fontIndex, "font");
    const QMetaProperty stateProperty = propertyOf(text, stateIndex, "_fontState");
    QFont font = fontProperty.read(text).value<QFont>();
    const int state = stateProperty.isValid() ? stateProperty.read(text).toInt() : 0;
    // Owner bits found on earlier calls are kept, so a part once owned stays owned.
    int own = state & ownAny;
    if (state == 0) {
        // Before the first call the font holds only what the owner assigned.
        const auto set = font.resolveMask();
        if (set & (QFont::FamilyResolved | QFont::FamiliesResolved)) own |= ownFamily;
        if (set & QFont::SizeResolved) own |= ownSize;
        if (set & QFont::WeightResolved) own |= ownWeight;
        if (set & QFont::LetterSpacingResolved) own |= ownSpacing;
    } else {
        // A family or size the owner binds, evaluated since the last call.
        if (!isThemeFamily(font.family())) own |= ownFamily;
        // This decodes the stored size: state 244 gives (244>>4)-1 = 14, so a font now at 16 px
        // means the owner changed the size.
        if (font.pixelSize() != (state >> 4) - 1) own |= ownSize;
    }
    // Half sizes are detected on the doubled value. Size 13.5 gives 27, which is odd, so the half
    // face is drawn at 27 px; size 14 gives 28, which is even, so the plain face is used.
    const int doubled = qRound(2 * size);
    const bool half = !(own & (ownFamily | ownSize)) && doubled % 2 == 1 && halfFaceCovers(content, mono);
    if (!(own & ownFamily)) {
        const char* family = mono ? (half ? theme::monoHalfFamily : theme::monoFamily)
                                  : (half ? theme::sansHalfFamily : theme::sansFamily);
        font.setFamily(QLatin1String(family));
    }
    const int pixels = half ? doubled : qRound(size);
    // A size that rounds to 0 or below leaves the font's pixel size unchanged.
    if (!(own & ownSize) && pixels > 0) font.setPixelSize(pixels);
    // Weights outside 1..1000 are ignored rather than passed to QFont.
    if (!(own & ownWeight) && weight >= 1 && weight <= 1000) font.setWeight(QFont::Weight(weight));
    if (!(own & ownSpacing)) font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    fontProperty.write(text, font);
    // The state packs the pixel size plus one above the owner bits. For 14 px with an owner-set
    // weight, this gives 15<<4 | 4 = 244.
    return (font.pixelSize() + 1) << 4 | own;
}

}  // namespace vantrel::theme
