#include "ui/components/atmosphere.h"

#include "texture_node.h"

#include <QPainter>
#include <QQuickWindow>
#include <QRadialGradient>
#include <QSGRendererInterface>
#include <QThread>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace vantrel::ui {

namespace {

QColor withOpacity(QColor c, qreal opacity) {
    c.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return c;
}

// Drawn over `under`, a pixel changes by the opacity's change times the distance between the
// two colours, channel by channel.
int contrast(const QColor& color, const QColor& under) {
    return std::max({std::abs(color.red() - under.red()), std::abs(color.green() - under.green()),
                     std::abs(color.blue() - under.blue())});
}

}  // namespace

qreal HaloShape::radiusAt(QPointF point) const {
    if (radii.width() <= 0 || radii.height() <= 0) return std::numeric_limits<qreal>::infinity();
    return std::hypot((point.x() - centre.x()) / radii.width(), (point.y() - centre.y()) / radii.height());
}

HaloShape HaloPainter::shape(QSizeF size) const {
    const qreal W = size.width(), H = size.height();
    if (W <= 0 || H <= 0) return {};
    const qreal a = 2 * M_PI * phase;
    const qreal width = std::max(1.25 * W, 520.0) * (1 + 0.05 * std::sin(1.5 * a));
    const qreal height = std::min(0.7 * width, 0.75 * H);
    const qreal cx = 0.42 * W + 36 * std::sin(a) - 12 * std::sin(2 * a);
    const qreal cy = -0.12 * height - 24 * std::sin(a + 0.6) + 10 * std::cos(2 * a);
    // A circle of radius 0.62 × height, stretched horizontally by width / height.
    return {QPointF(cx, cy), QSizeF(0.62 * width, 0.62 * height)};
}

qreal HaloPainter::opacityAt(qreal radius) const {
    const qreal centre = std::clamp(0.3 * intensity, 0.0, 1.0);
    const qreal middle = std::clamp(0.1 * intensity, 0.0, 1.0);
    if (radius >= 1) return 0;
    if (radius <= 0.45) return centre + (middle - centre) * radius / 0.45;
    return middle * (1 - radius) / 0.55;
}

qreal HaloPainter::gradientExtent(int side) { return side / (side - 2.0); }

int HaloPainter::gradientSide(QSizeF size) {
    const qreal widest = 2 * 0.62 * std::max(1.25 * size.width(), 520.0) * 1.05;
    const int side = qCeil(widest / 3 / 8) * 8;
    return std::clamp(side, 16, 1024);
}

QImage HaloPainter::gradient(int side) const {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QRadialGradient gradient(QPointF(side / 2.0, side / 2.0), side / 2.0 / gradientExtent(side));
    gradient.setColorAt(0, withOpacity(hue, 0.3 * intensity));
    gradient.setColorAt(0.45, withOpacity(hue, 0.1 * intensity));
    gradient.setColorAt(1, withOpacity(hue, 0));
    QPainter painter(&image);
    painter.fillRect(image.rect(), gradient);
    return image;
}

double haloChange(const HaloPainter& halo, const HaloShape& from, const HaloShape& to, QSizeF size, int contrast) {
    const QRectF area = (from.bounds() | to.bounds()) & QRectF(QPointF(0, 0), size);
    if (area.isEmpty()) return 0;
    constexpr int n = 32;
    qreal most = 0;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const QPointF p(area.x() + (i + 0.5) * area.width() / n, area.y() + (j + 0.5) * area.height() / n);
            most = std::max(most, std::abs(halo.opacityAt(from.radiusAt(p)) - halo.opacityAt(to.radiusAt(p))));
        }
    }
    return most * contrast;
}

qreal GridPainter::depth(QSizeF size) { return std::min(0.6 * size.height(), 520.0); }

void GridPainter::paint(QPainter& painter, QSizeF size) const {
    const qreal W = size.width(), H = size.height();
    if (W <= 0 || H <= 0) return;
    const qreal d = depth(size);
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

HaloItem::HaloItem(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents); }

void HaloItem::setPhase(qreal phase) {
    if (phase == _painter.phase) return;
    _painter.phase = phase;
    // A tick's move waits until it shows (the clock calls catchUp); any other is shown now.
    if (!inTick()) refresh();
    Q_EMIT changed();
}

void HaloItem::setHue(const QColor& hue) {
    if (hue == _painter.hue) return;
    _painter.hue = hue;
    _newGradient = true;
    refresh();
    Q_EMIT changed();
}

void HaloItem::setIntensity(qreal intensity) {
    if (intensity == _painter.intensity) return;
    _painter.intensity = intensity;
    _newGradient = true;
    refresh();
    Q_EMIT changed();
}

double HaloItem::lag() const {
    if (!isVisible() || !window()) return 0;
    return haloChange(_painter, _shown, _painter.shape(size()), size(), contrast(_painter.hue, window()->color()));
}

void HaloItem::refresh() {
    _pictureStale = true;
    update();
    Q_EMIT pictureChanging();
}

namespace {

// Where the gradient goes for a shape: the part of its box on the item, and the part of the
// gradient image that covers it.
struct HaloPlacement {
    QRectF drawn;
    QRectF source;
};

HaloPlacement placeHalo(const HaloShape& shape, const QRectF& box, int side) {
    // The gradient spans the ellipse's box and its margin; only the part on the item is drawn.
    const QSizeF half = shape.radii * HaloPainter::gradientExtent(side);
    const QRectF full(shape.centre - QPointF(half.width(), half.height()), 2 * half);
    const QRectF drawn = full & box;
    const qreal sx = side / full.width(), sy = side / full.height();
    return {drawn,
            QRectF((drawn.x() - full.x()) * sx, (drawn.y() - full.y()) * sy, drawn.width() * sx, drawn.height() * sy)};
}

}  // namespace

void HaloItem::renewGradient(int side) {
    if (!_newGradient && _gradientSide == side) return;
    _gradient = _painter.gradient(side);
    _gradientSide = side;
    _newGradient = false;
    ++_gradients;
}

const HaloItem::Picture& HaloItem::picture() {
    if (!_pictureStale) return _picture;
    _pictureStale = false;
    _picture = {};
    const QRectF box(0, 0, width(), height());
    const HaloShape shape = _painter.shape(size());
    _shown = shape;
    if (box.isEmpty() || shape.radii.isEmpty() || !window()) return _picture;
    const int side = HaloPainter::gradientSide(size());
    renewGradient(side);
    // The software scene graph would stretch the gradient again for every frame that repaints
    // a part of the halo (the power button's rings repaint their square 30 times a second);
    // stretched here once per move, with the same filtering, it is copied instead.
    const HaloPlacement at = placeHalo(shape, box, side);
    const QRect pixels = at.drawn.toAlignedRect();
    if (pixels.isEmpty()) return _picture;
    const qreal scale = window()->effectiveDevicePixelRatio();
    QImage stretched(pixels.size() * scale, QImage::Format_ARGB32_Premultiplied);
    stretched.fill(Qt::transparent);
    {
        QPainter painter(&stretched);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.scale(scale, scale);
        painter.translate(-pixels.topLeft());
        painter.drawImage(at.drawn, _gradient, at.source);
    }
    _picture = {stretched, pixels};
    return _picture;
}

QSGNode* HaloItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<TextureNode*>(old);
    if (window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software) {
        // A patch of the atmosphere may have asked for this frame's picture already.
        const Picture& shown = picture();
        if (shown.image.isNull()) {
            delete node;
            return nullptr;
        }
        if (!node) node = new TextureNode(window(), QSGTexture::Nearest);  // shown pixel for pixel
        node->setImage(window(), shown.image);
        node->image->setRect(shown.rect);
        node->image->setSourceRect(QRectF(QPointF(0, 0), shown.image.size()));
        return node;
    }
    const QRectF box(0, 0, width(), height());
    const HaloShape shape = _painter.shape(size());
    _shown = shape;
    if (box.isEmpty() || shape.radii.isEmpty()) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = new TextureNode(window());
        _newGradient = true;
    }
    const int side = HaloPainter::gradientSide(size());
    renewGradient(side);
    const HaloPlacement at = placeHalo(shape, box, side);
    // The texture keeps a new gradient until it is uploaded; the item needs it no more.
    if (!_gradient.isNull()) node->setImage(window(), std::exchange(_gradient, QImage()));
    node->image->setRect(at.drawn);
    node->image->setSourceRect(at.source);
    return node;
}

void HaloItem::geometryChange(const QRectF& next, const QRectF& previous) {
    QQuickItem::geometryChange(next, previous);
    if (next.size() != previous.size()) refresh();
}

void HaloItem::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    // Hidden, it asked for no frames: it may lag by more than a level when shown again.
    if ((change == ItemVisibleHasChanged && data.boolValue) || change == ItemDevicePixelRatioHasChanged ||
        change == ItemSceneChange)
        refresh();
}

namespace {
// (1 − t)² at five points; the texture's gradient and the opacity model share them.
constexpr qreal glowStops[] = {1, 0.5625, 0.25, 0.0625, 0};
}  // namespace

qreal GlowShape::opacityAt(qreal distance) const {
    if (distance <= radius) return strength;
    if (spread <= 0 || distance >= radius + spread) return 0;
    const qreal t = (distance - radius) / spread * 4;
    const int i = std::min(static_cast<int>(t), 3);
    return strength * (glowStops[i] + (glowStops[i + 1] - glowStops[i]) * (t - i));
}

QImage GlowShape::image(const QColor& color) const {
    const qreal outer = radius + std::max(spread, 0.0);
    const int side = 2 * qCeil(outer) + 2;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (outer <= 0) return image;
    QRadialGradient gradient(QPointF(side / 2.0, side / 2.0), outer);
    const qreal core = radius / outer;
    gradient.setColorAt(0, withOpacity(color, 1));
    for (int i = 0; i < 5; ++i) gradient.setColorAt(core + (1 - core) * i / 4.0, withOpacity(color, glowStops[i]));
    QPainter painter(&image);
    painter.fillRect(image.rect(), gradient);
    return image;
}

double GlowShape::change(const GlowShape& from, const GlowShape& to, int contrast) {
    const qreal reach = std::max(from.radius + from.spread, to.radius + to.spread);
    qreal most = 0;
    constexpr int n = 64;
    for (int i = 0; i <= n; ++i) {
        const qreal d = reach * i / n;
        most = std::max(most, std::abs(from.opacityAt(d) - to.opacityAt(d)));
    }
    return most * contrast;
}

SoftGlowItem::SoftGlowItem(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents); }

void SoftGlowItem::setColor(const QColor& color) {
    if (color == _color) return;
    _color = color;
    _newTexture = true;
    update();
    Q_EMIT changed();
}

void SoftGlowItem::setRadius(qreal radius) {
    GlowShape next = _shape;
    next.radius = radius;
    setShape(next);
}

void SoftGlowItem::setSpread(qreal spread) {
    GlowShape next = _shape;
    next.spread = spread;
    setShape(next);
}

void SoftGlowItem::setStrength(qreal strength) {
    GlowShape next = _shape;
    next.strength = std::clamp(strength, 0.0, 1.0);
    setShape(next);
}

void SoftGlowItem::setShape(const GlowShape& shape) {
    if (shape == _shape) return;
    _shape = shape;
    if (!inTick()) update();
    Q_EMIT changed();
}

void SoftGlowItem::setBackdrop(const QColor& backdrop) {
    if (backdrop == _backdrop) return;
    _backdrop = backdrop;
    Q_EMIT changed();
}

double SoftGlowItem::lag() const {
    if (!isVisible() || !window()) return 0;
    return GlowShape::change(_shown, _shape, contrast(_color, _backdrop.isValid() ? _backdrop : window()->color()));
}

QSGNode* SoftGlowItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<TextureNode*>(old);
    const GlowShape shape = _shape;
    const bool newShape = shape.radius != _shown.radius || shape.spread != _shown.spread;
    _shown = shape;
    if (shape.radius + shape.spread <= 0) {
        delete node;
        return nullptr;
    }
    if (!node) node = new TextureNode(window());
    if (_newTexture || newShape || node->size.isEmpty()) {
        node->setImage(window(), shape.image(_color));
        _newTexture = false;
        ++_textures;
    }
    node->image->setRect(
        QRectF(QPointF(width() - node->size.width(), height() - node->size.height()) / 2, QSizeF(node->size)));
    node->setOpacity(shape.strength);
    return node;
}

void SoftGlowItem::geometryChange(const QRectF& next, const QRectF& previous) {
    QQuickItem::geometryChange(next, previous);
    if (next.size() != previous.size()) update();  // the centre moved within the item
}

void SoftGlowItem::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    if (change == ItemVisibleHasChanged && data.boolValue) update();
}

GridItem::GridItem(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents); }

QImage GridItem::paintGrid() const {
    // Whole pixels as a painted item would use; rows below the grid's depth stay empty.
    const int width = qRound(this->width());
    const int rows = std::min(qRound(height()), qCeil(GridPainter::depth(size())) + 1);
    if (width <= 0 || rows <= 0) return {};
    QImage image(width, rows, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    GridPainter{}.paint(painter, size());
    return image;
}

const QImage& GridItem::picture() {
    if (_newImage) {
        _image = paintGrid();
        _newImage = false;
    }
    return _image;
}

QSGNode* GridItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<TextureNode*>(old);
    QImage image;
    if (window()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software) {
        image = picture();  // a patch of the atmosphere may have painted it for this frame already
    } else if (_newImage || !node) {
        image = paintGrid();  // kept by its texture only
        _newImage = false;
    } else {
        return node;
    }
    if (image.isNull()) {
        delete node;
        return nullptr;
    }
    if (!node) node = new TextureNode(window(), QSGTexture::Nearest);  // shown pixel for pixel
    node->setImage(window(), image);
    node->image->setRect(QRectF(QPointF(0, 0), image.size()));
    return node;
}

void GridItem::geometryChange(const QRectF& next, const QRectF& previous) {
    QQuickItem::geometryChange(next, previous);
    if (next.size() != previous.size()) {
        _newImage = true;
        update();
        Q_EMIT pictureChanging();
    }
}

AtmospherePatchItem::AtmospherePatchItem(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents); }

template <typename Layer>
void AtmospherePatchItem::follow(QPointer<Layer>& field, Layer* layer) {
    if (layer == field) return;
    if (field) disconnect(field, nullptr, this, nullptr);
    field = layer;
    if (layer) connect(layer, &Layer::pictureChanging, this, &QQuickItem::update);
    update();
    Q_EMIT changed();
}

void AtmospherePatchItem::setHalo(HaloItem* halo) { follow(_halo, halo); }

void AtmospherePatchItem::setGrid(GridItem* grid) { follow(_grid, grid); }

void AtmospherePatchItem::setBackdrop(const QColor& backdrop) {
    if (backdrop == _backdrop) return;
    _backdrop = backdrop;
    update();
    Q_EMIT changed();
}

void AtmospherePatchItem::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange) watch(data.window);
}

void AtmospherePatchItem::watch(QQuickWindow* window) {
    disconnect(_syncWatch);
    if (window)
        _syncWatch = connect(
            window, &QQuickWindow::beforeSynchronizing, this, [this] { beforeSync(); }, Qt::DirectConnection);
}

namespace {

qreal sceneOpacity(const QQuickItem* item) {
    qreal opacity = 1;
    for (; item; item = item->parentItem()) opacity *= item->opacity();
    return opacity;
}

// The item's top left corner on the window when the item is only moved there, without scaling
// or rotation on the way; nothing otherwise.
std::optional<QPointF> sceneOrigin(const QQuickItem* item) {
    const QPointF origin = item->mapToScene(QPointF(0, 0));
    const QPointF x = item->mapToScene(QPointF(1, 0)) - origin, y = item->mapToScene(QPointF(0, 1)) - origin;
    constexpr qreal e = 1e-9;
    if (std::abs(x.x() - 1) > e || std::abs(x.y()) > e || std::abs(y.x()) > e || std::abs(y.y() - 1) > e)
        return std::nullopt;
    return origin;
}

// The same on whole pixels, where a picture drawn from the item's corner lands as it is.
std::optional<QPoint> wholePixelOrigin(const QQuickItem* item) {
    const auto origin = sceneOrigin(item);
    if (!origin) return std::nullopt;
    const QPoint whole = origin->toPoint();
    if (std::abs(origin->x() - whole.x()) > 1e-3 || std::abs(origin->y() - whole.y()) > 1e-3) return std::nullopt;
    return whole;
}

}  // namespace

AtmospherePatchItem::Placement AtmospherePatchItem::place() const {
    Placement at;
    QQuickWindow* window = this->window();
    // The layers' pictures are made during the synchronisation, which must run here.
    if (!window || !_halo || !_grid || !isVisible() || _backdrop.alpha() != 255 ||
        QThread::currentThread() != thread() ||
        window->rendererInterface()->graphicsApi() != QSGRendererInterface::Software ||
        window->effectiveDevicePixelRatio() != 1 || sceneOpacity(this) != 1 ||
        (_halo->isVisible() && sceneOpacity(_halo) != 1) || (_grid->isVisible() && sceneOpacity(_grid) != 1))
        return at;
    const auto origin = sceneOrigin(this);
    const auto halo = wholePixelOrigin(_halo), grid = wholePixelOrigin(_grid);
    if (!origin || !halo || !grid || width() <= 0 || height() <= 0) return at;
    // The whole pixels the item touches (all that a frame repainting the item's box repaints)
    // and one more all round: the scene graph places the patch with its own rounding, and a
    // pixel of margin keeps every pixel of the box inside what it takes as covered.
    return {true, *origin, QRectF(*origin, size()).toAlignedRect().adjusted(-1, -1, 1, 1), *halo, *grid};
}

void AtmospherePatchItem::beforeSync() {
    // Layouts, scrolling and fades move or dim the patch without telling it: a frame that
    // changes where it stands composes it again before anything is drawn.
    if (QThread::currentThread() == thread() && place() != _placed) update();
}

QSGNode* AtmospherePatchItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<TextureNode*>(old);
    _placed = place();
    _showing = _placed.shows;
    if (!_placed.shows) {
        delete node;
        return nullptr;
    }
    // In the scene graph's own order: the colour, then each layer pixel for pixel (the
    // raster engine blends a pixel the same wherever its row starts).
    QImage patch(_placed.patch.size(), QImage::Format_RGB32);
    patch.fill(_backdrop.rgb());
    {
        QPainter painter(&patch);
        painter.translate(-_placed.patch.topLeft());
        if (_halo->isVisible()) {
            const HaloItem::Picture& halo = _halo->picture();
            if (!halo.image.isNull())
                painter.drawImage(QRectF(halo.rect.translated(_placed.halo)), halo.image, QRectF(halo.image.rect()));
        }
        if (_grid->isVisible()) {
            const QImage& grid = _grid->picture();
            if (!grid.isNull()) painter.drawImage(QRectF(QRect(_placed.grid, grid.size())), grid, QRectF(grid.rect()));
        }
    }
    if (!node) node = new TextureNode(window(), QSGTexture::Nearest);
    node->setImage(window(), patch);
    // On the pixels it copies, wherever the item's corner falls (a picture is drawn from the
    // nearest whole pixel).
    node->image->setRect(QRectF(QPointF(_placed.patch.topLeft()) - _placed.origin, patch.size()));
    return node;
}

}  // namespace vantrel::ui
