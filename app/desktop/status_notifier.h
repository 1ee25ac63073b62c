#pragma once
// The tray icon through the StatusNotifierItem protocol (the one the desktops' panels read)
// with its menu through com.canonical.dbusmenu, both exported with Qt D-Bus: no widget toolkit
// is needed for a tray icon.
#include "desktop/tray_menu.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>

namespace vantrel {
class AppController;
}

namespace vantrel::desktop {

/// One picture of an icon: width, height and ARGB32 pixels in network byte order.
struct SniPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
};
using SniPixmaps = QList<SniPixmap>;

/// The tool tip: icon name, pictures, title, text.
struct SniToolTip {
    QString iconName;
    SniPixmaps pixmaps;
    QString title;
    QString text;
};

/// A menu layout node: id, properties, children (on the bus each child is a variant).
struct MenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<MenuLayoutItem> children;
};

/// The properties of one menu item.
struct MenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using MenuItemPropertiesList = QList<MenuItemProperties>;

/// Property names removed from one menu item.
struct MenuItemRemovedKeys {
    int id = 0;
    QStringList names;
};
using MenuItemRemovedKeysList = QList<MenuItemRemovedKeys>;

/// One event of an EventGroup call.
struct MenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using MenuEventList = QList<MenuEvent>;

QDBusArgument& operator<<(QDBusArgument& arg, const SniPixmap& value);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniPixmap& value);
QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& value);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& value);
QDBusArgument& operator<<(QDBusArgument& arg, const MenuLayoutItem& value);
const QDBusArgument& operator>>(const QDBusArgument& arg, MenuLayoutItem& value);
QDBusArgument& operator<<(QDBusArgument& arg, const MenuItemProperties& value);
const QDBusArgument& operator>>(const QDBusArgument& arg, MenuItemProperties& value);
QDBusArgument& operator<<(QDBusArgument& arg, const MenuItemRemovedKeys& value);
const QDBusArgument& operator>>(const QDBusArgument& arg, MenuItemRemovedKeys& value);
QDBusArgument& operator<<(QDBusArgument& arg, const MenuEvent& value);
const QDBusArgument& operator>>(const QDBusArgument& arg, MenuEvent& value);

/// Registers the types above with Qt D-Bus (idempotent).
void registerTrayTypes();

class TrayIcon;

namespace detail {

/// org.kde.StatusNotifierItem at /StatusNotifierItem.
class StatusNotifierItemObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ empty)
    Q_PROPERTY(QString IconName READ empty)
    Q_PROPERTY(vantrel::desktop::SniPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(vantrel::desktop::SniPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(vantrel::desktop::SniPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(vantrel::desktop::SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    explicit StatusNotifierItemObject(TrayIcon& tray) : _tray(tray) {}
    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("vantrel"); }
    QString title() const { return QStringLiteral("Vantrel"); }
    QString status() const;
    int windowId() const { return 0; }
    QString empty() const { return {}; }
    SniPixmaps iconPixmap() const;
    SniPixmaps noPixmaps() const { return {}; }
    SniToolTip toolTip() const;
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(QStringLiteral("/MenuBar")); }

public Q_SLOTS:
    void ContextMenu(int x, int y);
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void Scroll(int delta, const QString& orientation);
    void ProvideXdgActivationToken(const QString& token);

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    TrayIcon& _tray;
};

/// com.canonical.dbusmenu at /MenuBar.
class DBusMenuObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    explicit DBusMenuObject(TrayIcon& tray) : _tray(tray) {}
    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }
    /// Bumped with every change of the items.
    uint revision() const { return _revision; }
    void changed();

public Q_SLOTS:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   vantrel::desktop::MenuLayoutItem& layout);
    vantrel::desktop::MenuItemPropertiesList GetGroupProperties(const QList<int>& ids,
                                                                const QStringList& propertyNames);
    QDBusVariant GetProperty(int id, const QString& name);
    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    QList<int> EventGroup(const vantrel::desktop::MenuEventList& events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

Q_SIGNALS:
    void ItemsPropertiesUpdated(const vantrel::desktop::MenuItemPropertiesList& updatedProps,
                                const vantrel::desktop::MenuItemRemovedKeysList& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    QVariantMap _properties(int id, const QStringList& names) const;
    bool _known(int id) const;

    TrayIcon& _tray;
    uint _revision = 1;
};

}  // namespace detail

/// The tray icon of a running instance. It registers with the StatusNotifierWatcher whenever
/// one is on the bus, and follows the controller: icon by connection state, menu with connect,
/// disconnect, new IP, the location and exit address, open and quit.
class TrayIcon : public QObject {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> open;
        std::function<void()> quit;
    };
    TrayIcon(AppController& controller, Actions actions, QDBusConnection bus, QObject* parent = nullptr);
    ~TrayIcon() override;

    /// Whether a panel shows the icon: a watcher took it and a tray host is registered there.
    bool shown() const { return _registered && _hostRegistered; }
    /// The bus name the item is exported under.
    const QString& serviceName() const { return _serviceName; }
    const TrayState& state() const { return _state; }
    /// The current menu, hidden items included.
    std::vector<TrayEntry> menu() const { return trayMenu(_state); }
    /// What choosing the item does.
    void trigger(TrayItem item);
    /// Opens the window (the icon's primary click).
    void open();
    /// Whether a StatusNotifierWatcher (a panel that shows tray icons) is on the bus.
    static bool watcherPresent(QDBusConnection bus);
    /// The icon's pictures for a state ("connected", ...).
    static SniPixmaps pixmapsFor(const QString& iconState);

Q_SIGNALS:
    void shownChanged();

private Q_SLOTS:
    void _hostRegisteredSignal();
    void _hostUnregisteredSignal();

private:
    void _refresh();
    void _registerWithWatcher();
    void _setShown(bool registered, bool host);

    QPointer<AppController> _controller;
    Actions _actions;
    QDBusConnection _bus;
    QString _serviceName;
    std::unique_ptr<detail::StatusNotifierItemObject> _item;
    std::unique_ptr<detail::DBusMenuObject> _menu;
    std::unique_ptr<QObject> _watcherWatch;
    TrayState _state;
    bool _registered = false;
    bool _hostRegistered = false;
    bool _exported = false;
};

}  // namespace vantrel::desktop

Q_DECLARE_METATYPE(vantrel::desktop::SniPixmap)
Q_DECLARE_METATYPE(vantrel::desktop::SniToolTip)
Q_DECLARE_METATYPE(vantrel::desktop::MenuLayoutItem)
Q_DECLARE_METATYPE(vantrel::desktop::MenuItemProperties)
Q_DECLARE_METATYPE(vantrel::desktop::MenuItemRemovedKeys)
Q_DECLARE_METATYPE(vantrel::desktop::MenuEvent)
