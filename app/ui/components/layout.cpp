/*
 * Implements the window-size, margin and timing helpers as free functions; LayoutX turns a size
 * class into its name for QML.
 */
#include "ui/components/layout.h"

#include <QEasingCurve>
#include <QPointF>
#include <algorithm>
#include <cmath>

namespace vantrel::ui {

SizeClass sizeClass(qreal width) {
    if (width < 600) return SizeClass::compact;
    if (width < 1024) return SizeClass::medium;
    return SizeClass::expanded;
}

bool isNarrow(qreal width) { return width < 340; }

qreal pagePadding(qreal width) {
    if (width < 340) return 14;
    if (width < 400) return 18;
    if (width < 600) return 22;
    return 28;
}

// Delays stop growing after maxSteps: index 15 with step 40 gives 40 × 10 = 400 ms, the same as
// index 10.
int stagger(int index, int step, int maxSteps) { return step * std::min(index, maxSteps); }

qreal breathe(qreal t, qreal period) {
    // A zero, negative or NaN period, or an infinite t, gives 0 instead of a NaN from fmod.
    if (!(period > 0) || !std::isfinite(t)) return 0;
    // Folds t/period into 0…2, lifts a negative remainder by 2, then mirrors 1…2 back down: t = 3,
    // period = 2 gives m = 1.5, then 0.5, which the curve eases.
    qreal m = std::fmod(t / period, 2.0);
    if (m < 0) m += 2.0;
    if (m >= 1) m = 2.0 - m;
    // The standard ease-in-out: cubic Bézier (0.42, 0) (0.58, 1).
    static const QEasingCurve inOut = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return inOut.valueForProgress(m);
}

qreal fade(qreal progress) {
    if (!(progress < 0.999)) return 1;  // NaN too: a view never stays hidden by a bad value
    return std::max<qreal>(progress, 0);
}

QString LayoutX::sizeClass(qreal width) const {
    switch (ui::sizeClass(width)) {
        case SizeClass::compact: return QStringLiteral("compact");
        case SizeClass::medium: return QStringLiteral("medium");
        case SizeClass::expanded: return QStringLiteral("expanded");
    }
    return QStringLiteral("compact");
}

}  // namespace vantrel::ui
