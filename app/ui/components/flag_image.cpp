/*
 * Turns flag image files into ready-to-draw pictures and shows them in QML. A shared cache decodes
 * a file cropped to cover a box of device pixels, fills a rounded shape with it, adds an optional
 * border and keeps the result under a key built from path and look, with the byte size as its
 * cost. Decodes can run on a two-thread pool; the result comes back through a queued call, which
 * stores it or marks the path failed, then emits `prepared`. `FlagImage` works out its look from
 * size and pixel ratio, asks the cache and, until a picture is ready, shows a rounded box in
 * `boxColor`. Its paint node uploads a texture only when the picture changes.
 */
#include "ui/components/flag_image.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGImageNode>
#include <QtMath>

#include <algorithm>

namespace vantrel::ui {

namespace {

// A picture is a few kilobytes at list sizes: this keeps every flag at a handful of sizes.
constexpr qsizetype cacheBytes = 16 * 1024 * 1024;

// The picture and its border share this box, so the border follows the picture's rounded edge
// exactly.
QRectF roundedBox(const FlagLook& look) { return QRectF(QPointF(0, 0), QSizeF(look.pixels)); }

void drawBorder(QPainter& painter, const FlagLook& look) {
    if (look.border.alpha() == 0) return;
    // A 1-pixel line drawn half a pixel inside the box stays sharp and inside it.
    const QRectF line = roundedBox(look).adjusted(0.5, 0.5, -0.5, -0.5);
    // The line sits half a pixel in, so its radius shrinks by as much; the clamp keeps a radius of
    // 0 square instead of negative.
    const qreal r = std::max<qreal>(0, look.radius - 0.5);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(look.border, 1));
    painter.drawRoundedRect(line, r, r);
}

}  // namespace

// ---- FlagCache ----

FlagCache::FlagCache() {
    // The cost is bytes, so a 40×30 picture (4,800 bytes) lets about 3,400 entries fit before
    // QCache drops the least recently used.
    _pictures.setMaxCost(cacheBytes);
    // Two threads keep a newly shown list's flags coming without crowding the machine.
    _pool.setMaxThreadCount(2);
}

FlagCache& FlagCache::instance() {
    static FlagCache* cache = new FlagCache();  // never deleted: see the class comment
    return *cache;
}

// Two looks get separate entries if any part differs; e.g. "/f/fr.png", 40×30, radius 4 and border
// 0x80FFFFFF give "/f/fr.png|40x30|4|80ffffff".
QString FlagCache::key(const QString& path, const FlagLook& look) {
    return QStringLiteral("%1|%2x%3|%4|%5")
        .arg(path)
        .arg(look.pixels.width())
        .arg(look.pixels.height())
        .arg(look.radius)
        .arg(look.border.rgba(), 0, 16);
}

QImage FlagCache::prepare(const QString& path, const FlagLook& look) {
    if (look.pixels.isEmpty()) return {};
    QImageReader reader(path);
    const QSize full = reader.size();
    if (!full.isValid()) return {};
    // Cover the box: crop the longer side around the centre, then scale while decoding.
    const qreal boxAspect = qreal(look.pixels.width()) / look.pixels.height();
    QRect crop(QPoint(0, 0), full);
    if (qreal(full.width()) / full.height() > boxAspect) {
        const int w = qRound(full.height() * boxAspect);
        crop = QRect((full.width() - w) / 2, 0, w, full.height());
    } else {
        const int h = qRound(full.width() / boxAspect);
        crop = QRect(0, (full.height() - h) / 2, full.width(), h);
    }
    reader.setClipRect(crop);
    QImage source = reader.read();
    if (source.isNull()) return {};
    // The crop already has the box's aspect up to rounding, so ignoring aspect here only corrects
    // that last pixel.
    source = source.scaled(look.pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    QImage out(look.pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    // Filling the rounded shape with the picture keeps its corners smooth (a clip would not).
    painter.setPen(Qt::NoPen);
    // The scaled source is exactly the box's size and the brush starts at the origin, so each
    // texel lands on its own pixel.
    painter.setBrush(QBrush(source));
    painter.drawRoundedRect(roundedBox(look), look.radius, look.radius);
    drawBorder(painter, look);
    return out;
}

QImage FlagCache::box(const FlagLook& look, const QColor& fill) {
    if (look.pixels.isEmpty()) return {};
    QImage out(look.pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(roundedBox(look), look.radius, look.radius);
    return out;
}

// Failure is never reported here; only `request` knows about failed paths.
FlagCache::State FlagCache::find(const QString& key, QImage* picture) {
    if (const QImage* found = _pictures.object(key)) {
        if (picture) *picture = *found;
        return State::ready;
    }
    if (_pending.contains(key)) return State::pending;
    return State::unknown;
}

FlagCache::State FlagCache::request(const QString& key, const QString& path, const FlagLook& look, bool inBackground) {
    // Failure is recorded per path, so a bad file fails at every size without another decode.
    if (_failedFiles.contains(path)) return State::failed;
    const State known = find(key, nullptr);
    if (known != State::unknown) return known;
    if (!inBackground) {
        ++_decodes;
        // A null result is recorded as a failed path, so looking the key up again tells the caller
        // which way it went.
        _store(key, path, prepare(path, look));
        return find(key, nullptr) == State::ready ? State::ready : State::failed;
    }
    // Marked pending before the decode starts, so further requests for the key get `pending`
    // rather than a second decode.
    _pending.insert(key);
    ++_decodes;
    _pool.start([this, key, path, look] {
        QImage picture = prepare(path, look);
        // The pool thread only decodes; the sets and the cache are changed back on the cache's own
        // thread, and `prepared` is emitted on failure too so waiting items can show their error.
        QMetaObject::invokeMethod(
            this,
            [this, key, path, picture = std::move(picture)] {
                _pending.remove(key);
                _store(key, path, picture);
                Q_EMIT prepared(key);
            },
            Qt::QueuedConnection);
    });
    return State::pending;
}

void FlagCache::keep(const QString& key, const QImage& picture) {
    // Null pictures are skipped; inserting an existing key replaces the entry.
    if (!picture.isNull()) _pictures.insert(key, new QImage(picture), picture.sizeInBytes());
}

void FlagCache::_store(const QString& key, const QString& path, const QImage& picture) {
    if (picture.isNull()) {
        _failedFiles.insert(path);
        return;
    }
    keep(key, picture);
}

// ---- FlagImage ----

FlagImage::FlagImage(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents); }

void FlagImage::setCode(const QString& code) {
    if (code == _code) return;
    _code = code;
    Q_EMIT codeChanged();
    _refresh();
}

void FlagImage::setFolder(const QUrl& folder) {
    if (folder == _folder) return;
    _folder = folder;
    Q_EMIT folderChanged();
    _refresh();
}

void FlagImage::setRadius(qreal radius) {
    if (qFuzzyCompare(radius, _radius)) return;
    _radius = radius;
    Q_EMIT lookChanged();
    _refresh();
}

void FlagImage::setBorderColor(const QColor& color) {
    if (color == _border) return;
    _border = color;
    Q_EMIT lookChanged();
    _refresh();
}

void FlagImage::setBoxColor(const QColor& color) {
    if (color == _boxColor) return;
    _boxColor = color;
    Q_EMIT lookChanged();
    _refresh();
}

void FlagImage::setAsynchronous(bool async) {
    // No refresh: the new mode applies from the next change that refreshes.
    if (async == _async) return;
    _async = async;
    Q_EMIT asynchronousChanged();
}

bool FlagImage::loadable() const {
    // Only letters, digits, underscore and dash pass, so a code such as "../x" or "a.b" is never
    // turned into a path and ends in `error`.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return !_code.isEmpty() && name.match(_code).hasMatch();
}

QString FlagImage::status() const {
    switch (_status) {
        case Status::none: return QStringLiteral("none");
        case Status::loading: return QStringLiteral("loading");
        case Status::ready: return QStringLiteral("ready");
        case Status::error: return QStringLiteral("error");
    }
    return {};
}

void FlagImage::componentComplete() {
    QQuickItem::componentComplete();
    _refresh();
}

void FlagImage::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // The picture depends on size alone, so a move keeps it.
    if (newGeometry.size() != oldGeometry.size()) _refresh();
}

void FlagImage::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged) _refresh();
}

FlagLook FlagImage::_look() const {
    // Without a window the ratio is 1; rounding up makes a 40.5-wide item 41 pixels.
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    return {QSize(qCeil(width() * dpr), qCeil(height() * dpr)), _radius * dpr, _border};
}

void FlagImage::_setStatus(Status status) {
    if (status == _status) return;
    _status = status;
    Q_EMIT statusChanged();
}

void FlagImage::_refresh() {
    if (!isComponentComplete()) return;
    // Drops the wait for an earlier key, so its late `prepared` signal cannot refresh the item.
    disconnect(_waiting);
    const FlagLook look = _look();
    const bool drawable = !look.pixels.isEmpty() && window();

    Status status = Status::none;
    QImage picture;
    QString key;
    if (loadable()) {
        const QString path = _folder.isLocalFile() ? _folder.toLocalFile() + _code + QStringLiteral(".png") : QString();
        if (path.isEmpty()) {
            status = Status::error;
        } else if (!drawable) {
            // The size decides the picture: the status waits for it.
            status = Status::loading;
        } else {
            FlagCache& cache = FlagCache::instance();
            key = FlagCache::key(path, look);
            switch (cache.request(key, path, look, _async)) {
                case FlagCache::State::ready:
                    cache.find(key, &picture);
                    status = Status::ready;
                    break;
                case FlagCache::State::failed:
                case FlagCache::State::unknown: status = Status::error; break;
                case FlagCache::State::pending:
                    status = Status::loading;
                    // `prepared` fires for every decode, so only this item's key triggers a
                    // refresh.
                    _waiting = connect(&cache, &FlagCache::prepared, this, [this, key](const QString& done) {
                        if (done == key) _refresh();
                    });
                    break;
            }
        }
    } else if (!_code.isEmpty()) {
        status = Status::error;
    }
    // The placeholder box covers loading and errors whenever a code is set and the item can draw.
    if (status != Status::ready && !_code.isEmpty() && drawable) {
        // The border is made transparent so the box's key does not vary with the border, which the
        // box never draws.
        const FlagLook boxLook{look.pixels, look.radius, Qt::transparent};
        const QString boxKey = QStringLiteral("box|") + FlagCache::key(_boxColor.name(QColor::HexArgb), boxLook);
        FlagCache& cache = FlagCache::instance();
        if (cache.find(boxKey, &picture) != FlagCache::State::ready) {
            picture = FlagCache::box(boxLook, _boxColor);
            cache.keep(boxKey, picture);
        }
    }
    _key = key;
    // Copies of one cached picture share a cache key, so a refresh that finds the same picture
    // uploads no new texture.
    if (picture.cacheKey() != _picture.cacheKey()) {
        _picture = picture;
        _pictureChanged = true;
        update();
    }
    _setStatus(status);
}

QSGNode* FlagImage::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    // With nothing to show the node is removed, so no old picture lingers.
    if (_picture.isNull() || width() <= 0 || height() <= 0) {
        delete old;
        return nullptr;
    }
    auto* node = static_cast<QSGImageNode*>(old);
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        // A new node has no texture yet, so it must get one even when the picture did not change.
        _pictureChanged = true;
    }
    if (_pictureChanged) {
        node->setTexture(window()->createTextureFromImage(_picture));
        _pictureChanged = false;
    }
    // The texture is in device pixels and the rect in item units, so at the window's ratio it maps
    // pixel for pixel; other sizes are filtered linearly.
    node->setRect(boundingRect());
    node->setSourceRect(QRectF(QPointF(0, 0), _picture.size()));
    return node;
}

}  // namespace vantrel::ui
