// The tray icon as a panel sees it: a small StatusNotifierWatcher on the session bus takes the
// icon, and a panel's connection reads its properties and menu and clicks its items, while the
// application root (offscreen window, real controller) runs against the simulated service.
// Runs inside its own session bus with an unlocked keyring (tests/support/with-keyring).
#include "await.h"
#include "sim_process.h"
#include "wait_until.h"

#include "data/api.h"
#include "desktop/hosts.h"
#include "desktop/status_notifier.h"
#include "state/app_controller.h"
#include "vantrel_app.h"

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// The application root loads its QML from these plugins, and each import links a plugin's
// registration into this test binary.
Q_IMPORT_QML_PLUGIN(Vantrel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_I18nPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_LinksPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_UpdatePlugin)

using namespace vantrel;
using namespace vantrel::desktop;
using namespace std::chrono_literals;
using vantrel::test::await;

// Lets gtest print a mismatched QString as quoted text rather than as raw object bytes.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

/// The panel side of the protocol: the watcher that icons register with.
class Watcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    // Always reports a host, whether or not RegisterStatusNotifierHost was called.
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return registered; }
    // Service names in the order they registered, duplicates kept, so the check after startWatcher
    // proves exactly one registration.
    QStringList registered;

public Q_SLOTS:
    // Only records the caller's name; StatusNotifierItemRegistered is never emitted, so the test
    // reads `registered` directly.
    void RegisterStatusNotifierItem(const QString& service) { registered << service; }
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    // Declared so that ExportAllSignals lists them on the exported interface; nothing here emits
    // them.
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();
};

/// Counts the change signals that a panel follows.
class Changes : public QObject {
    Q_OBJECT

public:
    // Number of LayoutUpdated signals received on the menu object.
    int layouts = 0;
    // Number of NewIcon signals received on the item object.
    int icons = 0;

public Q_SLOTS:
    // The revision and parent id are ignored; only the count is checked.
    void layoutUpdated(uint, int) { ++layouts; }
    void newIcon() { ++icons; }
};

namespace {

// Membership id passed to selectMembership; the simulated service has to offer it.
constexpr const char* plan = "res_full_7c21";

using vantrel::test::waitUntil;

// Runs `gsettings get` and returns its trimmed output, e.g. "'manual'" with the quotes gsettings
// prints around strings; if the process fails or outlasts 10 s the result is empty and the
// comparison fails.
QString gsettings(const QString& schema, const QString& key) {
    QProcess p;
    p.start("gsettings", {"get", schema, key});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

/// One visible menu item as a panel shows it.
struct Shown {
    QString label;
    bool enabled;
    // Defaulted equality compares label and enabled, so whole menus compare with one EXPECT_EQ.
    bool operator==(const Shown&) const = default;
};

// Prints "{label}" or "{label, disabled}" in failure messages.
void PrintTo(const Shown& item, std::ostream* out) {
    *out << '{' << item.label.toStdString() << (item.enabled ? "" : ", disabled") << '}';
}

class TrayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Set before any gsettings process starts; children inherit it, so proxy changes go to a
        // keyfile rather than the desktop's settings store.
        qputenv("GSETTINGS_BACKEND", "keyfile");
        registerTrayTypes();
        // One simulated service process for the whole suite, deleted in TearDownTestSuite.
        sim = new vantrel::test::SimProcess();
    }
    static void TearDownTestSuite() {
        delete sim;
        sim = nullptr;
    }

    void SetUp() override {
        // A named connection of its own, so the panel's calls reach the item from a different bus
        // client than the application's default connection.
        panel.emplace(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "panel"));
        ASSERT_TRUE(panel->isConnected());
    }
    void TearDown() override {
        stopWatcher();
        panel.reset();
        // The optional is reset first so no copy of the connection remains when it is dropped by
        // name.
        QDBusConnection::disconnectFromBus("panel");
    }

    // Points the application at the simulated service's API, its IP information URL and its CA
    // file.
    static AppOptions options() {
        AppOptions o = AppOptions::defaults();
        o.serviceOrigin = QString::fromStdString(sim->api());
        o.ipInfoUrl = QString::fromStdString(sim->ipInfo());
        o.caFiles = {QString::fromStdString(sim->caPath())};
        return o;
    }

    /// The watcher on a connection of its own, as a panel process would have it.
    void startWatcher() {
        watcherBus.emplace(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "watcher"));
        watcherBus->registerObject(
            "/StatusNotifierWatcher", &watcher,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSignals);
        // Owning this well-known name is what the icon watches for; the assertion fails if another
        // client already holds it.
        ASSERT_TRUE(watcherBus->registerService("org.kde.StatusNotifierWatcher"));
    }
    // A no-op when startWatcher never ran; the name is released before the connection closes, so
    // the icon sees the watcher leave.
    void stopWatcher() {
        if (!watcherBus) return;
        watcherBus->unregisterService("org.kde.StatusNotifierWatcher");
        watcherBus->unregisterObject("/StatusNotifierWatcher");
        watcherBus.reset();
        QDBusConnection::disconnectFromBus("watcher");
    }

    QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                      const QVariantList& args = {}) {
        auto message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(args);
        // The item lives in this process: the reply needs the event loop to turn.
        const QDBusMessage reply = panel->call(message, QDBus::BlockWithGui, 10000);
        // A failed call is recorded here but its reply is still returned, so callers then read
        // empty arguments.
        EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage)
            << method.toStdString() << ": " << reply.errorMessage().toStdString();
        return reply;
    }

    QVariant itemProperty(const TrayIcon& tray, const QString& name) {
        const QDBusMessage reply = call(tray.serviceName(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                                        "Get", {"org.kde.StatusNotifierItem", name});
        // The Get reply's first argument is a QDBusVariant, unwrapped once more to the property
        // value.
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    /// The visible items of the menu that the item's Menu property names.
    std::vector<Shown> menu(const TrayIcon& tray) {
        // GetLayout(parent 0, depth -1 for the whole tree, no property filter) answers (revision,
        // layout), so the layout is argument 1.
        const QString path = qdbus_cast<QDBusObjectPath>(itemProperty(tray, "Menu")).path();
        const QDBusMessage reply =
            call(tray.serviceName(), path, "com.canonical.dbusmenu", "GetLayout", {0, -1, QStringList()});
        MenuLayoutItem root;
        reply.arguments().value(1).value<QDBusArgument>() >> root;
        std::vector<Shown> shown;
        for (const MenuLayoutItem& item : root.children) {
            // An item without "visible" or "enabled" counts as visible and enabled; separators are
            // shown as a dash.
            if (!item.properties.value("visible", true).toBool()) continue;
            const QString label = item.properties.value("type").toString() == "separator"
                                      ? "—"
                                      : item.properties.value("label").toString();
            shown.push_back({label, item.properties.value("enabled", true).toBool()});
        }
        return shown;
    }

    void click(const TrayIcon& tray, TrayItem item) {
        // A dbusmenu Event: the item id, "clicked", empty data and timestamp 0, sent to the same
        // /MenuBar path the LayoutUpdated subscription uses.
        call(tray.serviceName(), "/MenuBar", "com.canonical.dbusmenu", "Event",
             {static_cast<int>(item), "clicked", QVariant::fromValue(QDBusVariant(QString())), 0u});
    }

    static inline vantrel::test::SimProcess* sim = nullptr;
    std::optional<QDBusConnection> panel;
    std::optional<QDBusConnection> watcherBus;
    // Registered on watcherBus by startWatcher; TearDown unregisters it before the fixture's
    // members are destroyed.
    Watcher watcher;
};

TEST_F(TrayTest, APanelSeesTheIconAndAMenuThatFollowsTheConnection) {
    VantrelApp root(options());
    AppController& c = *root.controller();
    int opened = 0;
    int quits = 0;
    // The two callbacks count "open" and "quit" requests instead of acting on them; the icon uses
    // the application's default session bus.
    TrayIcon tray(c, {[&] { ++opened; }, [&] { ++quits; }}, QDBusConnection::sessionBus());
    EXPECT_FALSE(tray.shown()) << "shown without any panel";

    // The panel starts after the program: the icon registers when the watcher appears.
    startWatcher();
    // The icon registers only once the watcher's name appears.
    ASSERT_TRUE(waitUntil([&] { return tray.shown(); }));
    EXPECT_EQ(watcher.registered, QStringList{tray.serviceName()});
    EXPECT_EQ(itemProperty(tray, "Id").toString(), "vantrel");
    EXPECT_EQ(itemProperty(tray, "Category").toString(), "ApplicationStatus");

    Changes changes;
    panel->connect(tray.serviceName(), "/MenuBar", "com.canonical.dbusmenu", "LayoutUpdated", &changes,
                   SLOT(layoutUpdated(uint, int)));
    panel->connect(tray.serviceName(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "NewIcon", &changes,
                   SLOT(newIcon()));

    // The menu is read only after boot, so it shows the signed-out state rather than a state
    // before boot.
    await(c.booted());
    using V = std::vector<Shown>;
    const Shown sep{"—", true};
    EXPECT_EQ(menu(tray), (V{{"Not signed in", false}, sep, {"Open Vantrel", true}, {"Quit Vantrel", true}}));

    // Signs in with the simulated service's demo key, then picks a membership, which brings the
    // connection items into the menu.
    await(c.signIn(await(c.api()->verifyApiKey(sim->demoKey()))));
    await(c.selectMembership(plan));
    EXPECT_EQ(menu(tray), (V{{"Not connected", false},
                             {"Location: Random location", false},
                             sep,
                             {"Connect", true},
                             {"New IP", false},
                             sep,
                             {"Open Vantrel", true},
                             {"Quit Vantrel", true}}));
    const auto pictures = qdbus_cast<SniPixmaps>(itemProperty(tray, "IconPixmap"));
    ASSERT_EQ(pictures.size(), 4);
    // Each pixmap holds 4 bytes per pixel, e.g. 16 × 16 gives 1024 bytes.
    for (const SniPixmap& p : pictures) EXPECT_EQ(p.argb.size(), p.width * p.height * 4);

    // Connect from the menu: the desktop follows, and so do the icon and the menu.
    const int layoutsBefore = changes.layouts;
    click(tray, TrayItem::connect);
    // The click returns before the connection is made; the status is polled until connected.
    ASSERT_TRUE(waitUntil([&] { return c.connection().status == ConnectionStatus::connected; }));
    // Connecting sets the desktop proxy mode, read back from the keyfile backend.
    EXPECT_EQ(gsettings("org.gnome.system.proxy", "mode"), "'manual'");
    const QString exit = c.exitIp() + " (" + c.exitCountry() + ")";
    EXPECT_EQ(menu(tray), (V{{"Connected", false},
                             {"Location: Random location", false},
                             {"Exit address " + exit, false},
                             sep,
                             {"Disconnect", true},
                             {"New IP", true},
                             sep,
                             {"Open Vantrel", true},
                             {"Quit Vantrel", true}}));
    // The change signals arrive asynchronously, so both counters are polled.
    EXPECT_TRUE(waitUntil([&] { return changes.layouts > layoutsBefore && changes.icons > 0; }));
    // The connected icon differs from the disconnected one captured earlier.
    EXPECT_NE(qdbus_cast<SniPixmaps>(itemProperty(tray, "IconPixmap")).first().argb, pictures.first().argb);
    EXPECT_EQ(qdbus_cast<SniToolTip>(itemProperty(tray, "ToolTip")).text, "Connected · " + exit);

    // With the icon in a panel, closing the window keeps the program and its connection.
    root.setCloseHides([&] { return tray.shown(); });
    ASSERT_TRUE(root.show());
    root.window()->close();
    // Lets the close request be handled before visibility is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(root.window()->isVisible());
    EXPECT_EQ(c.connection().status, ConnectionStatus::connected);

    click(tray, TrayItem::open);
    call(tray.serviceName(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", {0, 0});
    // Both the "open" menu item and the item's Activate call the same callback, giving 2.
    EXPECT_EQ(opened, 2);
    click(tray, TrayItem::quit);
    // The "quit" item only runs the callback, which here merely counts, so the test keeps running.
    EXPECT_EQ(quits, 1);

    click(tray, TrayItem::disconnect);
    ASSERT_TRUE(waitUntil([&] { return c.connection().status == ConnectionStatus::disconnected; }));
    // Disconnecting resets the desktop proxy mode to 'none'.
    EXPECT_EQ(gsettings("org.gnome.system.proxy", "mode"), "'none'");

    // The panel goes away: the icon is no longer shown, so closing would end the program.
    stopWatcher();
    // Losing the watcher's name makes the icon report itself hidden again.
    EXPECT_TRUE(waitUntil([&] { return !tray.shown(); }));
}

}  // namespace

#include "tray_test.moc"
