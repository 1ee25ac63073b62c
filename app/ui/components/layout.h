#pragma once
// Window-size classes, page margins and the small timing helpers views share.
#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace vantrel::ui {

enum class SizeClass { compact, medium, expanded };

/// `compact` below 600 logical pixels, `medium` below 1024, else `expanded`.
SizeClass sizeClass(qreal width);
/// True below 340 logical pixels.
bool isNarrow(qreal width);
/// Horizontal page margin: 14 below 340, 18 below 400, 22 below 600, 28 from 600.
qreal pagePadding(qreal width);
/// Entrance delay in milliseconds for the index-th section: step × min(index, maxSteps).
int stagger(int index, int step, int maxSteps = 10);
/// Triangle wave 0 → 1 → 0 over 2 × period seconds, eased in and out.
qreal breathe(qreal t, qreal period);
/// The opacity for an entrance's eased progress: clamped to 0 … 1, and exactly 1 from 0.999.
/// The software scene graph takes an opacity step smaller than a hundred-thousandth for no
/// change, so a curve that creeps up to 1 would leave a view drawn at 0.99999 for good, and
/// at any opacity but 1 the raster engine blends a plain fill instead of filling it: several
/// times slower, on every frame that repaints it.
qreal fade(qreal progress);

/// The layout functions for views; widths are the window's, in logical pixels.
class LayoutX : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    /// "compact", "medium" or "expanded".
    Q_INVOKABLE QString sizeClass(qreal width) const;
    Q_INVOKABLE bool isNarrow(qreal width) const { return ui::isNarrow(width); }
    Q_INVOKABLE qreal pagePadding(qreal width) const { return ui::pagePadding(width); }
};

/// Timing helpers for views.
class Motion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE int stagger(int index, int step, int maxSteps = 10) const { return ui::stagger(index, step, maxSteps); }
    Q_INVOKABLE qreal breathe(qreal t, qreal period) const { return ui::breathe(t, period); }
    Q_INVOKABLE qreal fade(qreal progress) const { return ui::fade(progress); }
};

}  // namespace vantrel::ui
