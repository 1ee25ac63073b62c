#pragma once
// Country flags drawn from pictures prepared once per file, box size and look: decoded, cropped
// to cover the box, scaled to device pixels, rounded and outlined off the GUI thread when
// asked to, and shared by every flag of that size. A long list of countries thus decodes each
// flag once instead of once per row, and a row reused for another country only looks its
// picture up.
#include <QCache>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QQuickItem>
#include <QSet>
#include <QSize>
#include <QThreadPool>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace vantrel::ui {

/// How one flag picture looks on screen.
struct FlagLook {
    QSize pixels;      // device pixels of the box
    qreal radius = 0;  // corner radius, device pixels
    QColor border;     // 1-device-pixel outline inside the box; transparent for none
};

/// The prepared flag pictures of the process, keyed by file and look. Lives as long as the
/// process: preparations still running at exit post to it.
class FlagCache : public QObject {
    Q_OBJECT

public:
    static FlagCache& instance();

    static QString key(const QString& path, const FlagLook& look);
    /// The file decoded, cropped around its centre to cover the box, scaled, rounded and
    /// outlined; null when the file cannot be read.
    static QImage prepare(const QString& path, const FlagLook& look);
    /// A plain rounded box in `fill`, for a flag that cannot be shown (or not yet).
    static QImage box(const FlagLook& look, const QColor& fill);

    enum class State { unknown, pending, ready, failed };
    /// The picture under `key` when ready.
    State find(const QString& key, QImage* picture);
    /// Prepares the picture now (and keeps it) or in the background; `prepared` tells when a
    /// background preparation has ended either way.
    State request(const QString& key, const QString& path, const FlagLook& look, bool inBackground);

    /// Keeps a picture made elsewhere (the boxes).
    void keep(const QString& key, const QImage& picture);

    /// Pictures decoded from files so far (for benchmarks and tests: shared pictures are not
    /// decoded again).
    int decodes() const { return _decodes; }

Q_SIGNALS:
    void prepared(const QString& key);

private:
    FlagCache();
    void _store(const QString& key, const QString& path, const QImage& picture);

    QCache<QString, QImage> _pictures;
    QSet<QString> _failedFiles;
    QSet<QString> _pending;
    QThreadPool _pool;
    int _decodes = 0;
};

/// A flag from `folder`/<code>.png in a box with rounded corners, or a plain rounded box in
/// `boxColor` while it is not (yet) available. Draws nothing without a code.
class FlagImage : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(QUrl folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY lookChanged)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor NOTIFY lookChanged)
    Q_PROPERTY(QColor boxColor READ boxColor WRITE setBoxColor NOTIFY lookChanged)
    /// Prepares a picture not yet shared in the background, showing the box meanwhile.
    Q_PROPERTY(bool asynchronous READ asynchronous WRITE setAsynchronous NOTIFY asynchronousChanged)
    /// The code names a file inside the folder (letters, digits, "-" and "_").
    Q_PROPERTY(bool loadable READ loadable NOTIFY codeChanged)
    /// "none" (no loadable code), "loading", "ready" or "error".
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)

public:
    explicit FlagImage(QQuickItem* parent = nullptr);

    QString code() const { return _code; }
    void setCode(const QString& code);
    QUrl folder() const { return _folder; }
    void setFolder(const QUrl& folder);
    qreal radius() const { return _radius; }
    void setRadius(qreal radius);
    QColor borderColor() const { return _border; }
    void setBorderColor(const QColor& color);
    QColor boxColor() const { return _boxColor; }
    void setBoxColor(const QColor& color);
    bool asynchronous() const { return _async; }
    void setAsynchronous(bool async);
    bool loadable() const;
    QString status() const;

Q_SIGNALS:
    void codeChanged();
    void folderChanged();
    void lookChanged();
    void asynchronousChanged();
    void statusChanged();

protected:
    void componentComplete() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;

private:
    enum class Status { none, loading, ready, error };
    void _refresh();
    void _setStatus(Status status);
    FlagLook _look() const;

    QString _code;
    QUrl _folder;
    qreal _radius = 4;
    QColor _border = Qt::transparent;
    QColor _boxColor = Qt::transparent;
    bool _async = false;
    Status _status = Status::none;
    QString _key;
    QImage _picture;  // what is drawn: the flag or the box
    bool _pictureChanged = false;
    QMetaObject::Connection _waiting;
};

}  // namespace vantrel::ui
