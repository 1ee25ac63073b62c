/*
 * Opens URLs with the desktop's URL opener and, when that fails, reports it in the nearest message
 * area. It also holds the process-wide `Links` singleton for QML, which keeps the service origin
 * without trailing slashes and prefixes it to page paths. `messageHostFor` climbs the item's
 * parent chain, testing each item and then its direct children for a true `vtMessageHost`
 * property. Only if none qualifies does it check the children of the window's content item.
 */
#include "ui/links/links.h"

#include "i18n/i18n.h"

#include <QDesktopServices>
#include <QQuickItem>
#include <QQuickWindow>
#include <vantrel/build_config.h>

namespace vantrel::ui {

namespace {
constexpr int messageMillis = 3000;

bool isHost(QObject* o) { return o && o->property("vtMessageHost").toBool(); }

QObject* hostAmongChildren(QQuickItem* item) {
    for (QQuickItem* child : item->childItems())
        if (isHost(child)) return child;
    return nullptr;
}
}  // namespace

// Returns null when the context is not a QQuickItem. At each level the item itself is tested
// before its children, so the nearest host wins.
QObject* messageHostFor(QObject* context) {
    auto* item = qobject_cast<QQuickItem*>(context);
    if (!item) return nullptr;
    for (QQuickItem* at = item; at; at = at->parentItem()) {
        if (isHost(at)) return at;
        if (QObject* host = hostAmongChildren(at)) return host;
    }
    // Reached only when no ancestor, and no direct child of one, is a host.
    if (QQuickWindow* window = item->window())
        if (QObject* host = hostAmongChildren(window->contentItem())) return host;
    return nullptr;
}

bool openExternal(QObject* context, const QString& url) {
    // Look up the message area first: the context may be gone once the opener returns.
    QPointer<QObject> host = messageHostFor(context);
    const QUrl parsed(url);
    // The opener is never called for an invalid or empty URL, and both count as not opened.
    const bool opened = parsed.isValid() && !parsed.isEmpty() && QDesktopServices::openUrl(parsed);
    if (!opened && host) {
        // Any message already showing is hidden before the new one is shown for `messageMillis`.
        QMetaObject::invokeMethod(host, "hideMessage");
        QMetaObject::invokeMethod(
            host, "showMessage",
            Q_ARG(QVariant, trf(QStringLiteral("Couldn't open {url}"), {{QStringLiteral("url"), url}})),
            Q_ARG(QVariant, messageMillis));
    }
    return opened;
}

Links::Links() : _origin(QString::fromUtf8(vantrel::build::serviceOrigin)) {}

Links& Links::instance() {
    // Allocated once and never deleted, so it outlives every QML engine; `create` marks it
    // C++-owned so no JS engine deletes it.
    static auto* links = new Links;
    return *links;
}

Links* Links::create(QQmlEngine*, QJSEngine*) {
    QJSEngine::setObjectOwnership(&instance(), QJSEngine::CppOwnership);
    return &instance();
}

void Links::setOrigin(const QString& origin) {
    QString o = origin;
    while (o.endsWith(QLatin1Char('/'))) o.chop(1);
    if (o == _origin) return;
    _origin = o;
    Q_EMIT originChanged();
}

QString Links::page(const QString& path) const { return _origin + path; }

}  // namespace vantrel::ui
