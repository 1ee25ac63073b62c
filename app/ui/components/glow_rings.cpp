/*
 * Rasterises discs and rings straight into a premultiplied ARGB32 picture and hands it to the
 * scene graph as a texture. paintCircles visits only the rows and columns a circle can touch. It
 * writes interior pixels in one precomputed colour, computes coverage only near the edges, and
 * blends each pixel source-over. GlowRingsItem keeps the glow disc in its own picture, redrawn
 * only when its radius, its colour or the size changes. Each frame copies that picture into one of
 * two alternating pictures and draws the visible rings over the copy.
 */
#include "ui/components/glow_rings.h"

#include "texture_node.h"

#include <QQuickWindow>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace vantrel::ui {

namespace {

// Share of a pixel whose centre lies `distance` from the centre that falls within `radius`.
qreal within(qreal radius, qreal distance) { return std::clamp(radius - distance + 0.5, 0.0, 1.0); }

// Source-over for premultiplied pixels: each channel is the source plus the target scaled by what
// the source leaves uncovered, rounded to nearest. A transparent source leaves the target, and an
// opaque source or an empty target gives the source unchanged. Example: source alpha 128 leaves
// keep 127, so a target channel of 200 adds (200·127+127)/255 = 100.
QRgb over(QRgb source, QRgb target) {
    const uint keep = 255 - qAlpha(source);
    if (keep == 255) return target;
    if (keep == 0 || target == 0) return source;
    const auto mix = [keep](uint s, uint t) { return s + (t * keep + 127) / 255; };
    return qRgba(mix(qRed(source), qRed(target)), mix(qGreen(source), qGreen(target)),
                 mix(qBlue(source), qBlue(target)), mix(qAlpha(source), qAlpha(target)));
}

// Half the width of the row `dy` from the centre that lies within `radius`; -1 where none does.
qreal halfChord(qreal radius, qreal dy) {
    const qreal squared = radius * radius - dy * dy;
    return radius > 0 && squared > 0 ? std::sqrt(squared) : -1;
}

}  // namespace

void paintCircles(QImage& image, QPointF centre, std::span<const Circle> circles) {
    Q_ASSERT(image.format() == QImage::Format_ARGB32_Premultiplied);
    for (const Circle& circle : circles) {
        const qreal alpha = circle.color.alphaF();
        const qreal inner = std::max<qreal>(circle.inner, 0);
        if (alpha <= 0 || circle.outer <= inner) continue;
        // Premultiplied components, so shade only has to scale them by coverage: at share 0.5, a
        // colour of alpha 0.6 is written with alpha 0.3.
        const qreal red = circle.color.redF() * alpha, green = circle.color.greenF() * alpha,
                    blue = circle.color.blueF() * alpha;
        const auto shade = [&](qreal share) {
            const auto level = [share](qreal c) { return static_cast<int>(c * share * 255 + 0.5); };
            return qRgba(level(red), level(green), level(blue), level(alpha));
        };
        const QRgb solid = shade(1);

        // Rows reach half a pixel past the outer radius, where coverage from within() falls to
        // zero, and are clamped to the image.
        const int top = std::max(0, qFloor(centre.y() - circle.outer - 0.5));
        const int bottom = std::min(image.height(), qCeil(centre.y() + circle.outer + 0.5));
        for (int y = top; y < bottom; ++y) {
            const qreal dy = y + 0.5 - centre.y();
            const qreal reach = halfChord(circle.outer + 0.5, dy);
            if (reach < 0) continue;
            // Pixel centres nearer the middle than `hole` are wholly inside the inner radius,
            // those within `full` of it (and past `clear`) wholly inside the shape.
            const qreal hole = inner > 0 ? halfChord(inner - 0.5, dy) : -1;
            const qreal full = halfChord(circle.outer - 0.5, dy);
            const qreal clear = inner > 0 ? halfChord(inner + 0.5, dy) : -1;
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            const int left = std::max(0, qFloor(centre.x() - reach));
            const int right = std::min(image.width(), qCeil(centre.x() + reach));
            for (int x = left; x < right; ++x) {
                const qreal dx = std::abs(x + 0.5 - centre.x());
                if (dx < hole) {
                    // Skip to the first pixel centre right of the hole.
                    x = std::max(x, qCeil(centre.x() + hole - 0.5) - 1);
                    continue;
                }
                QRgb colour = solid;
                // Between clear and full a pixel lies wholly inside the ring, so only pixels near
                // either edge, or rows where full is -1, pay for a square root. Example: outer 10,
                // inner 6, dy 0.5 give full ≈ 9.49 and clear ≈ 6.48, so a pixel at dx 8.5 takes
                // solid.
                if (dx > full || dx <= clear) {
                    const qreal distance = std::sqrt(dx * dx + dy * dy);
                    const qreal share = within(circle.outer, distance) - (inner > 0 ? within(inner, distance) : 0);
                    if (share <= 0) continue;
                    colour = shade(share);
                }
                line[x] = over(colour, line[x]);
            }
        }
    }
}

GlowRingsItem::GlowRingsItem(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents); }

void GlowRingsItem::setGlowRadius(qreal radius) { change(_glowRadius, radius, true); }
void GlowRingsItem::setGlowColor(const QColor& color) { change(_glowColor, color, true); }
// The ring colour is only applied when the rings are drawn each frame, so the cached glow stays
// valid.
void GlowRingsItem::setRingColor(const QColor& color) { change(_ringColor, color, false); }
void GlowRingsItem::setFirstRing(const QVector3D& ring) { setRing(0, ring); }
void GlowRingsItem::setSecondRing(const QVector3D& ring) { setRing(1, ring); }

void GlowRingsItem::setRing(int index, const QVector3D& ring) {
    QVector3D& current = _rings[index];
    if (ring == current) return;
    // A ring that stays hidden changes nothing on screen.
    const bool unseen = ring.z() <= 0 && current.z() <= 0;
    current = ring;
    if (!unseen) update();
    Q_EMIT changed();
}

QSGNode* GlowRingsItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<TextureNode*>(old);
    // Everything is drawn in device pixels: an item 100.4 wide at ratio 1.5 gets a picture
    // ceil(150.6) = 151 pixels wide.
    const qreal scale = window()->effectiveDevicePixelRatio();
    const QSize size(qCeil(width() * scale), qCeil(height() * scale));
    if (size.isEmpty()) {
        delete node;
        return nullptr;
    }
    if (!node) node = new TextureNode(window(), QSGTexture::Nearest);  // shown pixel for pixel

    const QPointF centre(width() * scale / 2, height() * scale / 2);
    // The glow changes in steps of its breathing, the rings on every tick: the rings are drawn
    // over a copy of the glow's own picture.
    if (_glow.size() != size || _glowStale) {
        if (_glow.size() != size) _glow = QImage(size, QImage::Format_ARGB32_Premultiplied);
        _glow.fill(Qt::transparent);
        const Circle glow{_glowRadius * scale, 0, _glowColor};
        paintCircles(_glow, centre, std::span(&glow, 1));
        _glowStale = false;
    }
    QImage& picture = _pictures[_next];
    _next = 1 - _next;
    if (picture.size() != size) picture = QImage(size, QImage::Format_ARGB32_Premultiplied);
    // A plain byte copy works because both pictures have the same size and format, so their byte
    // counts match.
    std::memcpy(picture.bits(), _glow.constBits(), static_cast<std::size_t>(picture.sizeInBytes()));

    Circle rings[2];
    int count = 0;
    for (const QVector3D& ring : _rings) {
        if (ring.z() <= 0) continue;
        QColor color = _ringColor;
        color.setAlphaF(std::clamp(color.alphaF() * ring.z(), 0.0f, 1.0f));
        // A ring's inner radius is its outer radius less its line width, and its opacity
        // multiplies the ring colour's alpha, clamped to [0,1]. Example: (40, 3, 0.5) in white
        // becomes a ring from 37 to 40 at half opacity, both radii then times the scale.
        rings[count++] = {ring.x() * scale, (ring.x() - ring.y()) * scale, color};
    }
    paintCircles(picture, centre, std::span(rings, count));
    node->setImage(window(), picture);
    // The rectangle in item units is the picture size divided back by the scale, so it can reach a
    // fraction past the item (151/1.5 ≈ 100.67). The source rectangle takes the whole picture.
    node->image->setRect(QRectF(0, 0, size.width() / scale, size.height() / scale));
    node->image->setSourceRect(QRectF(QPointF(0, 0), size));
    return node;
}

}  // namespace vantrel::ui
