/*
 * Builds the glow texture on the CPU: an antialiased rounded rectangle drawn into an alpha mask,
 * blurred by three box passes per axis, then tinted into premultiplied ARGB. Images are cached
 * process-wide by colour, radius, blur and scale behind a mutex, so glows that look alike share
 * one image. The item keeps a NinePatchNode whose nine image nodes map the square texture onto the
 * glow's extent: corners keep their size while edges and middle stretch. A texture is made only
 * when colour, radius or blur change or the node is rebuilt; a resize only lays the cells out
 * again.
 */
#include "ui/components/rounded_glow.h"

#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <vector>

namespace vantrel::ui {

namespace {

// One pass of a box blur of `radius` along rows (step 1) or columns (step `side`), values
// outside the image taken as 0. Three passes make a curve close to a Gaussian.
void boxBlur(std::vector<float>& values, int side, int radius, bool rows) {
    std::vector<float> line(static_cast<std::size_t>(side));
    const float scale = 1.0f / static_cast<float>(2 * radius + 1);
    for (int a = 0; a < side; ++a) {
        const auto at = [&](int b) -> float& {
            return values[static_cast<std::size_t>(rows ? a * side + b : b * side + a)];
        };
        // The line is copied first because each output overwrites a value the sum still needs.
        for (int b = 0; b < side; ++b) line[static_cast<std::size_t>(b)] = at(b);
        float sum = 0;
        // Primes the window centred on b = 0; its left half lies outside the image and counts as
        // 0.
        for (int b = 0; b <= std::min(radius, side - 1); ++b) sum += line[static_cast<std::size_t>(b)];
        // Sliding sum: after b is written, the entry at b + radius + 1 enters and the one at b −
        // radius leaves. With radius 1, output 0 is (v0 + v1) / 3 and output 1 is (v0 + v1 + v2) /
        // 3.
        for (int b = 0; b < side; ++b) {
            at(b) = sum * scale;
            const int enter = b + radius + 1, leave = b - radius;
            if (enter < side) sum += line[static_cast<std::size_t>(enter)];
            if (leave >= 0) sum -= line[static_cast<std::size_t>(leave)];
        }
    }
}

struct CacheKey {
    QRgb color;
    qreal radius;
    qreal blur;
    int scale;
    friend bool operator==(const CacheKey&, const CacheKey&) = default;
};

// Hashes the same four fields that operator== compares, so equal keys hash alike.
size_t qHash(const CacheKey& k, size_t seed = 0) { return qHashMulti(seed, k.color, k.radius, k.blur, k.scale); }

// Textures are made on the render thread(s); the blurred images are shared by every glow.
QImage cachedImage(const RoundedGlowShape& shape, const QColor& color, int scale) {
    static QMutex mutex;
    static QHash<CacheKey, QImage> images;
    // Radius and blur go in unrounded, so 4 and 4.0001 make two entries, and entries are only ever
    // added.
    const CacheKey key{color.rgba(), shape.radius, shape.blur, scale};
    QMutexLocker lock(&mutex);
    auto found = images.constFind(key);
    if (found != images.constEnd()) return *found;
    // The image is built while the lock is held, so another thread asking for the same key waits,
    // then finds it instead of building it again.
    const QImage image = shape.image(color, scale);
    images.insert(key, image);
    return image;
}

// The nine-patch as nine image nodes over one texture (image nodes draw on every scene graph,
// the software one included); the texture goes with the node, on the thread that renders.
class NinePatchNode : public QSGNode {
public:
    explicit NinePatchNode(QQuickWindow* window) {
        for (auto& cell : _cells) {
            cell = window->createImageNode();
            cell->setFiltering(QSGTexture::Linear);
            appendChildNode(cell);
        }
    }
    // Deletes the last texture passed to setTexture along with the node.
    ~NinePatchNode() override { delete _texture; }
    NinePatchNode(const NinePatchNode&) = delete;
    NinePatchNode& operator=(const NinePatchNode&) = delete;

    void setTexture(QSGTexture* texture) {
        for (QSGImageNode* cell : _cells) cell->setTexture(texture);
        // The old texture is deleted only after all nine cells point at the new one.
        delete _texture;
        _texture = texture;
    }

    void layOut(const RoundedGlowShape::Axis& x, const RoundedGlowShape::Axis& y, QPointF origin) {
        // Needs setTexture first, since _texture is read here; axis gives 0…1 coordinates, scaled
        // to texels because the source rect is in texture pixels.
        const QSizeF texels = _texture->textureSize();
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column) {
                QSGImageNode* cell = _cells[static_cast<std::size_t>(row * 3 + column)];
                cell->setRect(QRectF(QPointF(origin.x() + x.position[column], origin.y() + y.position[row]),
                                     QPointF(origin.x() + x.position[column + 1], origin.y() + y.position[row + 1])));
                cell->setSourceRect(
                    QRectF(QPointF(x.texture[column] * texels.width(), y.texture[row] * texels.height()),
                           QPointF(x.texture[column + 1] * texels.width(), y.texture[row + 1] * texels.height())));
            }
    }

private:
    std::array<QSGImageNode*, 9> _cells{};
    QSGTexture* _texture = nullptr;
};

}  // namespace

// A third of the blur, rounded up, at least 1: blur 10 gives 4, so margin() is 13.
int RoundedGlowShape::boxRadius() const { return std::max(1, qCeil(blur / 3)); }

// Three box passes reach 3 × boxRadius(); one pixel more keeps the image's edge clear.
int RoundedGlowShape::margin() const { return 3 * boxRadius() + 1; }

// Margin on both sides plus the corner radius plus one: blur 10 and radius 8 give 2 × 13 + 8 + 1 =
// 35, and side() 72.
int RoundedGlowShape::border() const { return 2 * margin() + qCeil(std::max(radius, 0.0)) + 1; }

QImage RoundedGlowShape::image(const QColor& color, int scale) const {
    // A scale below 1 is taken as 1.
    scale = std::max(scale, 1);
    const int n = side() * scale;
    const int inset = margin() * scale;
    QImage mask(n, n, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        const qreal r = std::max(radius, 0.0) * scale;
        painter.drawRoundedRect(QRectF(inset, inset, n - 2 * inset, n - 2 * inset), r, r);
    }
    std::vector<float> alpha(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    for (int y = 0; y < n; ++y) {
        const uchar* line = mask.constScanLine(y);
        for (int x = 0; x < n; ++x) alpha[static_cast<std::size_t>(y * n + x)] = line[x] / 255.0f;
    }
    // The box radius scales with the image, so the blur covers the same logical distance at every
    // pixel ratio.
    const int box = boxRadius() * scale;
    for (const bool rows : {true, false})
        for (int pass = 0; pass < 3; ++pass) boxBlur(alpha, n, box, rows);

    QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
    const float a = static_cast<float>(color.alphaF());
    for (int y = 0; y < n; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < n; ++x) {
            // Clamped because the float sums can drift just outside 0…1. Channels are
            // premultiplied: red at half alpha with mask 1 gives (128, 0, 0, 128).
            const float k = std::clamp(alpha[static_cast<std::size_t>(y * n + x)], 0.0f, 1.0f) * a;
            const auto channel = [k](float c) { return static_cast<int>(std::lround(c * k * 255.0f)); };
            line[x] = qRgba(channel(static_cast<float>(color.redF())), channel(static_cast<float>(color.greenF())),
                            channel(static_cast<float>(color.blueF())), channel(1.0f));
        }
    }
    return image;
}

RoundedGlowShape::Axis RoundedGlowShape::axis(qreal length) const {
    const qreal s = side();
    const qreal b = border();
    length = std::max(length, 0.0);
    // Long enough: each border keeps its texel size and the middle stretches. With border 35 and
    // side 72, length 200 gives positions 0, 35, 165, 200 and texture 0, 0.486, 0.514, 1.
    if (length >= 2 * b) return {{0, b, length - b, length}, {0, b / s, 1 - b / s, 1}};
    const qreal half = length / 2;
    // Too short: both inner positions meet at half, so each end samples half the length from its
    // own side of the texture and the middle cells are empty.
    return {{0, half, half, length}, {0, half / s, 1 - half / s, 1}};
}

RoundedGlowItem::RoundedGlowItem(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents); }

void RoundedGlowItem::setColor(const QColor& color) {
    if (color == _color) return;
    _color = color;
    _newTexture = true;
    update();
    Q_EMIT changed();
}

void RoundedGlowItem::setRadius(qreal radius) {
    if (radius == _shape.radius) return;
    _shape.radius = radius;
    _newTexture = true;
    update();
    Q_EMIT changed();
}

void RoundedGlowItem::setBlur(qreal blur) {
    if (blur == _shape.blur) return;
    _shape.blur = blur;
    _newTexture = true;
    update();
    Q_EMIT changed();
}

QSGNode* RoundedGlowItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<NinePatchNode*>(old);
    // Nothing to draw: dropping the node frees its texture, and the flag makes the next node get a
    // new one.
    if (width() <= 0 || height() <= 0 || _color.alpha() == 0) {
        delete node;
        _newTexture = true;
        return nullptr;
    }
    if (!node) {
        node = new NinePatchNode(window());
        _newTexture = true;
    }
    if (_newTexture) {
        // The pixel ratio is rounded up: 1.25 builds the texture at scale 2.
        const int scale = std::max(1, qCeil(window()->effectiveDevicePixelRatio()));
        node->setTexture(window()->createTextureFromImage(cachedImage(_shape, _color, scale)));
        _newTexture = false;
        // Atomic because this may run on the render thread while textures() is read from QML.
        ++_textures;
    }
    const qreal m = _shape.margin();
    // The glow's extent is the item plus the margin on every side, drawn from (−m, −m), so it
    // reaches past the item.
    node->layOut(_shape.axis(width() + 2 * m), _shape.axis(height() + 2 * m), QPointF(-m, -m));
    return node;
}

void RoundedGlowItem::geometryChange(const QRectF& next, const QRectF& previous) {
    QQuickItem::geometryChange(next, previous);
    // Only a size change needs new cell rectangles; a move alone does not reach updatePaintNode
    // from here.
    if (next.size() != previous.size()) update();
}

}  // namespace vantrel::ui
