/*
 * Loads a local file synchronously whenever the source changes, then paints it cropped to fill the
 * item and clipped to rounded corners.
 */
#include "ui/components/rounded_image.h"

#include <QPainter>
#include <QPainterPath>

namespace vantrel::ui {

RoundedImage::RoundedImage(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void RoundedImage::setSource(const QUrl& source) {
    if (source == _source) return;
    _source = source;
    // Flags are small local files: reading them here keeps the status exact for the view.
    _image = source.isLocalFile() ? QImage(source.toLocalFile()) : QImage();
    // A non-empty URL that is not a local file reads as "error", because no image is loaded for
    // it.
    const QString status = source.isEmpty()  ? QStringLiteral("none")
                           : _image.isNull() ? QStringLiteral("error")
                                             : QStringLiteral("ready");
    update();
    Q_EMIT sourceChanged();
    // sourceChanged fires on every new source, statusChanged only when the text differs; switching
    // between two readable flags stays "ready" and emits no status change.
    if (status != _status) {
        _status = status;
        Q_EMIT statusChanged();
    }
}

void RoundedImage::setRadius(qreal radius) {
    if (qFuzzyCompare(radius, _radius)) return;
    _radius = radius;
    update();
    Q_EMIT radiusChanged();
}

void RoundedImage::paint(QPainter* painter) {
    if (_image.isNull() || width() <= 0 || height() <= 0) return;
    const QRectF box(0, 0, width(), height());
    // Cover the box: crop the image's longer side around its centre.
    QRectF from = _image.rect();
    const qreal boxAspect = box.width() / box.height();
    // A 300×200 image in a 100×100 box has aspect 1.5 > 1, so w = 200 and the source is x 50…250
    // at full height; a taller image is cropped top and bottom instead.
    if (from.width() / from.height() > boxAspect) {
        const qreal w = from.height() * boxAspect;
        from = QRectF(from.center().x() - w / 2, 0, w, from.height());
    } else {
        const qreal h = from.width() / boxAspect;
        from = QRectF(0, from.center().y() - h / 2, from.width(), h);
    }
    QPainterPath clip;
    clip.addRoundedRect(box, _radius, _radius);
    painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter->setClipPath(clip);
    painter->drawImage(box, _image, from);
}

}  // namespace vantrel::ui
