#pragma once
// The tokens as seen from QML: colours, tones, variants, text styles and the emphasis curve.
#include <QColor>
#include <QObject>
#include <QQmlEngine>
#include <QVariantList>
#include <QVariantMap>

namespace vantrel::theme {

/// Colour roles and palettes by name; tones and variants are passed as their names
/// ("success", "ghost", ...), unknown names fall back to `neutral` / `primary`.
class QmlTheme : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
    Q_PROPERTY(QColor pageBackground READ pageBackground CONSTANT)
    Q_PROPERTY(QColor navBackground READ navBackground CONSTANT)
    Q_PROPERTY(QColor cardSurface READ cardSurface CONSTANT)
    Q_PROPERTY(QColor raisedSurface READ raisedSurface CONSTANT)
    Q_PROPERTY(QColor inputFill READ inputFill CONSTANT)
    Q_PROPERTY(QColor textPrimary READ textPrimary CONSTANT)
    Q_PROPERTY(QColor textSecondary READ textSecondary CONSTANT)
    Q_PROPERTY(QColor textMuted READ textMuted CONSTANT)
    Q_PROPERTY(QColor textFaint READ textFaint CONSTANT)
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor accentLight READ accentLight CONSTANT)
    Q_PROPERTY(QColor hairline READ hairline CONSTANT)
    Q_PROPERTY(QColor hover READ hover CONSTANT)
    Q_PROPERTY(QColor success READ success CONSTANT)
    Q_PROPERTY(QColor warning READ warning CONSTANT)
    Q_PROPERTY(QColor danger READ danger CONSTANT)
    Q_PROPERTY(QColor purple READ purple CONSTANT)
    Q_PROPERTY(QString sansFamily READ sansFamily CONSTANT)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)
    /// Control points of the emphasis curve for `Easing.BezierSpline`.
    Q_PROPERTY(QVariantList emphasisCurve READ emphasisCurve CONSTANT)
    /// Milliseconds before a tooltip shows.
    Q_PROPERTY(int tooltipDelay READ tooltipDelay CONSTANT)
    /// file: URL of the shipped assets folder, ending in '/'.
    Q_PROPERTY(QString assetsUrl READ assetsUrl CONSTANT)

public:
    using QObject::QObject;

    static QColor c(QRgb v) { return QColor::fromRgba(v); }
    QColor pageBackground() const;
    QColor navBackground() const;
    QColor cardSurface() const;
    QColor raisedSurface() const;
    QColor inputFill() const;
    QColor textPrimary() const;
    QColor textSecondary() const;
    QColor textMuted() const;
    QColor textFaint() const;
    QColor accent() const;
    QColor accentLight() const;
    QColor hairline() const;
    QColor hover() const;
    QColor success() const;
    QColor warning() const;
    QColor danger() const;
    QColor purple() const;
    QString sansFamily() const;
    QString monoFamily() const;
    QVariantList emphasisCurve() const;
    int tooltipDelay() const { return 250; }
    QString assetsUrl() const;

    Q_INVOKABLE QColor toneFill(const QString& tone) const;
    Q_INVOKABLE QColor toneForeground(const QString& tone, bool iconTile = false) const;
    Q_INVOKABLE QColor toneBorder(const QString& tone) const;
    Q_INVOKABLE QColor buttonFill(const QString& variant) const;
    Q_INVOKABLE QColor buttonLabel(const QString& variant) const;
    Q_INVOKABLE QColor buttonBorder(const QString& variant) const;
    Q_INVOKABLE bool buttonGlow(const QString& variant) const;
    Q_INVOKABLE bool buttonOpaqueWhenDisabled(const QString& variant) const;
    /// {size, weight, letterSpacing, lineHeight, color} of a `VtText` style.
    Q_INVOKABLE QVariantMap textStyle(const QString& name) const;
};

}  // namespace vantrel::theme
