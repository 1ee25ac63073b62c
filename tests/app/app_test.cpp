/*
 * Tests for the application's start-up and root object: choosing the interface language from
 * stored settings or the desktop, parsing command-line options, publishing a controller through
 * AppScope, keeping the service given at run time out of the proxy, and rebuilding the window when
 * the language changes. The language lives in the shared I18n singleton, so tests reset it to
 * English before and after they change it. The root tests build a full VantrelApp, boot its
 * controller and talk to its local proxy over loopback sockets.
 */
#include "vantrel_app.h"

#include "data/store.h"
#include "i18n/i18n.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "state/app_controller.h"

#include "proxy/bypass.h"
#include "proxy/proxy_engine.h"
#include "state/app_controller.h"

#include "await.h"
#include "temp_dir.h"

#include <vantrel/build_config.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

// Each statically linked QML module is imported here, or the engine cannot find it when the root
// object loads its window.
Q_IMPORT_QML_PLUGIN(Vantrel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_I18nPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_LinksPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_UpdatePlugin)

using namespace vantrel;
using vantrel::test::await;

namespace {

// One language row: the stored settings text, the locales passed in (none makes
// loadStartupLanguage ask the desktop), and the language code the test expects to end up loaded.
struct StartupCase {
    const char* stored;  // the "settings" value, or null for none
    std::optional<QList<QLocale>> preferred;
    const char* expected;
};

}  // namespace

TEST(Startup, LanguageFromSettingsElseDesktop) {
    const QList<QLocale> french{QLocale(QLocale::French, QLocale::Canada)};
    // Traced rows: a valid stored "de" beats a French desktop; a member of the wrong type, a null
    // language or unreadable text all fall back to the desktop's French; an Italian desktop ends
    // in English; a stored value that is not a language code ends in English, not the desktop's
    // French.
    const StartupCase cases[] = {
        {R"({"language":"de"})", french, "de"},
        {R"({"language":"de","ttlSeconds":"600"})", french, "fr"},  // wrong type: defaults, so automatic
        {R"({"language":null})", french, "fr"},
        {"{corrupt", french, "fr"},
        {nullptr, QList<QLocale>{QLocale(QLocale::Italian)}, "en"},
        {nullptr, std::nullopt, "ko"},  // the desktop's own languages (set for this test)
        {R"({"language":"../../etc/passwd"})", french, "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        // Reset before each row so a language loaded by the previous row cannot pass for this
        // row's result.
        I18n::loadNow(QStringLiteral("en"));
        auto prefs = memoryPreferences();
        if (c.stored) prefs->set("settings", QString::fromUtf8(c.stored));
        PersistentStore store(prefs, memorySecureStore());
        // The settings that loadStartupLanguage used are returned as well, and the wrong-type row
        // checks them below.
        const ProxySettings used = await(loadStartupLanguage(store, c.preferred));
        EXPECT_EQ(I18n::instance().code(), c.expected);
        // For the wrong-type row, the string "600" is not taken as stored: the test expects
        // ttlSeconds of 600 and no language, the values used in place of the refused settings.
        if (c.stored && QByteArray(c.stored).contains("ttlSeconds")) {
            EXPECT_EQ(used.ttlSeconds, 600);
            EXPECT_FALSE(used.language);
        }
    }
    // Later tests expect English as their starting language.
    I18n::loadNow(QStringLiteral("en"));
}

// parse yields either AppOptions or a QString error message, so each case picks one alternative
// with std::get or holds_alternative.
TEST(Startup, CommandLineOptions) {
    auto defaults = std::get<AppOptions>(AppOptions::parse({"vantrel_app"}));
    EXPECT_EQ(defaults.serviceOrigin, build::serviceOrigin);
    EXPECT_EQ(defaults.updateKey, build::updateKey);
    EXPECT_TRUE(defaults.caFiles.isEmpty());

    // Both "--name value" and "--name=value" forms are accepted, and a repeated --ca-file collects
    // each path in the order given.
    auto o = std::get<AppOptions>(AppOptions::parse(
        {"vantrel_app", "--service-origin", "https://127.0.0.1:4443", "--ip-info=https://127.0.0.1:4444",
         "--update-origin", "127.0.0.1:4445", "--update-key", "AAAA", "--ca-file", "/a.pem", "--ca-file", "/b.pem"}));
    EXPECT_EQ(o.serviceOrigin, "https://127.0.0.1:4443");
    EXPECT_EQ(o.ipInfoUrl, "https://127.0.0.1:4444");
    EXPECT_EQ(o.updateOrigin, "127.0.0.1:4445");
    EXPECT_EQ(o.updateKey, "AAAA");
    // Overriding the key alone leaves the key id at its built-in value.
    EXPECT_EQ(o.updateKeyId, build::updateKeyId);
    EXPECT_EQ(o.caFiles, (QStringList{"/a.pem", "/b.pem"}));

    // An unknown option, an option missing its value and a stray positional argument each give the
    // error alternative instead of options.
    for (const QStringList& bad : {QStringList{"vantrel_app", "--bogus"}, QStringList{"vantrel_app", "--ca-file"},
                                   QStringList{"vantrel_app", "stray"}}) {
        EXPECT_TRUE(std::holds_alternative<QString>(AppOptions::parse(bad))) << bad.join(' ').toStdString();
    }
}

namespace {

// A bare QObject with a changed() signal, enough for AppScope to hold it as a controller and relay
// its notifications.
class FakeController : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void changed();
};

}  // namespace

TEST(Scope, PublishesTheControllerAndItsNotifications) {
    AppScope* scope = AppScope::instance();
    // With no controller set, read() throws instead of handing out a null reference.
    EXPECT_THROW(AppScope::read(), std::logic_error);
    {
        FakeController controller;
        scope->setController(&controller);
        EXPECT_EQ(&AppScope::read(), &controller);
        EXPECT_EQ(&AppScope::read<FakeController>(), &controller);
        // AppScope relays each changed() of its controller as one revisionChanged, so two
        // emissions must give a count of 2.
        QSignalSpy revisions(scope, &AppScope::revisionChanged);
        Q_EMIT controller.changed();
        Q_EMIT controller.changed();
        EXPECT_EQ(revisions.count(), 2);
    }
    // A controller that went away is not handed out.
    EXPECT_EQ(scope->controller(), nullptr);
    EXPECT_THROW(AppScope::read(), std::logic_error);
}

// The desktop and the local proxy leave out the service the program was started against,
// not the one it was built for.
TEST(Root, BuiltInBypassFollowsTheServiceOriginItRunsWith) {
    test::TempDir home;
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    // The keyfile backend with a temporary config home keeps the proxy settings the app writes to
    // the desktop out of the real user's configuration.
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qputenv("XDG_CONFIG_HOME", home.qpath().toUtf8() + "/config");
    // Listens on an ephemeral loopback port and returns it; the server closes when probe goes out
    // of scope, giving a port where nothing listens.
    auto freePort = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return static_cast<int>(probe.serverPort());
    };
    // Reads the desktop's proxy ignore list back through the gsettings command, waiting up to 10
    // s.
    auto ignoredHosts = [] {
        QProcess p;
        p.start(QStringLiteral("gsettings"),
                {QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("ignore-hosts")});
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    };
    {
        AppOptions options = AppOptions::defaults();
        // An origin that differs from the built-in one, so the test can tell which of the two the
        // bypass rules follow.
        options.serviceOrigin = QStringLiteral("https://127.0.0.3:8443");
        VantrelApp root(options);
        await(root.controller()->booted());
        const auto engine = root.controller()->engine();
        // A gateway that is not there: whatever goes to it is "Vantrel gateway unreachable".
        await(engine->apply(GatewayEndpoint{"127.0.0.1", freePort(), "u", "p", {}, std::nullopt}));

        const QString ignored = ignoredHosts();
        EXPECT_TRUE(ignored.contains(QStringLiteral("'127.0.0.3', '*.127.0.0.3'"))) << ignored.toStdString();
        // Element 4 of the rules for the built-in origin is compared against the run-time host; it
        // is only checked for absence when it differs, since otherwise the two cannot be told
        // apart.
        const std::string builtFor = bypassRulesForOrigin(build::serviceOrigin)[4];
        if (builtFor != "127.0.0.3") {
            EXPECT_FALSE(ignored.contains(QString::fromStdString("'" + builtFor + "'"))) << ignored.toStdString();
        }

        // A tunnel to the service goes direct, where nothing listens either: "Bad Gateway".
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(*engine->port()));
        ASSERT_TRUE(client.waitForConnected(5000));
        // A CONNECT to the bypassed host at a port with no listener: going direct, the proxy
        // answers 502, while routing it through the absent gateway would give a different answer.
        client.write("CONNECT 127.0.0.3:" + QByteArray::number(freePort()) + " HTTP/1.1\r\n\r\n");
        QByteArray answer;
        while (client.waitForReadyRead(5000)) answer += client.readAll();
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 502 Bad Gateway\r\n")) << answer.toStdString();

        // Clearing the engine before the root object is destroyed takes the app's proxy settings
        // back out of the desktop.
        await(engine->clear());
    }
    // The config home is restored so later tests use the environment they started with.
    qputenv("XDG_CONFIG_HOME", savedConfig);
}

TEST(Root, WindowTitledVantrelRebuildsOnLanguageChange) {
    I18n::loadNow(QStringLiteral("en"));
    // The window's update host checks at start: against nothing beyond this machine.
    AppOptions options = AppOptions::defaults();
    // Port 9 on loopback, so the window's start-up update check fails on this machine.
    options.updateOrigin = QStringLiteral("https://127.0.0.1:9");
    VantrelApp root(options);
    ASSERT_TRUE(root.show());
    auto* window = qobject_cast<QQuickWindow*>(root.window());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title(), "Vantrel");
    AppController* controller = root.controller();

    // Gathers the text property of every visible item under the window's content, depth first.
    auto texts = [&] {
        QStringList out;
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
            if (item->isVisible() && item->property("text").isValid()) out << item->property("text").toString();
            for (QQuickItem* child : item->childItems()) visit(child);
        };
        visit(window->contentItem());
        return out;
    };
    // Without a stored session the splash gives way to the login screen.
    auto shows = [&](const QString& text) {
        QElapsedTimer timer;
        timer.start();
        while (!texts().contains(text) && timer.elapsed() < 15000) QTest::qWait(20);
        return texts().contains(text);
    };
    EXPECT_TRUE(shows("Continue")) << texts().join('|').toStdString();
    // Switching to German must replace the English texts on screen without a restart.
    I18n::loadNow(QStringLiteral("de"));
    EXPECT_TRUE(shows("Weiter")) << texts().join('|').toStdString();
    EXPECT_FALSE(texts().contains("Continue"));
    // The language rebuilds the views, never the services behind them.
    EXPECT_EQ(root.controller(), controller);
    // Later tests expect English.
    I18n::loadNow(QStringLiteral("en"));
}

#include "app_test.moc"
