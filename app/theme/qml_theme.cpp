#include "theme/qml_theme.h"

#include "theme/theme.h"
#include "theme/tokens.h"

#include <QDir>
#include <QFontDatabase>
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

bool QmlTheme::hasHalfFace(bool mono) const {
    return QFontDatabase::hasFamily(QLatin1String(mono ? theme::monoHalfFamily : theme::sansHalfFamily));
}

bool QmlTheme::halfFits(const QString& text, bool mono) const { return halfFaceCovers(text, mono); }

QVariantList QmlTheme::emphasisCurve() const { return {0.16, 1.0, 0.3, 1.0, 1.0, 1.0}; }

QString QmlTheme::assetsUrl() const {
    QString url = QUrl::fromLocalFile(QDir(assetsDir()).absolutePath()).toString();
    if (!url.endsWith(QLatin1Char('/'))) url += QLatin1Char('/');
    return url;
}

namespace {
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

}  // namespace vantrel::theme
