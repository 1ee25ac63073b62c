#pragma once
// The tokens as seen from QML: colours, tones, variants, text styles and the emphasis curve.
#include <QColor>
#include <QObject>
#include <QQmlEngine>
#include <QVariantList>
#include <QVariantMap>
#include <array>

#include "theme/tokens.h"

namespace vantrel::theme {

/// A `VtText` style as QML reads it: one shared, unchanging object per style name.
class TextLook : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Given by Theme.look()")
    Q_PROPERTY(qreal size READ size CONSTANT)
    Q_PROPERTY(int weight READ weight CONSTANT)
    Q_PROPERTY(qreal letterSpacing READ letterSpacing CONSTANT)
    /// A multiple of the size.
    Q_PROPERTY(qreal lineHeight READ lineHeight CONSTANT)
    Q_PROPERTY(QColor color READ color CONSTANT)

public:
    TextLook(const TextStyle& style, QObject* parent) : QObject(parent), _style(style) {}
    qreal size() const { return _style.size; }
    int weight() const { return _style.weight; }
    qreal letterSpacing() const { return _style.letterSpacing; }
    qreal lineHeight() const { return _style.lineHeight; }
    QColor color() const { return QColor::fromRgba(_style.color); }

private:
    TextStyle _style;
};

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
    Q_PROPERTY(QColor subtleFill READ subtleFill CONSTANT)
    Q_PROPERTY(QColor raisedBorder READ raisedBorder CONSTANT)
    Q_PROPERTY(QColor trackOff READ trackOff CONSTANT)
    Q_PROPERTY(QColor barTrack READ barTrack CONSTANT)
    Q_PROPERTY(QColor skeleton READ skeleton CONSTANT)
    Q_PROPERTY(QColor shimmer READ shimmer CONSTANT)
    Q_PROPERTY(QColor spinnerTrack READ spinnerTrack CONSTANT)
    Q_PROPERTY(QColor selectedFill READ selectedFill CONSTANT)
    Q_PROPERTY(QColor buttonGlowColor READ buttonGlowColor CONSTANT)
    Q_PROPERTY(QColor selectedBorder READ selectedBorder CONSTANT)
    Q_PROPERTY(QColor selection READ selectedBorder CONSTANT)
    Q_PROPERTY(QColor topBar READ topBar CONSTANT)
    /// Durations (ms).
    Q_PROPERTY(int hoverDuration MEMBER _hoverDuration CONSTANT)
    Q_PROPERTY(int pressInDuration MEMBER _pressInDuration CONSTANT)
    Q_PROPERTY(int pressOutDuration MEMBER _pressOutDuration CONSTANT)
    Q_PROPERTY(int changeDuration MEMBER _changeDuration CONSTANT)
    Q_PROPERTY(int selectDuration MEMBER _selectDuration CONSTANT)
    Q_PROPERTY(int toggleDuration MEMBER _toggleDuration CONSTANT)
    Q_PROPERTY(int knobDuration MEMBER _knobDuration CONSTANT)
    Q_PROPERTY(int thumbDuration MEMBER _thumbDuration CONSTANT)
    Q_PROPERTY(int entranceDuration MEMBER _entranceDuration CONSTANT)
    Q_PROPERTY(int popDuration MEMBER _popDuration CONSTANT)
    Q_PROPERTY(int progressDuration MEMBER _progressDuration CONSTANT)
    Q_PROPERTY(int spinDuration MEMBER _spinDuration CONSTANT)
    Q_PROPERTY(int shimmerDuration MEMBER _shimmerDuration CONSTANT)
    Q_PROPERTY(qreal cardRadius MEMBER _cardRadius CONSTANT)
    Q_PROPERTY(qreal cardPadding MEMBER _cardPadding CONSTANT)
    Q_PROPERTY(QString sansFamily READ sansFamily CONSTANT)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)
    Q_PROPERTY(QString sansHalfFamily READ sansHalfFamily CONSTANT)
    Q_PROPERTY(QString monoHalfFamily READ monoHalfFamily CONSTANT)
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
    QColor subtleFill() const { return c(color::subtleFill); }
    QColor raisedBorder() const { return c(color::raisedBorder); }
    QColor trackOff() const { return c(color::trackOff); }
    QColor barTrack() const { return c(color::barTrack); }
    QColor skeleton() const { return c(color::skeleton); }
    QColor shimmer() const { return c(color::shimmer); }
    QColor spinnerTrack() const { return c(color::spinnerTrack); }
    QColor selectedFill() const { return c(color::selectedFill); }
    QColor buttonGlowColor() const { return c(color::buttonGlow); }
    QColor selectedBorder() const { return c(color::selectedBorder); }
    QColor topBar() const { return c(color::topBar); }
    QString sansFamily() const;
    QString monoFamily() const;
    QString sansHalfFamily() const { return QLatin1String(theme::sansHalfFamily); }
    QString monoHalfFamily() const { return QLatin1String(theme::monoHalfFamily); }
    /// Whether the doubled-em copy of the sans (or mono) face is registered.
    Q_INVOKABLE bool hasHalfFace(bool mono) const;
    /// Whether `text` can be drawn with the doubled-em copy: registered, and a glyph for
    /// every character (see `halfFaceCovers`).
    Q_INVOKABLE bool halfFits(const QString& text, bool mono) const;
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
    /// {height, padding, radius, fontSize, iconSize} of a `VtButton`.
    Q_INVOKABLE QVariantMap buttonMetrics(bool large, bool compact) const;
    /// {size, weight, letterSpacing, lineHeight, color} of a `VtText` style.
    Q_INVOKABLE QVariantMap textStyle(const QString& name) const;
    /// The same style as a shared object, made once per name; "body" for unknown names.
    Q_INVOKABLE vantrel::theme::TextLook* look(const QString& name);
    /// Sets the family, pixel size, weight and letter spacing of `VtText` `text`'s font in one
    /// write, leaving the rest of the font (capitalization, ...) as its owner set it. A size
    /// between whole pixels takes the doubled-em face at twice the size when it covers
    /// `content`. A family or pixel size its owner gave the font stays, and makes the font
    /// plain: the ordinary face at whole pixels. `text`'s `_fontState` carries what is needed
    /// from one call to the next; the result is its new value.
    Q_INVOKABLE int applyFont(QObject* text, qreal size, int weight, qreal letterSpacing, bool mono,
                              const QString& content) const;

private:
    std::array<TextLook*, textStyleCount> _looks{};
    int _hoverDuration = duration::hover;
    int _pressInDuration = duration::pressIn;
    int _pressOutDuration = duration::pressOut;
    int _changeDuration = duration::change;
    int _selectDuration = duration::select;
    int _toggleDuration = duration::toggle;
    int _knobDuration = duration::knob;
    int _thumbDuration = duration::thumb;
    int _entranceDuration = duration::entrance;
    int _popDuration = duration::pop;
    int _progressDuration = duration::progress;
    int _spinDuration = duration::spin;
    int _shimmerDuration = duration::shimmer;
    qreal _cardRadius = theme::cardRadius;
    qreal _cardPadding = theme::cardPadding;
};

}  // namespace vantrel::theme
