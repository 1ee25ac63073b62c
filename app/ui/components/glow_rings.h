#pragma once
// The power button's glow and pulse rings: a disc and up to two rings, all centred in the
// item, computed into one picture each time they change. On the software scene graph this
// costs a fraction of what Rectangles or Shapes do there: their size changes on every tick,
// a Rectangle then rasterises both of its circles into a new corner image and a Shape strokes
// a path, and Qt's raster engine hands each of those fills to a worker thread and waits for
// it. The picture is copied unscaled, and because the item never moves or resizes while it
// animates, each frame repaints the same single rectangle, where what lies under it is copied
// the fast way too.
#include <QColor>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QVector3D>
#include <span>

namespace vantrel::ui {

/// A disc (inner radius 0) or a ring between two radii, in a colour whose alpha is its
/// opacity. Radii in pixels of the picture.
struct Circle {
    qreal outer = 0;
    qreal inner = 0;
    QColor color;
};

/// Draws the circles, in order, over `image` (premultiplied ARGB32), each centred on `centre`
/// (pixel coordinates, 0,0 the top-left corner of the top-left pixel). The edges are
/// antialiased by the share of each pixel inside the shape, as a box filter would.
void paintCircles(QImage& image, QPointF centre, std::span<const Circle> circles);

class GlowRingsItem : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(GlowRings)
    /// The glow: a disc of this radius in this colour (its alpha the glow's opacity).
    Q_PROPERTY(qreal glowRadius READ glowRadius WRITE setGlowRadius NOTIFY changed)
    Q_PROPERTY(QColor glowColor READ glowColor WRITE setGlowColor NOTIFY changed)
    /// The rings' colour, before each ring's own opacity.
    Q_PROPERTY(QColor ringColor READ ringColor WRITE setRingColor NOTIFY changed)
    /// Each ring as (outer radius, line width, opacity); a ring of opacity 0 is not drawn.
    Q_PROPERTY(QVector3D firstRing READ firstRing WRITE setFirstRing NOTIFY changed)
    Q_PROPERTY(QVector3D secondRing READ secondRing WRITE setSecondRing NOTIFY changed)

public:
    explicit GlowRingsItem(QQuickItem* parent = nullptr);
    qreal glowRadius() const { return _glowRadius; }
    void setGlowRadius(qreal radius);
    QColor glowColor() const { return _glowColor; }
    void setGlowColor(const QColor& color);
    QColor ringColor() const { return _ringColor; }
    void setRingColor(const QColor& color);
    QVector3D firstRing() const { return _rings[0]; }
    void setFirstRing(const QVector3D& ring);
    QVector3D secondRing() const { return _rings[1]; }
    void setSecondRing(const QVector3D& ring);

Q_SIGNALS:
    void changed();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;

private:
    void setRing(int index, const QVector3D& ring);
    // Stores a changed value and asks for a frame; one of the glow's also for a new glow.
    template <typename T>
    void change(T& field, const T& value, bool glow) {
        if (value == field) return;
        field = value;
        if (glow) _glowStale = true;
        update();
        Q_EMIT changed();
    }

    qreal _glowRadius = 0;
    QColor _glowColor = Qt::transparent;
    QColor _ringColor = Qt::white;
    QVector3D _rings[2];
    // The glow alone, redrawn when it changes.
    QImage _glow;
    bool _glowStale = true;
    // Two pictures in turn: the one on screen stays shared with its texture until the next
    // one replaces it, so drawing never copies either.
    QImage _pictures[2];
    int _next = 0;
};

}  // namespace vantrel::ui
