#pragma once
// The soft halo and the faint grid behind the atmosphere pages. Both reach the screen as
// textures drawn once: the halo's gradient once per size, hue and intensity, then moved and
// stretched on the scene graph as it drifts; the grid once per size.
#include "ui/components/ambient.h"

#include <QColor>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QRectF>
#include <QSizeF>
#include <atomic>

class QPainter;

namespace vantrel::ui {

/// Where the halo stands: the centre and the radii of its ellipse.
struct HaloShape {
    QPointF centre;
    QSizeF radii;

    /// 0 at the centre, 1 on the ellipse, more outside.
    qreal radiusAt(QPointF point) const;
    QRectF bounds() const { return {centre.x() - radii.width(), centre.y() - radii.height(), 2 * radii.width(), 2 * radii.height()}; }
    friend bool operator==(const HaloShape&, const HaloShape&) = default;
};

/// The drifting halo for a phase in 0…1, a hue and an intensity: one radial gradient,
/// stretched into an ellipse and moved along a closed path.
struct HaloPainter {
    qreal phase = 0;
    QColor hue;
    qreal intensity = 1;

    /// The ellipse for this phase on a canvas of `size`.
    HaloShape shape(QSizeF size) const;
    /// Opacity at a radius (0 at the centre, 1 on the ellipse), intensity included.
    qreal opacityAt(qreal radius) const;
    /// The gradient circle in a square image `side` pixels wide, reaching `gradientExtent(side)`
    /// of its radius at the image's edges (a transparent margin for filtering).
    QImage gradient(int side) const;
    static qreal gradientExtent(int side);
    /// Gradient resolution for a canvas: a texel per three pixels of the widest ellipse.
    static int gradientSide(QSizeF size);
    /// Only a new hue or intensity needs a new gradient; a new phase moves the drawn one.
    bool needsNewGradient(const HaloPainter& previous) const;
};

/// Largest change of opacity, in levels of 8-bit colour, of any pixel of a canvas of `size`
/// when `halo` moves from `from` to `to` (sampled on a 32×32 grid over both ellipses).
double haloChange(const HaloPainter& halo, const HaloShape& from, const HaloShape& to, QSizeF size);

/// Draws the unchanging grid near the top centre.
struct GridPainter {
    /// Depth of the grid: nothing is drawn below it.
    static qreal depth(QSizeF size);
    void paint(QPainter& painter, QSizeF size) const;
};

/// The halo layer. Its gradient is drawn into a texture when the size, hue or intensity
/// changes; a new phase only moves that texture, and only once the move shows (an
/// `AmbientLayer` of the ambient clock).
class HaloItem : public QQuickItem, public AmbientLayer {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal phase READ phase WRITE setPhase NOTIFY changed)
    Q_PROPERTY(QColor hue READ hue WRITE setHue NOTIFY changed)
    Q_PROPERTY(qreal intensity READ intensity WRITE setIntensity NOTIFY changed)

public:
    explicit HaloItem(QQuickItem* parent = nullptr);
    qreal phase() const { return _painter.phase; }
    void setPhase(qreal phase);
    QColor hue() const { return _painter.hue; }
    void setHue(const QColor& hue);
    qreal intensity() const { return _painter.intensity; }
    void setIntensity(qreal intensity);
    /// Gradients drawn so far (a move draws none).
    Q_INVOKABLE int gradients() const { return _gradients.load(); }

    double lag() const override;
    void catchUp() override { update(); }

Q_SIGNALS:
    void changed();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& next, const QRectF& previous) override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    HaloPainter _painter{0, QColor(0x2B, 0x7F, 0xFF), 1};
    HaloShape _shown;  // as last handed to the scene graph
    bool _newGradient = true;
    std::atomic<int> _gradients{0};
};

/// The grid layer: painted once per size into a texture that covers only the grid's depth.
class GridItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit GridItem(QQuickItem* parent = nullptr);

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& next, const QRectF& previous) override;

private:
    bool _newImage = true;
};

}  // namespace vantrel::ui
