#pragma once
// A local image shown in a box with rounded corners, covering the box (for flags).
#include <QImage>
#include <QQmlEngine>
#include <QQuickPaintedItem>
#include <QUrl>

namespace vantrel::ui {

class RoundedImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    /// A file: URL; other schemes are not loaded.
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    /// "none" without a source, "ready" when loaded, "error" when the file cannot be read.
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)

public:
    explicit RoundedImage(QQuickItem* parent = nullptr);
    QUrl source() const { return _source; }
    void setSource(const QUrl& source);
    qreal radius() const { return _radius; }
    void setRadius(qreal radius);
    QString status() const { return _status; }
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void sourceChanged();
    void radiusChanged();
    void statusChanged();

private:
    QUrl _source;
    QImage _image;
    qreal _radius = 4;
    QString _status = QStringLiteral("none");
};

}  // namespace vantrel::ui
