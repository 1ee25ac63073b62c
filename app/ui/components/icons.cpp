/*
 * Builds line icons on a 24-unit grid and turns them into filled outlines that a painter fills in
 * one colour. Each name maps to a recipe that draws the icon's centre lines into a path.
 * IconCache::outline runs a recipe once per name and stroke width, strokes the result into a
 * filled shape, and keeps it in a process-wide table behind a mutex, so every thread that paints
 * shares it. VtIconItem asks for the outline on each paint and scales it from the grid into the
 * largest centred square of the item.
 */
#include "ui/components/icons.h"

#include "theme/tokens.h"

#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QPainterPathStroker>
#include <QtMath>
#include <functional>

namespace vantrel::ui {

namespace {

using Draw = std::function<void(QPainterPath&)>;

// Each call starts a new subpath with moveTo, so separate calls never join. The list must not be
// empty, since its first element is read unchecked.
void line(QPainterPath& p, std::initializer_list<QPointF> points) {
    auto it = points.begin();
    p.moveTo(*it);
    for (++it; it != points.end(); ++it) p.lineTo(*it);
}

void circle(QPainterPath& p, qreal cx, qreal cy, qreal r) { p.addEllipse(QPointF(cx, cy), r, r); }

// arcMoveTo starts the arc as its own subpath instead of drawing a line from the current point.
// Angles are in degrees counter-clockwise from three o'clock, and a negative sweep runs clockwise.
void arc(QPainterPath& p, const QRectF& box, qreal startDeg, qreal sweepDeg) {
    p.arcMoveTo(box, startDeg);
    p.arcTo(box, startDeg, sweepDeg);
}

// y is subtracted because screen y grows downwards, so 90 degrees points up: onCircle((12,12), 8,
// 90) is (12,4).
QPointF onCircle(QPointF c, qreal r, qreal deg) {
    const qreal a = qDegreesToRadians(deg);
    return {c.x() + r * qCos(a), c.y() - r * qSin(a)};
}

// Two arms of length `len` behind `tip`, for travel in direction `dirDeg` (0 = right, 90 = up).
void arrowHead(QPainterPath& p, QPointF tip, qreal dirDeg, qreal len) {
    // The arms point back from the tip, 45 degrees either side of the reverse direction. For
    // travel right (0) they lie at 135 and 225 degrees, up-left and down-left of the tip.
    const QPointF a = onCircle(tip, len, dirDeg + 180 - 45), b = onCircle(tip, len, dirDeg + 180 + 45);
    line(p, {a, tip, b});
}

// An almond of four cubic curves from (2.5,12) through (12,5.5), (21.5,12) and (12,18.5), with a
// pupil of radius 3 in the middle.
void eye(QPainterPath& p) {
    p.moveTo(2.5, 12);
    p.cubicTo(5, 7.5, 8.5, 5.5, 12, 5.5);
    p.cubicTo(15.5, 5.5, 19, 7.5, 21.5, 12);
    p.cubicTo(19, 16.5, 15.5, 18.5, 12, 18.5);
    p.cubicTo(8.5, 18.5, 5, 16.5, 2.5, 12);
    p.closeSubpath();
    circle(p, 12, 12, 3);
}

void gear(QPainterPath& p) {
    const QPointF c(12, 12);
    const int teeth = 8;
    // Eight teeth, the first centred straight up. Each tooth has two corners on radius 7.4, 26
    // degrees apart, and two on radius 9.7, 16 degrees apart, all in one closed subpath around a
    // hub of radius 2.6.
    for (int k = 0; k < teeth; ++k) {
        const qreal mid = 90.0 + k * 360.0 / teeth;
        const QPointF a = onCircle(c, 7.4, mid + 13), b = onCircle(c, 9.7, mid + 8), d = onCircle(c, 9.7, mid - 8),
                      e = onCircle(c, 7.4, mid - 13);
        if (k == 0) p.moveTo(a);
        else p.lineTo(a);
        p.lineTo(b);
        p.lineTo(d);
        p.lineTo(e);
    }
    p.closeSubpath();
    circle(p, 12, 12, 2.6);
}

// Built once on first use. Every recipe draws centre lines only, in the 24-unit box that paint()
// scales; the line width comes from strokeOutline. A name must also be listed in iconNames() for
// IconCache::prepare to build it ahead of time.
const QHash<QString, Draw>& drawings() {
    // A table: one icon a line where it fits.
    // clang-format off
    static const QHash<QString, Draw> all = {
        {"arrowLeft", [](QPainterPath& p) { line(p, {{19, 12}, {5, 12}}); line(p, {{11, 6}, {5, 12}, {11, 18}}); }},
        {"arrowRight", [](QPainterPath& p) { line(p, {{5, 12}, {19, 12}}); line(p, {{13, 6}, {19, 12}, {13, 18}}); }},
        {"check", [](QPainterPath& p) { line(p, {{4.5, 12.5}, {9.5, 17.5}, {19.5, 6.5}}); }},
        {"chevronDown", [](QPainterPath& p) { line(p, {{6, 9}, {12, 15}, {18, 9}}); }},
        {"chevronRight", [](QPainterPath& p) { line(p, {{9, 6}, {15, 12}, {9, 18}}); }},
        {"clipboard",
         [](QPainterPath& p) {
             p.moveTo(8.5, 4.5);
             p.lineTo(7, 4.5);
             // A body whose corners have radius 2, drawn with arcTo and left open at the top
             // between x 8.5 and 15.5, where the rounded clip sits.
             p.arcTo(QRectF(5, 4.5, 4, 4), 90, 90);
             p.lineTo(5, 19.5);
             p.arcTo(QRectF(5, 17.5, 4, 4), 180, 90);
             p.lineTo(17, 21.5);
             p.arcTo(QRectF(15, 17.5, 4, 4), 270, 90);
             p.lineTo(19, 6.5);
             p.arcTo(QRectF(15, 4.5, 4, 4), 0, 90);
             p.lineTo(15.5, 4.5);
             p.addRoundedRect(QRectF(8.5, 2.5, 7, 4), 1.2, 1.2);
         }},
        {"clock", [](QPainterPath& p) { circle(p, 12, 12, 9); line(p, {{12, 7}, {12, 12}, {15.5, 14}}); }},
        {"dns",
         [](QPainterPath& p) {
             p.addRoundedRect(QRectF(3, 4.5, 18, 15), 3, 3);
             line(p, {{7, 10}, {17, 10}});
             line(p, {{7, 14}, {13, 14}});
         }},
        {"external",
         [](QPainterPath& p) {
             line(p, {{11, 5}, {7, 5}});
             // arcTo carries on from the current point, so the frame runs on from (7,5) into the
             // corner. The arrow that follows is two separate subpaths.
             p.arcTo(QRectF(5, 5, 4, 4), 90, 90);
             p.lineTo(5, 17);
             p.arcTo(QRectF(5, 15, 4, 4), 180, 90);
             p.lineTo(17, 19);
             p.arcTo(QRectF(15, 15, 4, 4), 270, 90);
             p.lineTo(19, 13);
             line(p, {{14.5, 4}, {20, 4}, {20, 9.5}});
             line(p, {{20, 4}, {11, 13}});
         }},
        {"eye", eye},
        {"eyeOff",
         [](QPainterPath& p) {
             eye(p);
             line(p, {{4, 3.5}, {20, 20.5}});
         }},
        {"globe",
         [](QPainterPath& p) {
             circle(p, 12, 12, 9);
             line(p, {{3, 12}, {21, 12}});
             p.addEllipse(QPointF(12, 12), 4, 9);
         }},
        {"history",
         [](QPainterPath& p) {
             // Counter-clockwise from the left, ending with its head at the upper left.
             arc(p, QRectF(3.5, 3.5, 17, 17), 180, 300);
             line(p, {{3.2, 3.8}, {3.2, 8.3}, {7.7, 8.3}});
             line(p, {{12, 7.5}, {12, 12}, {15, 13.8}});
         }},
        {"key",
         [](QPainterPath& p) {
             circle(p, 7.5, 16.5, 4);
             line(p, {{10.4, 13.6}, {20, 4}});
             line(p, {{16.5, 7.5}, {19, 10}});
             line(p, {{14, 10}, {16, 12}});
         }},
        {"layers",
         [](QPainterPath& p) {
             line(p, {{12, 3}, {21, 7.5}, {12, 12}, {3, 7.5}});
             p.closeSubpath();
             line(p, {{3, 12}, {12, 16.5}, {21, 12}});
             line(p, {{3, 16.5}, {12, 21}, {21, 16.5}});
         }},
        {"lock",
         [](QPainterPath& p) {
             p.addRoundedRect(QRectF(4.5, 10.5, 15, 11), 2.5, 2.5);
             p.moveTo(8, 10.5);
             p.lineTo(8, 7);
             // From (8,7) clockwise over (12,3) to (16,7): a shackle of radius 4.
             p.arcTo(QRectF(8, 3, 8, 8), 180, -180);
             p.lineTo(16, 10.5);
         }},
        {"logout",
         [](QPainterPath& p) {
             line(p, {{10, 3.5}, {5.5, 3.5}, {5.5, 20.5}, {10, 20.5}});
             line(p, {{10, 12}, {20.5, 12}});
             line(p, {{16, 7.5}, {20.5, 12}, {16, 16.5}});
         }},
        {"map",
         [](QPainterPath& p) {
             line(p, {{3, 6}, {9, 3.5}, {15, 6}, {21, 3.5}, {21, 18}, {15, 20.5}, {9, 18}, {3, 20.5}});
             p.closeSubpath();
             line(p, {{9, 3.5}, {9, 18}});
             line(p, {{15, 6}, {15, 20.5}});
         }},
        {"network",
         [](QPainterPath& p) {
             circle(p, 12, 4.8, 2.3);
             circle(p, 5, 19, 2.3);
             circle(p, 19, 19, 2.3);
             line(p, {{12, 7.1}, {12, 13}});
             line(p, {{12, 13}, {6.6, 17.4}});
             line(p, {{12, 13}, {17.4, 17.4}});
         }},
        {"pin",
         [](QPainterPath& p) {
             p.moveTo(12, 21.5);
             p.cubicTo(8, 17.5, 5, 14, 5, 10);
             p.arcTo(QRectF(5, 3, 14, 14), 180, -180);
             p.cubicTo(19, 14, 16, 17.5, 12, 21.5);
             p.closeSubpath();
             circle(p, 12, 10, 2.6);
         }},
        {"plus", [](QPainterPath& p) { line(p, {{12, 5}, {12, 19}}); line(p, {{5, 12}, {19, 12}}); }},
        {"power",
         [](QPainterPath& p) {
             // Clockwise from 55 degrees round to 125, which leaves a 70-degree gap at the top for
             // the vertical stroke.
             arc(p, QRectF(4, 4.5, 16, 16), 55, -290);
             line(p, {{12, 3}, {12, 11.5}});
         }},
        {"refresh",
         [](QPainterPath& p) {
             // Clockwise almost all the way round, its head at the top pointing on.
             const QPointF c(12, 12);
             arc(p, QRectF(4, 4, 16, 16), 60, -320);
             // The arc ends at 60 - 320 = -260, which is 100 degrees. Clockwise travel there heads
             // 90 degrees less, at 10, so the head sits on the arc's end and faces along it.
             arrowHead(p, onCircle(c, 8, 100), 100 - 90, 3.6);
         }},
        {"search", [](QPainterPath& p) { circle(p, 10.5, 10.5, 6.5); line(p, {{15.3, 15.3}, {20.5, 20.5}}); }},
        {"server",
         [](QPainterPath& p) {
             p.addRoundedRect(QRectF(3, 3.5, 18, 7.5), 2, 2);
             p.addRoundedRect(QRectF(3, 13, 18, 7.5), 2, 2);
             // Strokes 0.01 long turn into round dots once stroked with round caps.
             line(p, {{7, 7.25}, {7.01, 7.25}});
             line(p, {{7, 16.75}, {7.01, 16.75}});
             line(p, {{11, 7.25}, {11.01, 7.25}});
             line(p, {{11, 16.75}, {11.01, 16.75}});
         }},
        {"settings", gear},
        {"shieldCheck",
         [](QPainterPath& p) {
             p.moveTo(12, 2.5);
             p.lineTo(19.5, 5.5);
             p.lineTo(19.5, 11);
             p.cubicTo(19.5, 16, 16, 19.5, 12, 21.5);
             p.cubicTo(8, 19.5, 4.5, 16, 4.5, 11);
             p.lineTo(4.5, 5.5);
             p.closeSubpath();
             line(p, {{8.5, 12}, {11, 14.5}, {15.5, 9.5}});
         }},
        {"shuffle",
         [](QPainterPath& p) {
             p.moveTo(3, 17);
             p.lineTo(6.5, 17);
             p.cubicTo(12, 17, 12, 7, 17.5, 7);
             p.lineTo(21, 7);
             line(p, {{18, 4}, {21, 7}, {18, 10}});
             p.moveTo(3, 7);
             p.lineTo(6.5, 7);
             p.cubicTo(12, 7, 12, 17, 17.5, 17);
             p.lineTo(21, 17);
             line(p, {{18, 14}, {21, 17}, {18, 20}});
         }},
        {"x", [](QPainterPath& p) { line(p, {{6, 6}, {18, 18}}); line(p, {{18, 6}, {6, 18}}); }},
    };
    // clang-format on
    return all;
}

// The filled outline of `centre` stroked at `width` with round caps and joins. Straight
// segments are stroked one by one and curved runs as a whole, then united: stroking a
// whole polygon with sharp notches (the gear) folds its inner edge over itself and fills
// the inside, which pieces that are each simple never do.
QPainterPath strokeOutline(const QPainterPath& centre, qreal width) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    QPainterPath result;
    auto add = [&](const QPainterPath& piece) {
        QPainterPath stroke = stroker.createStroke(piece);
        stroke.setFillRule(Qt::WindingFill);
        // Winding fill makes overlapping parts of a stroke count as inside, and simplified()
        // reduces the stroke to plain outlines before the union.
        result = result.united(stroke.simplified());
    };

    QPainterPath curveRun;
    auto flushCurves = [&] {
        // A run that holds only its starting moveTo has no curve to stroke.
        if (curveRun.elementCount() > 1) add(curveRun);
        curveRun = QPainterPath();
    };
    QPointF at;
    for (int i = 0; i < centre.elementCount(); ++i) {
        const QPainterPath::Element e = centre.elementAt(i);
        if (e.isMoveTo()) {
            flushCurves();
            at = e;
        } else if (e.isLineTo()) {
            flushCurves();
            QPainterPath segment(at);
            // A zero-length segment is a dot; nudge it so the stroker draws its round caps.
            segment.lineTo(QPointF(e) == at ? QPointF(e) + QPointF(0.001, 0) : QPointF(e));
            add(segment);
            at = e;
        } else if (e.isCurveTo() && i + 2 < centre.elementCount()) {
            if (curveRun.elementCount() == 0) curveRun.moveTo(at);
            const QPointF c1 = e, c2 = centre.elementAt(i + 1), end = centre.elementAt(i + 2);
            curveRun.cubicTo(c1, c2, end);
            at = end;
            i += 2;
        }
    }
    flushCurves();
    // Winding fill, so places where united pieces overlap still fill.
    result.setFillRule(Qt::WindingFill);
    return result;
}

struct Cache {
    QMutex mutex;  // painted items may paint on the render thread
    QHash<QString, QPainterPath> outlines;
    int builds = 0;
};

Cache& cache() {
    static Cache c;
    return c;
}

}  // namespace

const QStringList& iconNames() {
    static const QStringList names = {
        "arrowLeft", "arrowRight", "check",  "chevronDown", "chevronRight", "clipboard",   "clock",
        "dns",       "external",   "eye",    "eyeOff",      "globe",        "history",     "key",
        "layers",    "lock",       "logout", "map",         "network",      "pin",         "plus",
        "power",     "refresh",    "search", "server",      "settings",     "shieldCheck", "shuffle",
        "x"};
    return names;
}

QString iconKey(const QString& name, qreal strokeWidth) {
    return name + QLatin1Char('@') + QString::number(strokeWidth, 'g', 6);
}

QPainterPath IconCache::outline(const QString& name, qreal strokeWidth) {
    const auto draw = drawings().constFind(name);
    // An unknown name, or a width that is zero, negative or NaN (NaN fails every comparison),
    // gives an empty path. Such requests are never cached, and paint() draws nothing for them.
    if (draw == drawings().constEnd() || !(strokeWidth > 0)) return {};
    const QString key = iconKey(name, strokeWidth);
    auto& c = cache();
    // The lock is held through the build, so two threads asking for the same outline build it once
    // and builds() counts it once.
    QMutexLocker lock(&c.mutex);
    if (auto it = c.outlines.constFind(key); it != c.outlines.constEnd()) return *it;

    QPainterPath centre;
    (*draw)(centre);
    const QPainterPath outline = strokeOutline(centre, strokeWidth);
    c.outlines.insert(key, outline);
    ++c.builds;
    return outline;
}

void IconCache::prepare(qreal strokeWidth) {
    // Builds every listed icon at this width, so later paints on any thread only look it up.
    for (const QString& name : iconNames()) outline(name, strokeWidth);
}

int IconCache::builds() {
    QMutexLocker lock(&cache().mutex);
    return cache().builds;
}

bool IconCache::contains(const QString& key) {
    QMutexLocker lock(&cache().mutex);
    return cache().outlines.contains(key);
}

VtIconItem::VtIconItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitSize(_size, _size);
}

void VtIconItem::setIcon(const QString& icon) {
    if (icon == _icon) return;
    _icon = icon;
    update();
    Q_EMIT iconChanged();
}

void VtIconItem::setSize(qreal size) {
    if (qFuzzyCompare(size, _size)) return;
    _size = size;
    // Only the implicit size changes here; the drawing follows the item's actual width and height.
    setImplicitSize(size, size);
    Q_EMIT sizeChanged();
}

// An invalid colour, the default or the result of resetColor(), means the theme's primary text
// colour.
QColor VtIconItem::color() const { return _color.isValid() ? _color : QColor::fromRgba(theme::color::textPrimary); }

void VtIconItem::setColor(const QColor& color) {
    if (color == _color) return;
    _color = color;
    update();
    Q_EMIT colorChanged();
}

void VtIconItem::resetColor() { setColor(QColor()); }

void VtIconItem::setStrokeWidth(qreal width) {
    if (qFuzzyCompare(width, _strokeWidth)) return;
    _strokeWidth = width;
    update();
    Q_EMIT strokeWidthChanged();
}

void VtIconItem::paint(QPainter* painter) {
    const QPainterPath path = IconCache::outline(_icon, _strokeWidth);
    if (path.isEmpty()) return;
    // Scales the grid into the largest centred square. A 40×30 item gets side 30, is shifted 5 to
    // the right and scaled by 1.25, so the stroke width, measured in grid units, grows with the
    // icon.
    const qreal side = qMin(width(), height());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate((width() - side) / 2, (height() - side) / 2);
    painter->scale(side / 24.0, side / 24.0);
    painter->fillPath(path, color());
}

}  // namespace vantrel::ui
