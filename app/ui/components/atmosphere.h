#pragma once
// The soft halo and the faint grid behind the atmosphere pages, an opaque patch of them, and
// the soft glow around a disc. They reach the screen as textures drawn once: the halo's
// gradient once per size, hue and intensity, then moved and stretched on the scene graph as it
// drifts; the grid once per size; the glow once per colour and shape, its strength an opacity.
#include "ui/components/ambient.h"

#include <QColor>
#include <QImage>
#include <QPointer>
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
    QRectF bounds() const {
        return {centre.x() - radii.width(), centre.y() - radii.height(), 2 * radii.width(), 2 * radii.height()};
    }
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
};

/// Largest change of opacity of any pixel of a canvas of `size` when `halo` moves from `from`
/// to `to` (sampled on a 32×32 grid over both ellipses), in levels of 8-bit colour when the hue
/// differs from what lies under it by `contrast` levels at most.
double haloChange(const HaloPainter& halo, const HaloShape& from, const HaloShape& to, QSizeF size, int contrast = 255);

/// Draws the unchanging grid near the top centre.
struct GridPainter {
    /// Depth of the grid: nothing is drawn below it.
    static qreal depth(QSizeF size);
    void paint(QPainter& painter, QSizeF size) const;
};

/// The halo layer. Its gradient is drawn into a texture when the size, hue or intensity
/// changes; a new phase only moves that texture, and only once the move shows against the
/// window's colour (an `AmbientLayer` of the ambient clock). On the software scene graph a
/// move also stretches it once into a picture shown pixel for pixel (`picture`).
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

    /// What the software scene graph shows: the stretched halo in device pixels and the whole
    /// pixels of the item it covers (both empty when nothing shows).
    struct Picture {
        QImage image;
        QRect rect;
    };
    /// The picture as shown once the frame being synchronised is; call it only while the scene
    /// graph synchronises. The first call after a change stretches it, and the halo's own
    /// node takes that same picture whichever item asks first.
    const Picture& picture();

    double lag() const override;
    void catchUp() override { refresh(); }

Q_SIGNALS:
    void changed();
    /// The next frame shows the halo differently (a move, a new hue, size or intensity).
    void pictureChanging();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& next, const QRectF& previous) override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    // Asks for a frame that shows the halo as it stands now.
    void refresh();
    // Draws the gradient again when it changed or needs another size.
    void renewGradient(int side);

    HaloPainter _painter{0, QColor(0x2B, 0x7F, 0xFF), 1};
    HaloShape _shown;  // as last handed to the scene graph
    // The gradient picture: until it is handed to a texture on OpenGL, for good on the
    // software scene graph, which stretches it on every move.
    QImage _gradient;
    int _gradientSide = 0;
    bool _newGradient = true;
    std::atomic<int> _gradients{0};
    Picture _picture;
    bool _pictureStale = true;
};

/// The profile of a soft glow around a disc: full strength over the disc, then fading as
/// (1 − t)² over `spread` past its edge.
struct GlowShape {
    qreal radius = 0;
    qreal spread = 0;
    qreal strength = 1;

    /// Opacity at a distance from the centre.
    qreal opacityAt(qreal distance) const;
    /// The glow at full strength in `color`, centred in a square image that holds all of it.
    QImage image(const QColor& color) const;
    /// Largest change of opacity at any distance, in levels of 8-bit colour when drawn in a
    /// colour that differs from what lies under it by `contrast` levels at most.
    static double change(const GlowShape& from, const GlowShape& to, int contrast = 255);
    friend bool operator==(const GlowShape&, const GlowShape&) = default;
};

/// A soft radial glow centred on the item (it may reach past the item's box): the colour at
/// `strength` over a disc of `radius`, fading to nothing `spread` further out (the colour's
/// own alpha is not used; `strength` is the opacity). Its texture is
/// drawn once per colour, radius and spread; the strength is an opacity. Changes made during
/// an ambient tick (a breathing glow) wait until they show, as the halo's moves do; what
/// shows is judged against `backdrop`, the colour under the glow (the window's colour unless
/// set), so a dark shadow on a dark page asks for few frames.
class SoftGlowItem : public QQuickItem, public AmbientLayer {
    Q_OBJECT
    QML_NAMED_ELEMENT(SoftGlow)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY changed)
    Q_PROPERTY(qreal spread READ spread WRITE setSpread NOTIFY changed)
    Q_PROPERTY(qreal strength READ strength WRITE setStrength NOTIFY changed)
    Q_PROPERTY(QColor backdrop READ backdrop WRITE setBackdrop NOTIFY changed)

public:
    explicit SoftGlowItem(QQuickItem* parent = nullptr);
    QColor color() const { return _color; }
    void setColor(const QColor& color);
    qreal radius() const { return _shape.radius; }
    void setRadius(qreal radius);
    qreal spread() const { return _shape.spread; }
    void setSpread(qreal spread);
    qreal strength() const { return _shape.strength; }
    void setStrength(qreal strength);
    QColor backdrop() const { return _backdrop; }
    void setBackdrop(const QColor& backdrop);
    /// Textures drawn so far (a change of strength draws none).
    Q_INVOKABLE int textures() const { return _textures.load(); }

    double lag() const override;
    void catchUp() override { update(); }

Q_SIGNALS:
    void changed();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& next, const QRectF& previous) override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    void setShape(const GlowShape& shape);
    QColor _color = Qt::white;
    QColor _backdrop;
    GlowShape _shape;
    GlowShape _shown;  // as last handed to the scene graph
    bool _newTexture = true;
    std::atomic<int> _textures{0};
};

/// The grid layer: painted once per size into a texture that covers only the grid's depth.
class GridItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit GridItem(QQuickItem* parent = nullptr);
    /// The grid as the software scene graph shows it from the item's top left corner, pixel
    /// for pixel (null when nothing shows); only while the scene graph synchronises.
    const QImage& picture();

Q_SIGNALS:
    /// The next frame shows a new grid (a new size).
    void pictureChanging();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& next, const QRectF& previous) override;

private:
    QImage paintGrid() const;
    bool _newImage = true;
    // Kept on the software scene graph only, where patches compose it again.
    QImage _image;
};

/// An opaque copy of the atmosphere under it: the colour the atmosphere is drawn over, the
/// halo and the grid, composed into one picture each time one of them changes (about twice a
/// second while the halo drifts). On the software scene graph nothing under an opaque picture
/// is drawn, so an item that repaints its square on every tick over the atmosphere (the power
/// button's rings) then copies this picture instead of blending the halo and the grid again,
/// 30 times a second.
/// It shows only where it gives exactly the pixels under it: on the software scene graph
/// synchronised on the GUI thread, at a device pixel ratio of 1, moved without scaling (the
/// halo and the grid on whole pixels), with it, the halo and the grid fully opaque. It covers
/// every pixel its box touches and a pixel more all round. Otherwise it draws nothing and the
/// atmosphere shows through as usual. Nothing may lie between the atmosphere and the patch.
class AtmospherePatchItem : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(AtmospherePatch)
    Q_PROPERTY(vantrel::ui::HaloItem* halo READ halo WRITE setHalo NOTIFY changed)
    Q_PROPERTY(vantrel::ui::GridItem* grid READ grid WRITE setGrid NOTIFY changed)
    /// The colour under the atmosphere.
    Q_PROPERTY(QColor backdrop READ backdrop WRITE setBackdrop NOTIFY changed)

public:
    explicit AtmospherePatchItem(QQuickItem* parent = nullptr);
    HaloItem* halo() const { return _halo; }
    void setHalo(HaloItem* halo);
    GridItem* grid() const { return _grid; }
    void setGrid(GridItem* grid);
    QColor backdrop() const { return _backdrop; }
    void setBackdrop(const QColor& backdrop);
    /// Whether the last frame showed the patch.
    Q_INVOKABLE bool showing() const { return _showing.load(); }

Q_SIGNALS:
    void changed();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    // Where the patch and the layers it copies stand on the window, in device pixels, and
    // whether the patch can show there.
    struct Placement {
        bool shows = false;
        QPointF origin;  // the item's corner
        QRect patch;
        QPoint halo;
        QPoint grid;
        friend bool operator==(const Placement&, const Placement&) = default;
    };
    Placement place() const;
    // Takes a layer to copy and composes the patch again whenever its picture changes.
    template <typename Layer>
    void follow(QPointer<Layer>& field, Layer* layer);
    void watch(QQuickWindow* window);
    void beforeSync();

    QPointer<HaloItem> _halo;
    QPointer<GridItem> _grid;
    QColor _backdrop = Qt::black;
    QMetaObject::Connection _syncWatch;
    Placement _placed;  // as last composed
    std::atomic<bool> _showing{false};
};

}  // namespace vantrel::ui
