#pragma once
// A soft glow in the shape of a rounded rectangle (the glow under a filled button). The blur
// is worked out once per colour, corner radius, blur and pixel ratio into a small texture,
// which the scene graph stretches to the item's size as a nine-patch: resizing, moving and
// fading it draw nothing new, and no effect runs per frame.
#include <QColor>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <array>
#include <atomic>

namespace vantrel::ui {

/// The blurred rounded rectangle behind `RoundedGlow`, in logical pixels.
struct RoundedGlowShape {
    qreal radius = 0;
    qreal blur = 0;

    /// Radius of each of the three box passes of the blur.
    int boxRadius() const;
    /// How far the glow reaches past the rectangle's edge.
    int margin() const;
    /// The nine-patch's border: past it, rows and columns of the texture no longer change.
    int border() const;
    /// Side of the square texture (logical pixels): two borders and a two-pixel middle.
    int side() const { return 2 * border() + 2; }
    /// The texture at `scale` device pixels per logical pixel: `color` (its alpha included)
    /// over a rectangle with `radius` corners inset by `margin()`, blurred by three box passes
    /// that stay inside the margin.
    QImage image(const QColor& color, int scale) const;

    /// Along one axis of a target `length` long (the glow's extent, margins included): the
    /// four positions and the texture coordinates (0…1) that map onto them. A target shorter
    /// than two borders takes each half from its own end of the texture.
    struct Axis {
        std::array<qreal, 4> position;
        std::array<qreal, 4> texture;
    };
    Axis axis(qreal length) const;

    friend bool operator==(const RoundedGlowShape&, const RoundedGlowShape&) = default;
};

/// The item's box with `radius` corners in `color`, blurred so that it fades out `blur`
/// pixels past the box (it draws outside its own box by that much). Place it under what
/// glows, offset as wanted; its opacity fades it.
class RoundedGlowItem : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(RoundedGlow)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY changed)
    Q_PROPERTY(qreal blur READ blur WRITE setBlur NOTIFY changed)

public:
    explicit RoundedGlowItem(QQuickItem* parent = nullptr);
    QColor color() const { return _color; }
    void setColor(const QColor& color);
    qreal radius() const { return _shape.radius; }
    void setRadius(qreal radius);
    qreal blur() const { return _shape.blur; }
    void setBlur(qreal blur);
    /// Textures made by this item so far (a resize makes none).
    Q_INVOKABLE int textures() const { return _textures.load(); }

Q_SIGNALS:
    void changed();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& next, const QRectF& previous) override;

private:
    QColor _color = Qt::white;
    RoundedGlowShape _shape;
    bool _newTexture = true;
    std::atomic<int> _textures{0};
};

}  // namespace vantrel::ui
