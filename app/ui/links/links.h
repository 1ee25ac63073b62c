#pragma once
// Opening the service's web pages in the desktop's browser.
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QUrl>

class QQuickItem;

namespace vantrel::ui {

/// Asks the desktop's URL opener to open `url`; when it cannot, shows "Couldn't open {url}"
/// for 3 s in the message area nearest to `context` (if there is one). True when opened.
bool openExternal(QObject* context, const QString& url);

/// The message area (an item with a true `vtMessageHost` property) that serves `context`:
/// the nearest ancestor that is one or has one as a direct child.
QObject* messageHostFor(QObject* context);

/// `showPurchaseLinks`: the purchase entry points are shown.
inline constexpr bool showPurchaseLinks = true;

/// Links for views, and the pages of the service's web origin.
class Links : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool showPurchaseLinks READ purchaseLinks CONSTANT)
    Q_PROPERTY(QString origin READ origin NOTIFY originChanged)

public:
    static Links& instance();
    static Links* create(QQmlEngine*, QJSEngine*);

    bool purchaseLinks() const { return showPurchaseLinks; }
    QString origin() const { return _origin; }
    /// The service's web origin (build setting, overridable by the program's options).
    void setOrigin(const QString& origin);

    Q_INVOKABLE bool openExternal(QObject* context, const QString& url) { return ui::openExternal(context, url); }
    /// origin + path, e.g. page("/privacy-policy").
    Q_INVOKABLE QString page(const QString& path) const;

Q_SIGNALS:
    void originChanged();

private:
    Links();
    QString _origin;
};

}  // namespace vantrel::ui
