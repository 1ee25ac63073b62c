/*
 * Shows the program in the desktop tray through the StatusNotifierItem and dbusmenu D-Bus
 * interfaces. TrayIcon exports two objects, the item and its flat menu, under a per-process
 * service name and registers that name with the StatusNotifierWatcher. It tracks both whether the
 * registration succeeded and whether a tray host exists. Controller and language changes re-read
 * the tray state and emit only the item signals whose visible result changed, while the menu is
 * always announced as changed. Menu clicks come back through Event into TrayIcon::trigger, and
 * icon images are drawn from the SVG glyph once per icon state and then cached.
 */
#include "desktop/status_notifier.h"

#include "i18n/i18n.h"
#include "platform/app_dirs.h"
#include "platform/logging.h"
#include "state/app_controller.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

#include <unistd.h>

namespace vantrel::desktop {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
// Object paths under which _item and _menu are registered on the bus.
const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString menuPath = QStringLiteral("/MenuBar");

/// dbusmenu labels mark a mnemonic with "_"; a literal one is written twice.
QString menuLabel(const QString& text) {
    // Example: "a_b" becomes "a__b", so it shows as written instead of marking b as a mnemonic.
    QString label = text;
    return label.replace(QLatin1Char('_'), QStringLiteral("__"));
}

QVariantMap propertiesOf(const TrayEntry& entry) {
    QVariantMap p;
    // A separator carries a type and no label. Every entry carries enabled and visible.
    if (entry.separator) {
        p.insert(QStringLiteral("type"), QStringLiteral("separator"));
    } else {
        p.insert(QStringLiteral("label"), menuLabel(entry.label));
    }
    p.insert(QStringLiteral("enabled"), entry.enabled);
    p.insert(QStringLiteral("visible"), entry.visible);
    return p;
}

// The root item, id 0, declares that its children form a submenu.
QVariantMap rootProperties() { return {{QStringLiteral("children-display"), QStringLiteral("submenu")}}; }

QVariantMap only(const QVariantMap& all, const QStringList& names) {
    // An empty list of names means every property. Otherwise only the requested names that exist
    // are kept; for example, {"label", "icon-name"} on a separator yields an empty map.
    if (names.isEmpty()) return all;
    QVariantMap picked;
    for (const QString& name : names)
        if (all.contains(name)) picked.insert(name, all.value(name));
    return picked;
}

}  // namespace

// ---- marshalling ----------------------------------------------------------------------------

QDBusArgument& operator<<(QDBusArgument& arg, const SniPixmap& value) {
    // The order in which fields are written and read is the wire layout, so each writer and its
    // reader must list the fields alike.
    arg.beginStructure();
    arg << value.width << value.height << value.argb;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, SniPixmap& value) {
    arg.beginStructure();
    arg >> value.width >> value.height >> value.argb;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& value) {
    arg.beginStructure();
    arg << value.iconName << value.pixmaps << value.title << value.text;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& value) {
    arg.beginStructure();
    arg >> value.iconName >> value.pixmaps >> value.title >> value.text;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const MenuLayoutItem& value) {
    arg.beginStructure();
    arg << value.id << value.properties;
    arg.beginArray(qMetaTypeId<QDBusVariant>());
    // Each child goes out as a variant wrapping a full MenuLayoutItem, so this operator recurses
    // through the tree.
    for (const MenuLayoutItem& child : value.children) arg << QDBusVariant(QVariant::fromValue(child));
    arg.endArray();
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, MenuLayoutItem& value) {
    arg.beginStructure();
    arg >> value.id >> value.properties;
    value.children.clear();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        MenuLayoutItem item;
        // A child read from the wire arrives as a QDBusArgument still to be demarshalled. One
        // built in this process already holds a MenuLayoutItem.
        if (child.variant().canConvert<QDBusArgument>()) child.variant().value<QDBusArgument>() >> item;
        else item = child.variant().value<MenuLayoutItem>();
        value.children.append(item);
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const MenuItemProperties& value) {
    arg.beginStructure();
    arg << value.id << value.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, MenuItemProperties& value) {
    arg.beginStructure();
    arg >> value.id >> value.properties;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const MenuItemRemovedKeys& value) {
    arg.beginStructure();
    arg << value.id << value.names;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, MenuItemRemovedKeys& value) {
    arg.beginStructure();
    arg >> value.id >> value.names;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const MenuEvent& value) {
    arg.beginStructure();
    arg << value.id << value.eventId << value.data << value.timestamp;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, MenuEvent& value) {
    arg.beginStructure();
    arg >> value.id >> value.eventId >> value.data >> value.timestamp;
    arg.endStructure();
    return arg;
}

void registerTrayTypes() {
    // The static initialiser runs once per process, however many icons are made. TrayIcon calls
    // this before exporting anything, so the custom types can be marshalled.
    static const bool done = [] {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmaps>();
        qDBusRegisterMetaType<SniToolTip>();
        qDBusRegisterMetaType<MenuLayoutItem>();
        qDBusRegisterMetaType<MenuItemProperties>();
        qDBusRegisterMetaType<MenuItemPropertiesList>();
        qDBusRegisterMetaType<MenuItemRemovedKeys>();
        qDBusRegisterMetaType<MenuItemRemovedKeysList>();
        qDBusRegisterMetaType<MenuEvent>();
        qDBusRegisterMetaType<MenuEventList>();
        return true;
    }();
    (void)done;
}

// ---- the item ---------------------------------------------------------------------------------

namespace detail {

QString StatusNotifierItemObject::status() const {
    // Only the error icon state asks for attention; every other state reports Active.
    return trayIconState(_tray.state()) == QLatin1String("error") ? QStringLiteral("NeedsAttention")
                                                                  : QStringLiteral("Active");
}

SniPixmaps StatusNotifierItemObject::iconPixmap() const { return TrayIcon::pixmapsFor(trayIconState(_tray.state())); }

SniToolTip StatusNotifierItemObject::toolTip() const {
    // The tooltip has no icon name and no pixmaps, only a fixed title and a text taken from the
    // current state.
    return {QString(), {}, QStringLiteral("Vantrel"), trayToolTip(_tray.state())};
}

// Context-menu and scroll requests are ignored.
void StatusNotifierItemObject::ContextMenu(int, int) {}
// Primary and secondary activation both open the window through the open action.
void StatusNotifierItemObject::Activate(int, int) { _tray.open(); }
void StatusNotifierItemObject::SecondaryActivate(int, int) { _tray.open(); }
void StatusNotifierItemObject::Scroll(int, const QString&) {}
void StatusNotifierItemObject::ProvideXdgActivationToken(const QString& token) {
    // Wayland lets the window take the focus only with the token of the click.
    qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
}

// ---- the menu ---------------------------------------------------------------------------------

void DBusMenuObject::changed() {
    // Each change gets a new revision. LayoutUpdated with parent 0 tells hosts to reload the whole
    // menu.
    ++_revision;
    Q_EMIT LayoutUpdated(_revision, 0);
}

bool DBusMenuObject::_known(int id) const {
    // Id 0 is the root. Any other id is known only while an entry with that id is in the menu.
    if (id == 0) return true;
    for (const TrayEntry& entry : _tray.menu())
        if (static_cast<int>(entry.id) == id) return true;
    return false;
}

QVariantMap DBusMenuObject::_properties(int id, const QStringList& names) const {
    if (id == 0) return only(rootProperties(), names);
    for (const TrayEntry& entry : _tray.menu())
        if (static_cast<int>(entry.id) == id) return only(propertiesOf(entry), names);
    // An unknown id gives an empty map rather than an error.
    return {};
}

uint DBusMenuObject::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                               MenuLayoutItem& layout) {
    // An unknown parentId still gets a layout, with no properties and no children.
    layout = {parentId, _properties(parentId, propertyNames), {}};
    // The menu is flat: only the root has children.
    if (parentId == 0 && recursionDepth != 0)
        for (const TrayEntry& entry : _tray.menu())
            layout.children.append({static_cast<int>(entry.id), only(propertiesOf(entry), propertyNames), {}});
    // The returned revision lets a host match the layout against the one announced by
    // LayoutUpdated.
    return _revision;
}

MenuItemPropertiesList DBusMenuObject::GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames) {
    MenuItemPropertiesList result;
    // An empty id list means every entry; the root is not added in that case.
    QList<int> wanted = ids;
    if (wanted.isEmpty())
        for (const TrayEntry& entry : _tray.menu()) wanted << static_cast<int>(entry.id);
    for (int id : wanted)
        if (_known(id)) result.append({id, _properties(id, propertyNames)});
    return result;
}

QDBusVariant DBusMenuObject::GetProperty(int id, const QString& name) {
    // An unknown id or name yields an invalid variant inside the QDBusVariant.
    return QDBusVariant(_properties(id, {name}).value(name));
}

void DBusMenuObject::Event(int id, const QString& eventId, const QDBusVariant&, uint) {
    // Only clicks act, and never on the root or unknown ids. The id is cast straight to TrayItem,
    // so menu entries must use TrayItem values as their ids.
    if (eventId == QLatin1String("clicked") && id != 0 && _known(id)) _tray.trigger(static_cast<TrayItem>(id));
}

QList<int> DBusMenuObject::EventGroup(const MenuEventList& events) {
    QList<int> errors;
    for (const MenuEvent& event : events) {
        // Unknown ids are returned as errors. The others are handled exactly as single Event
        // calls.
        if (!_known(event.id)) {
            errors << event.id;
            continue;
        }
        Event(event.id, event.eventId, event.data, event.timestamp);
    }
    return errors;
}

// Returning false tells the host that the menu needs no update before it is shown.
bool DBusMenuObject::AboutToShow(int) { return false; }

QList<int> DBusMenuObject::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    for (int id : ids)
        if (!_known(id)) idErrors << id;
    // No id ever needs an update; only unknown ids are reported, through idErrors.
    return {};
}

}  // namespace detail

// ---- the icon ---------------------------------------------------------------------------------

TrayIcon::TrayIcon(AppController& controller, Actions actions, QDBusConnection bus, QObject* parent)
    : QObject(parent), _controller(&controller), _actions(std::move(actions)), _bus(std::move(bus)) {
    // Registered before any object is exported, so properties and replies can be marshalled from
    // the first call.
    registerTrayTypes();
    _state = trayStateOf(controller);
    _item = std::make_unique<detail::StatusNotifierItemObject>(*this);
    _menu = std::make_unique<detail::DBusMenuObject>(*this);
    // These connections are made even without a bus, so the state and the menu stay current.
    connect(&controller, &AppController::changed, this, &TrayIcon::_refresh);
    connect(&I18n::instance(), &I18n::codeChanged, this, &TrayIcon::_refresh);
    if (!_bus.isConnected()) return;

    static int count = 0;
    // The pid plus a process-wide counter makes the name unique. For example, the second icon made
    // in process 4242 is org.kde.StatusNotifierItem-4242-2.
    _serviceName = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(::getpid()).arg(++count);
    const auto contents =
        QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals;
    // If any export fails, _exported stays false, no watcher is followed and the destructor does
    // nothing.
    if (!_bus.registerObject(itemPath, _item.get(), contents) ||
        !_bus.registerObject(menuPath, _menu.get(), contents) || !_bus.registerService(_serviceName)) {
        qCWarning(lcDesktop) << "the tray icon could not be exported:" << _bus.lastError().message();
        return;
    }
    _exported = true;

    auto* watch = new QDBusServiceWatcher(
        watcherService, _bus, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration);
    _watcherWatch.reset(watch);
    connect(watch, &QDBusServiceWatcher::serviceRegistered, this, &TrayIcon::_registerWithWatcher);
    // When the watcher leaves, the icon counts as neither registered nor hosted.
    connect(watch, &QDBusServiceWatcher::serviceUnregistered, this, [this] { _setShown(false, false); });
    _bus.connect(watcherService, watcherPath, watcherService, QStringLiteral("StatusNotifierHostRegistered"), this,
                 SLOT(_hostRegisteredSignal()));
    _bus.connect(watcherService, watcherPath, watcherService, QStringLiteral("StatusNotifierHostUnregistered"), this,
                 SLOT(_hostUnregisteredSignal()));
    // The watcher may already be on the bus, and then no registration event will arrive for it.
    if (_bus.interface()->isServiceRegistered(watcherService)) _registerWithWatcher();
}

TrayIcon::~TrayIcon() {
    if (!_exported) return;
    _bus.unregisterService(_serviceName);
    _bus.unregisterObject(itemPath);
    _bus.unregisterObject(menuPath);
}

bool TrayIcon::watcherPresent(QDBusConnection bus) {
    return bus.isConnected() && bus.interface()->isServiceRegistered(watcherService).value();
}

void TrayIcon::_registerWithWatcher() {
    // Both calls are answered later: the watcher may live in this very process (as in tests),
    // where a blocking call would wait for itself.
    auto registering = QDBusMessage::createMethodCall(watcherService, watcherPath, watcherService,
                                                      QStringLiteral("RegisterStatusNotifierItem"));
    registering << _serviceName;
    auto* registered = new QDBusPendingCallWatcher(_bus.asyncCall(registering), this);
    connect(registered, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (w->isError()) {
            qCWarning(lcDesktop) << "the tray did not take the icon:" << w->error().message();
            // A refused registration hides the icon but keeps what is known about the host.
            _setShown(false, _hostRegistered);
            return;
        }
        auto asking = QDBusMessage::createMethodCall(
            watcherService, watcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        asking << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
        auto* host = new QDBusPendingCallWatcher(_bus.asyncCall(asking), this);
        connect(host, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* h) {
            h->deleteLater();
            QDBusPendingReply<QDBusVariant> reply = *h;
            // The icon counts as shown only when the watcher reports a host. An error in this
            // reply counts as no host.
            _setShown(true, !reply.isError() && reply.value().variant().toBool());
        });
    });
}

// A new host leaves the registration flag as it was.
void TrayIcon::_hostRegisteredSignal() { _setShown(_registered, true); }

void TrayIcon::_hostUnregisteredSignal() {
    // The watcher does not say whether another host remains: ask again.
    if (_registered) _registerWithWatcher();
}

void TrayIcon::_setShown(bool registered, bool host) {
    const bool before = shown();
    // Both flags are set first, and shownChanged is emitted only if shown() changed as a result,
    // so repeated calls with the same values stay silent.
    _registered = registered;
    _hostRegistered = host;
    if (before != shown()) Q_EMIT shownChanged();
}

void TrayIcon::_refresh() {
    if (!_controller) return;
    const TrayState before = _state;
    _state = trayStateOf(*_controller);
    // States are compared through trayIconState, so a state change that keeps the same icon emits
    // neither NewIcon nor NewStatus.
    const bool iconChanged = trayIconState(before) != trayIconState(_state);
    if (iconChanged) {
        Q_EMIT _item->NewIcon();
        Q_EMIT _item->NewStatus(_item->status());
    }
    // The tooltip text is compared separately, because it can change while the icon stays the
    // same.
    if (trayToolTip(before) != trayToolTip(_state)) Q_EMIT _item->NewToolTip();
    // Labels follow the language too, so the menu is always announced as changed.
    _menu->changed();
}

void TrayIcon::trigger(TrayItem item) {
    if (!_controller) return;
    switch (item) {
        // Connect, disconnect and new IP go to the controller's Later calls. Open and quit use the
        // actions given at construction, either of which may be empty.
        case TrayItem::connect: _controller->connectLater(); break;
        case TrayItem::disconnect: _controller->disconnectLater(); break;
        case TrayItem::newIp: _controller->newIpLater(); break;
        case TrayItem::open: open(); break;
        case TrayItem::quit:
            if (_actions.quit) _actions.quit();
            break;
        default: break;
    }
}

void TrayIcon::open() {
    if (_actions.open) _actions.open();
}

SniPixmaps TrayIcon::pixmapsFor(const QString& iconState) {
    // One entry per icon state, built on the first request. Later calls return a copy of the
    // cached list.
    static std::map<QString, SniPixmaps> cache;
    if (auto it = cache.find(iconState); it != cache.end()) return it->second;
    QSvgRenderer glyph(assetPath(QStringLiteral("brand/vantrel-glyph.svg")));
    QColor dot;
    // Each of the three named states gets its own dot colour. Any other state leaves dot invalid,
    // which draws the faded glyph with no dot.
    if (iconState == QLatin1String("connected")) dot = QColor(0x22, 0xC5, 0x5E);
    else if (iconState == QLatin1String("connecting")) dot = QColor(0xF5, 0x9E, 0x0B);
    else if (iconState == QLatin1String("error")) dot = QColor(0xEF, 0x44, 0x44);
    SniPixmaps pixmaps;
    // The icon is drawn at four square sizes.
    for (int size : {16, 22, 32, 48}) {
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            // Disconnected: the glyph faded, so that the state reads at a glance.
            if (!dot.isValid()) painter.setOpacity(0.55);
            glyph.render(&painter, QRectF(0, 0, size, size));
            painter.setOpacity(1.0);
            if (dot.isValid()) {
                // The dot's radius is a fifth of the size, and its edge sits half a pixel in from
                // the corner. At size 32 the radius is 6.4, the centre is at (25.1, 25.1) and the
                // white outline is 2 wide. At size 16 the outline is at its minimum width of 1.
                const qreal r = size * 0.2;
                painter.setPen(QPen(Qt::white, qMax<qreal>(1.0, size / 16.0)));
                painter.setBrush(dot);
                painter.drawEllipse(QPointF(size - r - 0.5, size - r - 0.5), r, r);
            }
        }
        // The painter's scope has ended, so the drawing is complete before the pixels are read. A
        // 48-pixel image needs 48 × 48 × 4 = 9216 bytes.
        QByteArray argb(size * size * 4, Qt::Uninitialized);
        auto* out = reinterpret_cast<quint32*>(argb.data());
        for (int y = 0; y < size; ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            // Format_ARGB32 holds each pixel as a native 0xAARRGGBB word. qToBigEndian stores it
            // as the bytes A, R, G, B in network order, whatever the host's byte order.
            for (int x = 0; x < size; ++x) *out++ = qToBigEndian(line[x]);
        }
        pixmaps.append({size, size, argb});
    }
    cache[iconState] = pixmaps;
    return pixmaps;
}

}  // namespace vantrel::desktop
