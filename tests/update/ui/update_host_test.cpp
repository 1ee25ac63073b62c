// The update host in a real window: a real controller against the simulated service, a signed
// feed over HTTPS, the QML host with its panels, and clicks and keys as a user gives them.
// Prompts and downloads need an installation that can replace itself, so those tests run in a
// copy of this binary inside a fake AppImage installation (InstalledCopy.Host starts it).
#include "../coordinator/coordinator_fixture.h"
#include "sim_process.h"
#include "wait_until.h"

#include "data/http_api.h"
#include "data/store.h"
#include "platform/secure_store.h"
#include "proxy/proxy_engine.h"
#include "state/app_controller.h"
#include "ui/update/update_host.h"
#include "vantrel_app.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QThread>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>

Q_IMPORT_QML_PLUGIN(Vantrel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_I18nPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_UpdatePlugin)

namespace vantrel::test {
namespace {

using ui::UpdateHost;

constexpr const char* kFullPlan = "res_full_7c21";
constexpr const char* kRouteChanged = "The connection changed. Please retry the update.";

// A window like the program's: the host around a page stack whose home is guarded, with a
// focusable field and the settings entry on it, and one entry outside every host.
constexpr const char* kWindow = R"(
import QtQuick
import QtQuick.Controls.Basic
import Vantrel.Update

Window {
    width: 800
    height: 700
    visible: true

    UpdateHost {
        id: host
        objectName: "host"
        anchors.fill: parent
        navigator: nav

        StackView {
            id: nav
            anchors.fill: parent
            focus: true
            Keys.onEscapePressed: (event) => { if (depth > 1) { pop(); event.accepted = true } }
            initialItem: UpdateBackGuard {
                objectName: "home"
                Column {
                    anchors.fill: parent
                    TextInput { objectName: "homeField"; width: 200; height: 30; focus: true; text: "home" }
                    AppUpdatesEntry { objectName: "entry"; width: 400 }
                }
            }
        }
    }
    AppUpdatesEntry { objectName: "outsideEntry"; y: 600; width: 300 }

    Component { id: pageComponent; UpdateBackGuard { objectName: "page" } }
    function pushPage() { nav.push(pageComponent, {}, StackView.Immediate) }
    function popPage() { nav.pop(StackView.Immediate) }
}
)";

using vantrel::test::waitUntil;

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

/// A named object anywhere below `root`, visual children included.
QObject* named(QObject* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QObject* child : root->children())
        if (QObject* found = named(child, name)) return found;
    if (auto* item = qobject_cast<QQuickItem*>(root))
        for (QQuickItem* child : item->childItems())
            if (QObject* found = named(child, name)) return found;
    return nullptr;
}

bool inside(QQuickItem* item, QQuickItem* ancestor) {
    for (; item; item = item->parentItem())
        if (item == ancestor) return true;
    return false;
}

std::string text(QObject* o) { return o ? o->property("text").toString().toStdString() : "<missing>"; }

/// What a screen reader lists of the window: the accessible nodes shown, with the items behind
/// them. A node whose state says invisible is left out with everything below it, as the
/// accessibility bridge's clients leave it out.
std::vector<std::pair<QQuickItem*, std::string>> listed(QQuickWindow* window) {
    std::vector<std::pair<QQuickItem*, std::string>> nodes;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        if (!node || node->state().invisible) return;
        if (auto* item = qobject_cast<QQuickItem*>(node->object()))
            nodes.emplace_back(item, node->text(QAccessible::Name).toStdString());
        for (int i = 0; i < node->childCount(); ++i) walk(node->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(window));
    return nodes;
}

class HostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home = new TempDir();
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qputenv("XDG_CONFIG_HOME", (home->qpath() + "/config").toUtf8());
    }
    static void TearDownTestSuite() {
        delete sim;
        sim = nullptr;
        delete home;
        home = nullptr;
    }

    void SetUp() override {
        ++counter;
        // The update directory lives in the per-user data folder: one per test.
        qputenv("XDG_DATA_HOME", (home->qpath() + "/data-" + QString::number(counter)).toUtf8());
        clock = std::make_shared<TestClock>();
        world = std::make_unique<FeedWorld>(clock);
        const FeedAccess access = world->access();
        const fs::path ca = home->path() / ("feed-ca-" + std::to_string(counter) + ".pem");
        writeFile(ca, access.caPem);
        AppOptions options = AppOptions::defaults();
        options.updateOrigin = QString::fromStdString(access.origin);
        options.updateKey = QString::fromStdString(std::string(kKeyId) + ":" + access.publicKey);
        options.caFiles = {QString::fromStdString(ca.string())};
        AppScope::instance()->setOptions(options);
    }

    void TearDown() override {
        // The window first: the host disposes its coordinator while the controller still exists.
        engine.reset();
        settle();
        AppScope::instance()->setController(nullptr);
        if (controller) {
            try {
                await(controller->disconnect());
            } catch (...) {}
            controller->dispose();
            controller.reset();
        }
        AppScope::instance()->setOptions(AppOptions::defaults());
    }

    /// A booted controller over the simulated service (signed in with a plan when asked),
    /// published as the program publishes it.
    AppController& startController(bool signIn = true) {
        if (!sim) sim = new SimProcess();
        prefs = desktopPreferences(home->qpath() + "/prefs-" + QString::number(counter) + ".ini");
        auto store = std::make_shared<PersistentStore>(prefs, memorySecureStore());
        const auto ca = QSslCertificate::fromPath(QString::fromStdString(sim->caPath()));
        HttpVantrelApi::Options apiOptions;
        apiOptions.caCertificates = ca;
        auto api = std::make_shared<HttpVantrelApi>(sim->api(), store, apiOptions);
        ExitCheckOptions exit;
        exit.ipInfoUrl = QUrl(QString::fromStdString(sim->ipInfo()));
        exit.caCertificates = ca;
        ControllerOptions options;
        options.consumeRestartSuppression = [] { return false; };
        options.catalogPath = sourceDir() / "assets/geo/catalog.json";
        controller =
            std::make_unique<AppController>(api, ProxyEngine::forPlatform(store, sim->api(), exit), store, options);
        AppScope::instance()->setController(controller.get());
        await(controller->booted());
        if (signIn) {
            Session session = await(controller->api()->verifyApiKey(sim->demoKey()));
            await(controller->signIn(session));
            await(controller->selectMembership(kFullPlan));
        }
        return *controller;
    }

    QQuickWindow* load() {
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->loadData(QByteArray(kWindow), QUrl(QStringLiteral("qrc:/update_host_test/Window.qml")));
        window = engine->rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine->rootObjects().first());
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
            window->requestActivate();
        }
        return window;
    }

    UpdateHost* host() const { return named(window, "host")->property("hostState").value<UpdateHost*>(); }
    UpdateCoordinator* coordinator() const { return host()->coordinator(); }
    QQuickItem* item(const char* name) const { return qobject_cast<QQuickItem*>(named(window, name)); }

    /// The host has run its start-up sequence and no operation is running.
    bool settledHost() const { return host() && host()->startupFinished() && !coordinator()->busy(); }

    /// The dialog has finished coming up (laid out, fully shown, focus inside).
    bool dialogShown() const {
        QQuickItem* dialog = item("updateDialog");
        return dialog && dialog->opacity() == 1.0 && inside(window->activeFocusItem(), dialog);
    }

    void click(const char* name) {
        settle();
        QQuickItem* target = item(name);
        ASSERT_TRUE(target) << name;
        ASSERT_TRUE(target->isVisible()) << name << " is not shown";
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
        settle();
    }

    void clickBarrier() {
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(4, 4));
        settle();
    }

    void escape() {
        QTest::keyClick(window, Qt::Key_Escape);
        settle();
    }

    bool requestBack(const char* guard) {
        QVariant allowed;
        QMetaObject::invokeMethod(named(window, guard), "requestBack", Q_RETURN_ARG(QVariant, allowed));
        settle();
        return allowed.toBool();
    }

    /// Names of the nodes a screen reader lists from the content behind the dialog.
    std::vector<std::string> listedContent() const {
        std::vector<std::string> names;
        for (const auto& [node, name] : listed(window))
            if (inside(node, item("updateHostContent"))) names.push_back(name);
        return names;
    }

    /// The content is out of the accessibility tree, a picture of it at the window's size in
    /// its place.
    bool contentShielded() const {
        QQuickItem* picture = item("shieldPicture");
        return listedContent().empty() && picture && picture->isVisible() &&
               picture->property("status").toInt() == 1 /* Image.Ready */ && picture->width() == window->width() &&
               picture->height() == window->height() &&
               picture->property("sourceSize").toSize() ==
                   QSize(std::ceil(window->width() * window->devicePixelRatio()),
                         std::ceil(window->height() * window->devicePixelRatio()));
    }

    std::string dialogName() const {
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(item("updateDialog"));
        return a11y ? a11y->text(QAccessible::Name).toStdString() : "<no interface>";
    }

    OptText stored(const std::string& key) const { return UpdateStore::open(prefs)->read(key); }

    static inline TempDir* home = nullptr;
    static inline SimProcess* sim = nullptr;
    static inline int counter = 0;
    std::shared_ptr<TestClock> clock;
    std::unique_ptr<FeedWorld> world;
    std::shared_ptr<PreferencesStore> prefs;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow* window = nullptr;
};

// ---- launched from the outside ----

TEST(InstalledCopy, Host) {
    if (insideInstallation()) GTEST_SKIP() << "already inside";
    Installation installation;
    // The desktop adapter finds the native library beside the program, as in the AppImage.
    fs::create_directories(installation.bin() / "lib");
    fs::copy_file(qgetenv("VANTREL_UPDATER_LIB").toStdString(), installation.bin() / "lib/libvantrel_updater.so");
    const auto run = installation.run(QStringLiteral("InstalledHost.*"));
    std::cout << run.output;
    ASSERT_TRUE(run.finished) << "the installed copy did not finish";
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find("[  PASSED  ]"), std::string::npos);
    EXPECT_EQ(run.output.find("[  SKIPPED ]"), std::string::npos) << "the installed copy skipped tests";
}

// ---- a development build (no AppImage) ----

class DevelopmentHost : public HostTest {
protected:
    void SetUp() override {
        if (insideInstallation()) GTEST_SKIP() << "runs outside the fake installation";
        HostTest::SetUp();
    }
};

// A verified feed that requires a newer version: the blocking panel comes up, the connection is
// dropped, and Escape, the barrier and going back all leave it up. Quitting is not blocked.
TEST_F(DevelopmentHost, RequiredUpdateBlocksAndDropsTheConnection) {
    world->publish({world->release("1.1.0")});
    AppController& c = startController();
    ASSERT_TRUE(load());
    ASSERT_TRUE(waitUntil([&] { return settledHost(); }));
    EXPECT_FALSE(host()->open());
    EXPECT_EQ(host()->lastRoute(), "DIRECT");

    await(c.connect());
    ASSERT_EQ(c.connection().status, ConnectionStatus::connected) << c.connection().error.value_or("");
    ASSERT_TRUE(c.engine()->port());
    EXPECT_EQ(host()->lastRoute(), QStringLiteral("PROXY 127.0.0.1:%1").arg(*c.engine()->port()));

    // The next check (through the local proxy) sees the requirement.
    world->publish({world->release("2.0.0")}, "2.0.0");
    host()->check();
    ASSERT_TRUE(waitUntil([&] { return host()->required(); })) << coordinator()->status().toStdString();
    EXPECT_TRUE(c.updateRequired());
    ASSERT_TRUE(waitUntil([&] { return c.connection().status == ConnectionStatus::disconnected; }));
    EXPECT_FALSE(c.canConnect());
    ASSERT_TRUE(waitUntil([&] { return item("requiredBadge") != nullptr; }));
    EXPECT_EQ(text(named(window, "requiredBadge")), "2.0.0");
    EXPECT_EQ(text(named(window, "installedBadge")), "1.0.0");
    EXPECT_EQ(dialogName(), "Update required");
    EXPECT_FALSE(item("updateHostContent")->isEnabled()) << "the content takes no input under the dialog";
    ASSERT_TRUE(waitUntil([&] { return inside(window->activeFocusItem(), item("updateDialog")); }))
        << "focus moves into the required panel";
    ASSERT_TRUE(waitUntil([&] { return contentShielded(); }))
        << "the content stays listed for screen readers: " << ::testing::PrintToString(listedContent());

    escape();
    clickBarrier();
    EXPECT_FALSE(requestBack("home"));
    EXPECT_TRUE(host()->required());
    EXPECT_TRUE(item("updateDialog")->isVisible());
    EXPECT_FALSE(stored("laterUntil")) << "nothing was dismissed";

    QMetaObject::invokeMethod(window, "pushPage");
    settle();
    EXPECT_FALSE(requestBack("page")) << "back is refused on a pushed page too";
    EXPECT_TRUE(host()->required());

    EXPECT_EQ(host()->lastRoute(), "DIRECT");
    EXPECT_NO_THROW(await(c.shutdown())) << "the required panel does not keep the program from quitting";
}

// Connecting while a feed request is in flight fails it: the route it started on is gone.
TEST_F(DevelopmentHost, ConnectingDuringAFeedRequestFailsItWithTheRouteChange) {
    world->publish({world->release("1.1.0")});
    AppController& c = startController();
    ASSERT_TRUE(load());
    ASSERT_TRUE(waitUntil([&] { return settledHost(); }));

    sim::FeedFault stall;
    stall.stallAfter = 16;
    world->server->setFault(FeedWorld::feedPath(), stall);
    host()->check();
    ASSERT_TRUE(waitUntil([&] { return world->server->stalled() == 1; }));

    await(c.connect());
    ASSERT_EQ(c.connection().status, ConnectionStatus::connected) << c.connection().error.value_or("");
    ASSERT_TRUE(waitUntil([&] { return !coordinator()->busy(); }));
    EXPECT_EQ(coordinator()->phase(), UpdatePhase::error);
    EXPECT_EQ(coordinator()->message().value_or(""), kRouteChanged);
    EXPECT_EQ(host()->lastRoute(), QStringLiteral("PROXY 127.0.0.1:%1").arg(*c.engine()->port()));
    world->server->clearFaults();
    world->server->releaseStalls();
}

// A configuration the build refuses leaves the host without a coordinator: the panel says so,
// the settings entry keeps only its heading and button, and nothing else changes.
TEST_F(DevelopmentHost, RefusedConfigurationLeavesUpdatesUnavailable) {
    AppOptions options = AppScope::instance()->options();
    options.updateOrigin = QStringLiteral("http://127.0.0.1:9");
    AppScope::instance()->setOptions(options);
    startController(false);
    ASSERT_TRUE(load());
    ASSERT_TRUE(waitUntil([&] { return !host()->unavailableMessage().isEmpty(); }));
    EXPECT_EQ(host()->unavailableMessage(), "Update information is unavailable for this build.");
    EXPECT_EQ(coordinator(), nullptr);

    EXPECT_FALSE(item("version")->isVisible());
    EXPECT_FALSE(item("automaticInstall")->isVisible());
    click("checkForUpdates");
    ASSERT_TRUE(host()->dialogOpen());
    ASSERT_TRUE(waitUntil([&] { return item("status") != nullptr; }));
    EXPECT_EQ(text(named(window, "status")), "Update information is unavailable for this build.");
    EXPECT_FALSE(item("actions")->isVisible());
    EXPECT_EQ(dialogName(), "App updates");
    click("dismiss");
    EXPECT_FALSE(host()->open());

    // Below no host there is no scope: the outside entry cannot open anything.
    QQuickItem* outside = item("outsideEntry");
    EXPECT_FALSE(outside->property("scope").value<QObject*>());
}

// Without in-place installation the settings entry has no automatic-install switch, and an
// attended check offers the AppImage download only.
TEST_F(DevelopmentHost, WithoutInPlaceInstallOnlyTheAppImageIsOffered) {
    Json release = world->release("1.1.0");
    release["manualDownloadPath"] = "downloads/Vantrel-1.1.0.AppImage";
    world->publish({release});
    startController(false);
    ASSERT_TRUE(load());
    ASSERT_TRUE(waitUntil([&] { return settledHost(); }));
    EXPECT_FALSE(host()->open()) << "an unattended check offers nothing here";
    EXPECT_EQ(text(named(window, "version")),
              "Version 1.0.0 (" + std::to_string(coordinator()->installedBuild()) + ")");
    EXPECT_FALSE(item("automaticInstall")->isVisible());

    click("checkForUpdates");
    ASSERT_TRUE(waitUntil([&] { return dialogShown(); }));
    click("check");
    ASSERT_TRUE(waitUntil([&] { return coordinator()->phase() == UpdatePhase::available && !coordinator()->busy(); }));
    settle();
    EXPECT_TRUE(item("manualDownload")->isVisible());
    EXPECT_FALSE(item("download")->isVisible());
    EXPECT_FALSE(item("install")->isVisible());
    EXPECT_EQ(text(named(window, "notes")), "Faster connections.");
    EXPECT_EQ(text(named(window, "dismiss")), "Later");
}

TEST(UpdateHostTexts, CheckTimeAndSize) {
    const QDateTime local(QDate(2026, 3, 1), QTime(14, 5, 9), Qt::LocalTime);
    EXPECT_EQ(UpdateHost::checkTimeText(local.toUTC()), "2026-03-01 14:05:09") << "shown in local time";
    EXPECT_EQ(UpdateHost::checkTimeText(QDateTime()), "");
    EXPECT_EQ(UpdateHost::megabytesText(3000870), "2.9 MB");
    EXPECT_EQ(UpdateHost::megabytesText(1048576 * 300), "300.0 MB");
}

// ---- inside the installation ----

class InstalledHost : public HostTest {
protected:
    void SetUp() override {
        if (!insideInstallation()) GTEST_SKIP() << "runs inside a fake installation (InstalledCopy.Host)";
        HostTest::SetUp();
    }
};

// A prompt waits for the root page; then it opens with focus in the dialog, and every way of
// dismissing it (Escape, the barrier, the close button, "Later") snoozes prompts and gives
// focus back.
TEST_F(InstalledHost, PromptWaitsForTheRootPageAndEveryDismissalSnoozes) {
    world->publish({world->release("1.1.0")});
    AppController& c = startController(false);
    ASSERT_TRUE(load());
    QMetaObject::invokeMethod(window, "pushPage");
    ASSERT_TRUE(waitUntil([&] { return settledHost(); }));
    EXPECT_EQ(coordinator()->phase(), UpdatePhase::available);
    EXPECT_FALSE(host()->open()) << "no prompt over a pushed page";
    EXPECT_FALSE(stored("lastPrompt"));

    // Back on the root page, the next change of the controller brings the prompt.
    QMetaObject::invokeMethod(window, "popPage");
    settle();
    ProxySettings settings = c.settings();
    settings.strict = !settings.strict;
    await(c.updateSettings(settings));
    ASSERT_TRUE(waitUntil([&] { return host()->dialogOpen(); }));
    EXPECT_TRUE(stored("lastPrompt"));
    EXPECT_EQ(dialogName(), "App updates");

    ASSERT_TRUE(waitUntil([&] { return dialogShown(); })) << "focus moves into the prompt";

    // Behind the dialog the content is a picture, out of the accessibility tree, pictured
    // again at the new size after a resize; what was typed is kept.
    escape();
    ASSERT_FALSE(host()->open());
    const auto shownBefore = listedContent();
    ASSERT_NE(std::find(shownBefore.begin(), shownBefore.end(), "Check for updates"), shownBefore.end())
        << "the entry's button is listed while no dialog is shown";
    item("homeField")->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_End);
    for (const char key : std::string(" typed")) QTest::keyClick(window, key);
    ASSERT_EQ(text(named(window, "homeField")), "home typed");
    host()->show();
    ASSERT_TRUE(waitUntil([&] { return dialogShown() && contentShielded(); }))
        << ::testing::PrintToString(listedContent());
    window->resize(640, 600);
    ASSERT_TRUE(waitUntil([&] { return contentShielded(); })) << "pictured again after a resize";
    escape();
    ASSERT_FALSE(host()->open());
    EXPECT_FALSE(item("shieldPicture")->isVisible()) << "the picture goes as the dialog closes";
    const auto shownAfter = listedContent();
    EXPECT_NE(std::find(shownAfter.begin(), shownAfter.end(), "Check for updates"), shownAfter.end())
        << "the content is listed again";
    EXPECT_EQ(window->activeFocusItem(), item("homeField"));
    EXPECT_EQ(text(named(window, "homeField")), "home typed");

    const std::vector<std::pair<const char*, std::function<void()>>> dismissals{
        {"Escape", [&] { escape(); }},
        {"barrier", [&] { clickBarrier(); }},
        {"close button", [&] { click("closeButton"); }},
        {"Later", [&] { click("dismiss"); }},
    };
    for (const auto& [way, dismiss] : dismissals) {
        SCOPED_TRACE(way);
        if (host()->dialogOpen()) escape();
        item("homeField")->forceActiveFocus();
        host()->show();
        ASSERT_TRUE(waitUntil([&] { return dialogShown(); }));
        const OptText before = stored("laterUntil");
        dismiss();
        ASSERT_TRUE(waitUntil([&] { return !host()->open() && stored("laterUntil") != before; }));
        const auto until = parseIso(*stored("laterUntil"));
        ASSERT_TRUE(until);
        EXPECT_GT(*until, clock->now() + std::chrono::hours(24 * 7 - 1));
        EXPECT_EQ(window->activeFocusItem(), item("homeField")) << "focus back where it was";
    }
}

// The panel's download runs to a staged package; the install button names the disconnect while
// connected, with the notice. The settings entry's switch stores the unattended-install choice.
TEST_F(InstalledHost, DownloadToReadyAndTheAutomaticInstallSwitch) {
    world->publish({world->release("1.1.0")});
    AppController& c = startController();
    ASSERT_TRUE(load());
    ASSERT_TRUE(waitUntil([&] { return settledHost() && host()->dialogOpen() && dialogShown(); }));

    click("download");
    ASSERT_TRUE(waitUntil([&] { return coordinator()->phase() == UpdatePhase::ready && !coordinator()->busy(); }))
        << coordinator()->status().toStdString();
    settle();
    EXPECT_EQ(text(named(window, "install")), "Restart and install");
    EXPECT_FALSE(item("disconnectNotice")->isVisible());
    EXPECT_FALSE(item("check")->isVisible());

    await(c.connect());
    ASSERT_EQ(c.connection().status, ConnectionStatus::connected) << c.connection().error.value_or("");
    settle();
    EXPECT_EQ(text(named(window, "install")), "Disconnect and restart");
    EXPECT_TRUE(item("disconnectNotice")->isVisible());
    click("dismiss");
    ASSERT_FALSE(host()->open());

    ASSERT_TRUE(item("automaticInstall")->isVisible());
    EXPECT_FALSE(stored("automaticInstall"));
    click("automaticToggle");
    ASSERT_TRUE(waitUntil([&] { return coordinator()->automaticInstallEnabled(); }));
    EXPECT_EQ(stored("automaticInstall"), OptText("true"));
    EXPECT_TRUE(item("automaticToggle")->property("checked").toBool());
    click("automaticToggle");
    ASSERT_TRUE(waitUntil([&] { return !coordinator()->automaticInstallEnabled(); }));
    EXPECT_FALSE(stored("automaticInstall"));
}

}  // namespace
}  // namespace vantrel::test
