#include "ui/components/atmosphere.h"

#include <QPainter>
#include <QRadialGradient>
#include <QtMath>
#include <algorithm>
#include <cmath>

namespace vantrel::ui {

namespace {
QColor withOpacity(QColor c, qreal opacity) {
    c.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return c;
}
}  // namespace

void HaloPainter::paint(QPainter& painter, QSizeF size) const {
    const qreal W = size.width(), H = size.height();
    if (W <= 0 || H <= 0) return;
    const qreal a = 2 * M_PI * phase;
    const qreal width = std::max(1.25 * W, 520.0) * (1 + 0.05 * std::sin(1.5 * a));
    const qreal height = std::min(0.7 * width, 0.75 * H);
    if (height <= 0) return;
    const qreal cx = 0.42 * W + 36 * std::sin(a) - 12 * std::sin(2 * a);
    const qreal cy = -0.12 * height - 24 * std::sin(a + 0.6) + 10 * std::cos(2 * a);
    const qreal radius = 0.62 * height;

    QRadialGradient gradient(QPointF(0, 0), radius);
    gradient.setColorAt(0, withOpacity(hue, 0.3 * intensity));
    gradient.setColorAt(0.45, withOpacity(hue, 0.1 * intensity));
    gradient.setColorAt(1, withOpacity(hue, 0));

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(cx, cy);
    painter.scale(width / height, 1);  // the circle becomes an ellipse
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(QPointF(0, 0), radius, radius);
    painter.restore();
}

bool HaloPainter::shouldRepaint(const HaloPainter& previous) const {
    return phase != previous.phase || hue != previous.hue || intensity != previous.intensity;
}

void GridPainter::paint(QPainter& painter, QSizeF size) const {
    const qreal W = size.width(), H = size.height();
    if (W <= 0 || H <= 0) return;
    const qreal d = std::min(0.6 * H, 520.0);
    QRadialGradient gradient(QPointF(W / 2, 0), d);
    gradient.setColorAt(0, QColor(255, 255, 255, qRound(0.04 * 255)));
    gradient.setColorAt(0.4, QColor(255, 255, 255, qRound(0.024 * 255)));
    gradient.setColorAt(1, QColor(255, 255, 255, 0));
    QPen pen(QBrush(gradient), 1);
    pen.setCosmetic(true);
    painter.save();
    painter.setPen(pen);
    for (qreal x = std::fmod(W / 2, 32.0); x <= W; x += 32) painter.drawLine(QPointF(x, 0), QPointF(x, d));
    for (qreal y = 0; y <= d; y += 32) painter.drawLine(QPointF(0, y), QPointF(W, y));
    painter.restore();
}

HaloItem::HaloItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setSmooth(true);
}

void HaloItem::setPhase(qreal phase) {
    HaloPainter next = _painter;
    next.phase = phase;
    replace(next);
}

void HaloItem::setHue(const QColor& hue) {
    HaloPainter next = _painter;
    next.hue = hue;
    replace(next);
}

void HaloItem::setIntensity(qreal intensity) {
    HaloPainter next = _painter;
    next.intensity = intensity;
    replace(next);
}

void HaloItem::replace(const HaloPainter& next) {
    if (!next.shouldRepaint(_painter)) return;
    _painter = next;
    update();
    Q_EMIT changed();
}

void HaloItem::paint(QPainter* painter) {
    _painter.paint(*painter, size());
    ++_paints;
}

void HaloItem::geometryChange(const QRectF& next, const QRectF& previous) {
    // The halo is a soft gradient: a third of the resolution, filtered up, looks the same
    // and keeps each tick's repaint cheap.
    setTextureSize((next.size() / 3).toSize().expandedTo(QSize(1, 1)));
    QQuickPaintedItem::geometryChange(next, previous);
}

GridItem::GridItem(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void GridItem::paint(QPainter* painter) { GridPainter{}.paint(*painter, size()); }

}  // namespace vantrel::ui
