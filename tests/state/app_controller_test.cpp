// The application controller end to end, without a window: the simulated service over real
// HTTPS, the real local proxy worker, the real gsettings tool (keyfile backend in a private
// home) and the real exit check through the simulated gateway.
#include "await.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "wait_until.h"

#include "data/http_api.h"
#include "data/store.h"
#include "i18n/i18n.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "proxy/proxy_engine.h"
#include "state/app_controller.h"
#include "update/update_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSslCertificate>
#include <QThread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>

using namespace vantrel;
using namespace std::chrono_literals;
using vantrel::test::await;

namespace {

// Both ids belong to the single-plan account added in SetUpTestSuite; the expired one is never
// usable.
constexpr const char* fullPlan = "res_full_7c21";
constexpr const char* expiredPlan = "res_expired_c4b3";

using vantrel::test::waitUntil;

// gsettings prints values in GVariant text form, so strings come back quoted, as in "'manual'"; a
// command that fails to run yields an empty string.
QString gsettingsGet(const QString& schema, const QString& key) {
    QProcess p;
    p.start(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString proxyMode() { return gsettingsGet(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")); }

/// The six desktop settings the client manages.
QStringList desktopSettings() {
    // The fixed order lets two snapshots be compared element by element against the one taken in
    // SetUp.
    QStringList values;
    for (const auto& [schema, key] :
         std::vector<std::pair<QString, QString>>{{"org.gnome.system.proxy", "mode"},
                                                  {"org.gnome.system.proxy", "ignore-hosts"},
                                                  {"org.gnome.system.proxy.http", "host"},
                                                  {"org.gnome.system.proxy.http", "port"},
                                                  {"org.gnome.system.proxy.https", "host"},
                                                  {"org.gnome.system.proxy.https", "port"}})
        values << gsettingsGet(schema, key);
    return values;
}

// The exit status is not checked; SetUp relies on the snapshot taken afterwards to record what
// actually holds.
void gsettingsSet(const QString& schema, const QString& key, const QString& value) {
    QProcess p;
    p.start(QStringLiteral("gsettings"), {QStringLiteral("set"), schema, key, value});
    p.waitForFinished(10000);
}

/// The demo account cut down to the given memberships, under another key.
nlohmann::json accountWith(const std::string& key, const std::set<std::string>& ids) {
    // The account's key is replaced so it signs in separately; the demo file is read afresh on
    // every call, so each copy starts from the full demo account.
    std::ifstream in(vantrel::test::sourceDir() / "tools/sim/demo.json");
    nlohmann::json demo = nlohmann::json::parse(in);
    nlohmann::json account = demo["accounts"][0];
    account["key"] = key;
    // An array item stays when any of hash, id or membership_id is a string among the wanted ids.
    auto keep = [&](const nlohmann::json& item) {
        for (const char* field : {"hash", "id", "membership_id"})
            if (item.is_object() && item.contains(field) && item[field].is_string() &&
                ids.count(item[field].get<std::string>()))
                return true;
        return false;
    };
    // Objects keep a key when it is a wanted id or its value is not an object, so non-object
    // fields survive; arrays keep only the items that keep() accepts.
    auto filter = [&](nlohmann::json& value) {
        if (value.is_object()) {
            // erase returns the iterator after the removed entry, so the loop advances only when
            // nothing was erased.
            for (auto it = value.begin(); it != value.end();)
                it = ids.count(it.key()) || !it.value().is_object() ? std::next(it) : value.erase(it);
        } else if (value.is_array()) {
            nlohmann::json kept = nlohmann::json::array();
            for (auto& item : value)
                if (keep(item)) kept.push_back(item);
            value = kept;
        }
    };
    filter(account["memberships"]);
    // usage and proxy_config.plans are filtered only when they hold something filterable, leaving
    // other shapes as they are.
    if (account["usage"].is_object() || account["usage"].is_array()) filter(account["usage"]);
    if (account["proxy_config"].is_object() && account["proxy_config"].contains("plans"))
        filter(account["proxy_config"]["plans"]);
    return account;
}

/// A private home for gsettings and the preferences file, and the simulated service.
class ControllerTest : public ::testing::Test {
protected:
    // The crash test's child, which has VANTREL_CRASH_FLAG set, creates no home and keeps the
    // inherited gsettings variables, so it writes the parent's desktop settings.
    static void SetUpTestSuite() {
        // The crash test's child shares its parent's desktop settings.
        if (!qEnvironmentVariableIsSet("VANTREL_CRASH_FLAG")) {
            home = new vantrel::test::TempDir();
            qputenv("GSETTINGS_BACKEND", "keyfile");
            qputenv("XDG_CONFIG_HOME", (home->qpath() + "/config").toUtf8());
        }
        sim = new vantrel::test::SimProcess();
        // The base fixture is the demo data plus an extra account that holds only the full and the
        // expired plans.
        baseFixture = nlohmann::json::parse(std::ifstream(vantrel::test::sourceDir() / "tools/sim/demo.json"));
        baseFixture["accounts"].push_back(accountWith(singleKey, {fullPlan, expiredPlan}));
    }
    static void TearDownTestSuite() {
        delete sim;
        sim = nullptr;
        delete home;
        home = nullptr;
    }

    // Faults and fixture changes made by an earlier test are undone first.
    void SetUp() override {
        sim->clearFaults();
        sim->setFixture(baseFixture);
        // The crash child has no home of its own: it is told its parent's preferences file.
        prefsFile = home ? home->qpath() + "/prefs-" + QString::number(++counter) + ".ini"
                         : QString::fromUtf8(qgetenv("VANTREL_CRASH_PREFS"));
        // The desktop starts from non-default values (mode auto and a corporate HTTP proxy), so a
        // real restore can be told apart from a reset to defaults; before is taken after these
        // writes.
        gsettingsSet("org.gnome.system.proxy", "mode", "'auto'");
        gsettingsSet("org.gnome.system.proxy.http", "host", "'corp-proxy.example'");
        gsettingsSet("org.gnome.system.proxy.http", "port", "3128");
        before = desktopSettings();
    }

    // A failing disconnect is swallowed so dispose still runs and the next test does not inherit a
    // live controller.
    void TearDown() override {
        if (controller) {
            try {
                await(controller->disconnect());
            } catch (...) {}
            controller->dispose();
            controller.reset();
        }
    }

    // Each call opens another store over the same preferences file and the test's single secure
    // store, so a test can read back what the controller wrote.
    std::shared_ptr<PersistentStore> makeStore() {
        return std::make_shared<PersistentStore>(desktopPreferences(prefsFile), secure);
    }

    static QList<QSslCertificate> caCerts() { return QSslCertificate::fromPath(QString::fromStdString(sim->caPath())); }

    /// A controller over fresh service objects; boot starts at once.
    AppController& start(ControllerOptions options = {}) {
        // Every start builds a new API client, proxy engine and store, so a second start in one
        // test behaves like a new run of the app over the same files.
        auto store = makeStore();
        HttpVantrelApi::Options apiOptions;
        apiOptions.caCertificates = caCerts();
        apiOptions.stepTimeout = 5s;
        auto api = std::make_shared<HttpVantrelApi>(sim->api(), store, apiOptions);
        ExitCheckOptions exit;
        exit.ipInfoUrl = exitCheckUrl.value_or(QUrl(QString::fromStdString(sim->ipInfo())));
        exit.caCertificates = caCerts();
        exit.stepTimeout = 5s;
        std::shared_ptr<ProxyEngine> engine = ProxyEngine::forPlatform(store, sim->api(), exit);
        // A caller's suppression callback is kept; without one, a start is never suppressed.
        if (!options.consumeRestartSuppression) options.consumeRestartSuppression = [] { return false; };
        options.catalogPath = vantrel::test::sourceDir() / "assets/geo/catalog.json";
        controller = std::make_unique<AppController>(api, engine, store, options);
        return *controller;
    }

    // An empty key means the demo account; a null active skips choosing a membership so the
    // controller's own choice can be checked.
    AppController& signedIn(const std::string& key = "", const char* active = fullPlan) {
        auto& c = start();
        await(c.booted());
        Session session = await(c.api()->verifyApiKey(key.empty() ? sim->demoKey() : key));
        await(c.signIn(session));
        if (active) await(c.selectMembership(active));
        return c;
    }

    static ResidentialTargetPtr country(const std::string& code, const std::string& name) {
        return std::make_shared<ResidentialTarget>(GeoCountry{code, name});
    }

    /// A session of the single-plan account stored as a previous run left it.
    void storeSingleSession() {
        // The stored user details are placeholders; the boot test expects the service's user to
        // replace them.
        auto store = makeStore();
        await(store->writeSession(
            Session{User{"1", "x@example.com", std::nullopt, std::nullopt, std::nullopt, "USD"}, singleKey, now()}));
    }

    static inline vantrel::test::TempDir* home = nullptr;
    static inline vantrel::test::SimProcess* sim = nullptr;
    static inline nlohmann::json baseFixture;
    // The key under which accountWith's cut-down account signs in.
    static inline const std::string singleKey = "vtsingle0123456789abcdef0123456789abcd";
    static inline int counter = 0;
    QString prefsFile;
    /// Where the exit check asks; the simulated service's IP-information endpoint unless set.
    std::optional<QUrl> exitCheckUrl;
    // Shared by every store a test opens.
    std::shared_ptr<SecureStore> secure = memorySecureStore();
    std::unique_ptr<AppController> controller;
    QStringList before;
};

// Even with no session, boot holds the splash for at least 500 ms before settling on signed out.
TEST_F(ControllerTest, BootWithoutSessionShowsSplashThenSignsOut) {
    const int handshakes = sim->tlsHandshakes();
    QElapsedTimer timer;
    timer.start();
    auto& c = start();
    EXPECT_EQ(c.phase(), AuthPhase::booting);
    await(c.booted());
    EXPECT_GE(timer.elapsed(), 500);
    EXPECT_EQ(c.phase(), AuthPhase::signedOut);
    EXPECT_FALSE(c.restoringSession());
    EXPECT_EQ(c.connection().status, ConnectionStatus::disconnected);
    // Nobody to sign in: the service is not even connected to.
    EXPECT_EQ(sim->tlsHandshakes(), handshakes);
}

// The stored active membership is the expired plan; the counters are read before start so only
// this boot's traffic is measured.
TEST_F(ControllerTest, BootRestoresStoredSessionAndDropsExpiredActiveMembership) {
    storeSingleSession();
    await(makeStore()->writeActiveMembership(std::string(expiredPlan)));
    const int handshakes = sim->tlsHandshakes();
    const int userReads = sim->requestCount("/api/v1/user/me");
    const int membershipReads = sim->requestCount("/api/v1/user/memberships");
    QElapsedTimer timer;
    timer.start();
    auto& c = start();
    // The session is known while the splash is still held: the boot connects to the service
    // meanwhile (HTTP/1.1: once for each of the four requests that follow), asking it nothing.
    ASSERT_TRUE(waitUntil([&] { return c.restoringSession() || c.phase() != AuthPhase::booting; }));
    EXPECT_TRUE(c.restoringSession());
    // The loop ends after four new TLS handshakes or when boot ends early, which would fail the
    // phase check.
    EXPECT_TRUE(waitUntil([&] { return sim->tlsHandshakes() >= handshakes + 4 || c.phase() != AuthPhase::booting; }));
    EXPECT_EQ(c.phase(), AuthPhase::booting);
    EXPECT_EQ(sim->requestCount("/api/v1/user/me"), userReads);
    EXPECT_EQ(sim->requestCount("/api/v1/user/memberships"), membershipReads);
    await(c.booted());
    // The user and the memberships came over those connections (the manager may open one more
    // while it learns the protocol); without them they would have made four more.
    EXPECT_LE(sim->tlsHandshakes() - handshakes, 5);
    EXPECT_GE(timer.elapsed(), 500);
    EXPECT_FALSE(c.restoringSession());
    ASSERT_EQ(c.phase(), AuthPhase::signedIn);
    ASSERT_TRUE(c.memberships());
    // The expired plan is gone; the only usable one takes its place, in memory and on disk.
    EXPECT_EQ(c.activeMembershipId(), std::optional<std::string>(fullPlan));
    EXPECT_EQ(await(makeStore()->readActiveMembership()), std::optional<std::string>(fullPlan));
    // The background refresh replaces the stored user with the service's.
    EXPECT_TRUE(waitUntil([&] { return c.session() && c.session()->user.email == "dana@example.com"; }));
}

// The single-plan account has one usable plan, which sign-in activates; the demo account has at
// least two, so none is activated.
TEST_F(ControllerTest, SignInActivatesTheOnlyUsableMembershipButNotOneOfSeveral) {
    auto& single = signedIn(singleKey, nullptr);
    EXPECT_EQ(single.activeMembershipId(), std::optional<std::string>(fullPlan));
    EXPECT_EQ(single.usableMemberships().size(), 1u);
    // The first controller is disposed and released before signedIn builds the next.
    controller->dispose();
    controller.reset();

    auto& demo = signedIn("", nullptr);
    EXPECT_FALSE(demo.activeMembershipId());
    EXPECT_GE(demo.usableMemberships().size(), 2u);
    EXPECT_TRUE(demo.canSwitchMembership());
}

// Once connected, the desktop points at the engine's local port in manual mode and the exit is in
// Germany.
TEST_F(ControllerTest, ConnectShowsTheGatewayExitAndRestoresOnDisconnect) {
    auto& c = signedIn();
    await(c.setTarget(fullPlan, country("de", "Germany")));
    await(c.connect());
    ASSERT_EQ(c.connection().status, ConnectionStatus::connected) << c.connection().error.value_or("");
    ASSERT_TRUE(c.connection().ip);
    EXPECT_EQ(c.connection().country, std::optional<std::string>("de"));
    const auto port = c.engine()->port();
    ASSERT_TRUE(port);
    EXPECT_EQ(proxyMode(), "'manual'");
    EXPECT_EQ(gsettingsGet("org.gnome.system.proxy.http", "port"), QString::number(*port));

    // A real client through the local proxy sees the same sticky exit.
    QProcess curl;
    // curl trusts the simulated CA and goes through the local proxy; the parse is told not to
    // throw, so unreadable output becomes a discarded value and fails the is_object check.
    curl.start("curl",
               {"-sS", "--max-time", "10", "--cacert", QString::fromStdString(sim->caPath()), "--proxy",
                QStringLiteral("http://127.0.0.1:%1").arg(*port), QString::fromStdString(sim->ipInfo()) + "/json"});
    ASSERT_TRUE(curl.waitForFinished(15000));
    auto seen = nlohmann::json::parse(curl.readAllStandardOutput().toStdString(), nullptr, false);
    ASSERT_TRUE(seen.is_object()) << curl.readAllStandardError().toStdString();
    EXPECT_EQ(seen.value("ip", ""), *c.connection().ip);

    await(c.disconnect());
    EXPECT_EQ(c.connection().status, ConnectionStatus::disconnected);
    EXPECT_EQ(desktopSettings(), before);
}

// Three ways of changing the connection, each expected to end connected, with different outcomes
// for the exit.
TEST_F(ControllerTest, NewIpSettingsAndLocationChangesPickTheRightSession) {
    auto& c = signedIn();
    await(c.setTarget(fullPlan, country("de", "Germany")));
    await(c.connect());
    ASSERT_EQ(c.connection().status, ConnectionStatus::connected) << c.connection().error.value_or("");
    const std::string first = *c.connection().ip;

    // Settings change: reconnects with the same session id, so the same exit.
    const auto firstSince = c.connection().since;
    // Changing the TTL reconnects (since moves) but keeps the session id, so the exit IP stays the
    // same.
    await(c.updateSettings(c.settings().copyWith({.ttlSeconds = 900})));
    ASSERT_EQ(c.connection().status, ConnectionStatus::connected);
    EXPECT_NE(c.connection().since, firstSince);
    EXPECT_EQ(*c.connection().ip, first);

    // New IP: a new session id; exits are drawn from ~500 addresses, so allow a rare repeat.
    std::string renewed = first;
    // Up to three tries, as a new session may by chance get the same address again.
    for (int i = 0; i < 3 && renewed == first; ++i) {
        await(c.newIp());
        ASSERT_EQ(c.connection().status, ConnectionStatus::connected);
        renewed = *c.connection().ip;
    }
    EXPECT_NE(renewed, first);

    // A new location reconnects at once, there.
    await(c.setTarget(fullPlan, country("fr", "France")));
    ASSERT_EQ(c.connection().status, ConnectionStatus::connected);
    EXPECT_EQ(c.connection().country, std::optional<std::string>("fr"));
}

TEST_F(ControllerTest, GatewayRejectionTearsDownAndRestoresDesktop) {
    auto& c = signedIn();
    await(c.connect());
    ASSERT_EQ(c.connection().status, ConnectionStatus::connected) << c.connection().error.value_or("");
    // Marking the plan out of traffic makes the gateway refuse the login with 407; after the
    // recheck, the engine must stop and the desktop must be restored.
    sim->setOutOfTraffic(fullPlan, true);
    await(c.recheckExit());  // the next request through the gateway meets the 407
    ASSERT_TRUE(waitUntil([&] { return c.connection().status == ConnectionStatus::error; }));
    EXPECT_EQ(c.connection().error.value_or(""),
              "Vantrel rejected the proxy login. Check your plan is active and has traffic left.");
    EXPECT_TRUE(waitUntil([&] { return !c.engine()->port() && desktopSettings() == before; }));
}

// The proxy-config request is held for 1.5 s once, so the disconnect arrives while connect waits
// for credentials.
TEST_F(ControllerTest, DisconnectWhileWaitingForCredentialsAppliesNothing) {
    auto& c = signedIn();
    sim->fault({{"path", "/api/v1/user/proxy-config"}, {"kind", "stall"}, {"stall_ms", 1500}, {"times", 1}});
    bool connectDone = false;
    // The coroutine runs up to its first suspension at once, so the status already reads
    // connecting on the next line; done is set only when connect returns.
    auto connecting = [](AppController& ctl, bool& done) -> QCoro::Task<void> {
        co_await ctl.connect();
        done = true;
    }(c, connectDone);
    EXPECT_EQ(c.connection().status, ConnectionStatus::connecting);
    await(c.disconnect());
    EXPECT_TRUE(waitUntil([&] { return connectDone; }));
    EXPECT_EQ(c.connection().status, ConnectionStatus::disconnected);
    EXPECT_FALSE(c.engine()->port());
    EXPECT_EQ(desktopSettings(), before);
}

// A 401 while connecting signs the user out; with a directory in place of the preferences file,
// forgetting the session fails as well.
TEST_F(ControllerTest, ConnectEndsInErrorWhenForgettingTheSessionFails) {
    auto& c = signedIn();
    // The key is refused while connecting, and the preferences file can no longer be written
    // (a folder stands in its place), so forgetting the session fails as well.
    sim->fault({{"path", "/api/v1/user/proxy-config"}, {"kind", "status"}, {"status", 401}});
    std::filesystem::remove(prefsFile.toStdString());
    std::filesystem::create_directory(prefsFile.toStdString());
    try {
        // connect may throw here, so its outcome is read from the controller's state instead.
        await(c.connect());
    } catch (...) {}
    EXPECT_EQ(c.connection().status, ConnectionStatus::error);
    EXPECT_EQ(c.connection().error.value_or(""), "Invalid API key");
    EXPECT_EQ(c.phase(), AuthPhase::signedOut);
    EXPECT_EQ(desktopSettings(), before);
}

// While connected, a gsettings that refuses writes makes the restore fail; the controller must
// then block connecting until a disconnect succeeds.
TEST_F(ControllerTest, FailedRestoreBlocksConnectingUntilADisconnectSucceeds) {
    auto& c = signedIn();
    await(c.connect());
    ASSERT_EQ(c.connection().status, ConnectionStatus::connected) << c.connection().error.value_or("");

    // A gsettings that refuses every write.
    vantrel::test::TempDir bin;
    {
        // The stub fails every set and passes every other command to the system gsettings; it is
        // put first on PATH.
        std::ofstream stub(bin / "gsettings");
        stub << "#!/bin/sh\n[ \"$1\" = set ] && { echo 'refused' >&2; exit 1; }\nexec /usr/bin/gsettings \"$@\"\n";
    }
    std::filesystem::permissions(bin / "gsettings", std::filesystem::perms::owner_all);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.qpath().toUtf8() + ":" + path);
    await(c.disconnect());
    EXPECT_TRUE(c.restoreFailed());
    EXPECT_FALSE(c.canConnect());
    EXPECT_EQ(c.connection().error.value_or(""),
              "Could not restore network settings. Retry disconnecting before closing Vantrel.");
    // Connecting while the restore has failed only yields an error status.
    await(c.connect());
    EXPECT_EQ(c.connection().status, ConnectionStatus::error);

    // With the real gsettings back, the retried disconnect restores the desktop and clears
    // restoreFailed.
    qputenv("PATH", path);
    await(c.disconnect());
    EXPECT_FALSE(c.restoreFailed());
    EXPECT_EQ(c.connection().status, ConnectionStatus::disconnected);
    EXPECT_EQ(desktopSettings(), before);
}

TEST_F(ControllerTest, ARefusedDesktopWriteFailsTheConnectThoughTheExitCheckRanMeanwhile) {
    auto& c = signedIn();
    // A gsettings that refuses only to switch the mode to manual; the exit check, which runs
    // while the desktop is written, still answers.
    vantrel::test::TempDir bin;
    {
        // In "gsettings set schema key value", $4 is the value, so only the write switching the
        // mode to manual is refused.
        std::ofstream stub(bin / "gsettings");
        stub << "#!/bin/sh\n[ \"$1\" = set ] && [ \"$4\" = \"'manual'\" ] && { echo 'refused' >&2; exit 1; }\n"
                "exec /usr/bin/gsettings \"$@\"\n";
    }
    std::filesystem::permissions(bin / "gsettings", std::filesystem::perms::owner_all);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.qpath().toUtf8() + ":" + path);
    // PATH is restored right after connect so the checks that follow use the real gsettings.
    await(c.connect());
    qputenv("PATH", path);
    EXPECT_EQ(c.connection().status, ConnectionStatus::error);
    EXPECT_EQ(c.connection().error.value_or(""), "Could not change the system proxy (gsettings set: refused)");
    EXPECT_FALSE(c.engine()->port());
    EXPECT_EQ(desktopSettings(), before);
}

// An automatic update must refuse to run while connected and leave the connection as it was;
// shutdown then restores the desktop.
TEST_F(ControllerTest, AutomaticUpdateWaitsForDisconnectAndShutdownRestores) {
    auto& c = signedIn();
    await(c.connect());
    ASSERT_EQ(c.connection().status, ConnectionStatus::connected) << c.connection().error.value_or("");
    bool ran = false;
    auto job = [&ran]() -> QCoro::Task<void> {
        ran = true;
        co_return;
    };
    try {
        // The job may run only if prepareForUpdate lets it, and ran stays false when it refuses.
        await(c.prepareForUpdate(job, /*automatic=*/true));
        FAIL() << "an automatic update went ahead while connected";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Automatic updates wait until Vantrel is disconnected.");
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(c.connection().status, ConnectionStatus::connected);
    EXPECT_EQ(proxyMode(), "'manual'");

    await(c.shutdown());
    EXPECT_EQ(c.connection().status, ConnectionStatus::disconnected);
    EXPECT_EQ(desktopSettings(), before);
}

// Auto-connect is on and an update has left suppressReconnect, so the first start must stay
// disconnected; the flag is consumed then, and the next start connects.
TEST_F(ControllerTest, AutoConnectAtStartIsSkippedOnceAfterAnUpdate) {
    storeSingleSession();
    await(makeStore()->writeSettings(ProxySettings{}.copyWith({.autoConnect = true})));
    // What an installation hands over to the next start.
    UpdateStore::open(desktopPreferences(prefsFile))->write("suppressReconnect", "true");
    ControllerOptions options;
    options.consumeRestartSuppression = [this] {
        // The callback reads the preferences file each time it runs; the app identity string is
        // passed as given.
        return UpdateStore::consumeRestartSuppression(desktopPreferences(prefsFile), "vantrel:1.0.0:1");
    };

    for (const bool firstAfterUpdate : {true, false}) {
        SCOPED_TRACE(firstAfterUpdate ? "first start after the update" : "the start after it");
        auto& c = start(options);
        await(c.booted());
        ASSERT_EQ(c.phase(), AuthPhase::signedIn);
        EXPECT_EQ(c.activeMembershipId(), std::optional<std::string>(fullPlan));
        if (firstAfterUpdate) {
            EXPECT_EQ(c.connection().status, ConnectionStatus::disconnected);
            EXPECT_FALSE(c.engine()->port());
            EXPECT_EQ(desktopSettings(), before);
        } else {
            EXPECT_EQ(c.connection().status, ConnectionStatus::connected) << c.connection().error.value_or("");
            EXPECT_EQ(proxyMode(), "'manual'");
            await(c.disconnect());
        }
        // Each pass disposes its controller so the next start is a fresh run over the same files.
        controller->dispose();
        controller.reset();
    }
}

// Both a sign-out and a 401 from the service must end the session and disconnect, while the chosen
// target, the recent list and the settings stay stored.
TEST_F(ControllerTest, SignOutAndARefusedKeyEndTheSessionButKeepTheChoices) {
    struct Case {
        const char* name;
        std::function<void(AppController&)> end;
    };
    const std::vector<Case> cases = {
        {"sign-out", [](AppController& c) { await(c.signOut()); }},
        {"401 on a membership load",
         [](AppController& c) {
             sim->fault({{"path", "/api/v1/user/memberships"}, {"kind", "status"}, {"status", 401}, {"times", 1}});
             // The refused load returns no memberships.
             EXPECT_TRUE(await(c.reloadMemberships()).empty());
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto& c = signedIn();
        await(c.setTarget(fullPlan, country("de", "Germany")));
        await(c.updateSettings(c.settings().copyWith({.ttlSeconds = 900})));
        await(c.connect());
        ASSERT_EQ(c.connection().status, ConnectionStatus::connected) << c.connection().error.value_or("");

        k.end(c);
        EXPECT_EQ(c.phase(), AuthPhase::signedOut);
        EXPECT_FALSE(c.session());
        EXPECT_FALSE(c.memberships());
        EXPECT_FALSE(c.activeMembershipId());
        EXPECT_EQ(c.connection().status, ConnectionStatus::disconnected);
        EXPECT_FALSE(c.engine()->port());
        EXPECT_EQ(desktopSettings(), before);

        // A new store reads the file as the next run would: session and active membership gone,
        // the German target, one recent place and TTL 900 kept.
        auto store = makeStore();
        EXPECT_FALSE(await(store->readSession()));
        EXPECT_FALSE(await(store->readActiveMembership()));
        const auto targets = await(store->readTargets());
        ASSERT_EQ(targets.count(fullPlan), 1u);
        EXPECT_EQ(std::dynamic_pointer_cast<const ResidentialTarget>(targets.at(fullPlan))->country->code, "de");
        EXPECT_EQ(await(store->readRecentTargets()).size(), 1u);
        EXPECT_EQ(await(store->readSettings()).ttlSeconds, 900);
        controller->dispose();
        controller.reset();
    }
}

// Each case leads connect into a different failure and checks its message, that no exit IP is
// shown and that the desktop is left as it was.
TEST_F(ControllerTest, AFailedConnectNamesItsCause) {
    const QByteArray path = qgetenv("PATH");
    vantrel::test::TempDir emptyBin;
    struct Case {
        const char* name;
        TargetPtr target;
        bool exitUnreachable;  // the gateway finds nothing at the IP-information address
        std::function<void()> arrange;
        const char* message;
        AuthPhase phase = AuthPhase::signedIn;
    };
    // The two "no exit" cases differ only in the target: a country reports no IP for the location,
    // the random location reports an unresponsive gateway.
    const std::vector<Case> cases = {
        {"login rejected while connecting", country("de", "Germany"), false,
         [] { sim->setOutOfTraffic(fullPlan, true); },
         "Vantrel rejected the proxy login. Check your plan is active and has traffic left."},
        {"no exit for a country", country("de", "Germany"), true, [] {},
         "No IP is available for this location right now. Try a wider area."},
        {"no exit for the random location", ResidentialTarget::random(), true, [] {},
         "The Vantrel gateway did not respond. Check your plan has traffic left."},
        {"no settings tool", country("de", "Germany"), false, [&] { qputenv("PATH", emptyBin.qpath().toUtf8()); },
         "This Linux desktop has no GNOME proxy settings (gsettings)."},
        {"key refused", country("de", "Germany"), false,
         [] {
             sim->fault({{"path", "/api/v1/user/proxy-config"}, {"kind", "status"}, {"status", 401}});
         },
         "Invalid API key", AuthPhase::signedOut},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The exit check is pointed at an address the gateway cannot reach only for the cases that
        // ask for it.
        exitCheckUrl.reset();
        if (k.exitUnreachable) exitCheckUrl = QUrl(QStringLiteral("https://ipinfo-gone.sim.test:1"));
        auto& c = signedIn();
        await(c.setTarget(fullPlan, k.target));
        k.arrange();
        await(c.connect());
        // PATH, faults and fixture are reset right after connect, before the checks, so the store
        // reads and the next case run normally.
        qputenv("PATH", path);
        sim->clearFaults();
        sim->setFixture(baseFixture);

        EXPECT_EQ(c.connection().status, ConnectionStatus::error);
        EXPECT_EQ(c.connection().error.value_or(""), k.message);
        EXPECT_FALSE(c.connection().ip);
        EXPECT_EQ(c.phase(), k.phase);
        EXPECT_EQ(await(makeStore()->readSession()).has_value(), k.phase == AuthPhase::signedIn);
        EXPECT_FALSE(c.engine()->port());
        EXPECT_EQ(desktopSettings(), before);
        controller->dispose();
        controller.reset();
    }
}

// Requiring an update disconnects on its own and stops both connect and a location change from
// connecting; once cleared, connect uses the France target chosen while blocked.
TEST_F(ControllerTest, ARequiredUpdateDisconnectsAndBlocksConnecting) {
    auto& c = signedIn();
    await(c.connect());
    ASSERT_EQ(c.connection().status, ConnectionStatus::connected) << c.connection().error.value_or("");

    c.setUpdateRequired(true);
    EXPECT_FALSE(c.canConnect());
    EXPECT_TRUE(
        waitUntil([&] { return c.connection().status == ConnectionStatus::disconnected && !c.engine()->port(); }));
    EXPECT_EQ(desktopSettings(), before);
    await(c.connect());
    await(c.setTarget(fullPlan, country("fr", "France")));
    EXPECT_EQ(c.connection().status, ConnectionStatus::disconnected);
    EXPECT_FALSE(c.engine()->port());
    EXPECT_EQ(desktopSettings(), before);

    c.setUpdateRequired(false);
    EXPECT_TRUE(c.canConnect());
    await(c.connect());
    EXPECT_EQ(c.connection().status, ConnectionStatus::connected) << c.connection().error.value_or("");
    EXPECT_EQ(c.connection().country, std::optional<std::string>("fr"));
}

// A membership load answered after a newer one must be discarded.
TEST_F(ControllerTest, AnOvertakenMembershipLoadChangesNothing) {
    auto& c = signedIn("", nullptr);
    const std::size_t all = c.memberships()->size();
    ASSERT_GT(all, 1u);
    nlohmann::json fewer = baseFixture;
    fewer["accounts"][0] = accountWith(sim->demoKey(), {fullPlan});

    // The first load is held at the service until the second has been answered with fewer
    // plans; it then answers with all of them.
    const int asked = sim->requestCount("/api/v1/user/memberships");
    // The stall holds only the next membership request, the first reload, for 3 s; the wait makes
    // sure it has reached the service before the fixture changes.
    sim->fault({{"path", "/api/v1/user/memberships"}, {"kind", "stall"}, {"stall_ms", 3000}, {"times", 1}});
    auto first = c.reloadMemberships();
    ASSERT_TRUE(waitUntil([&] { return sim->requestCount("/api/v1/user/memberships") > asked; }));
    sim->setFixture(fewer);
    // The second reload is answered at once with the one-plan account; the fixture is then set
    // back, so the held first load answers with all plans.
    EXPECT_EQ(await(c.reloadMemberships()).size(), 1u);
    sim->setFixture(baseFixture);
    // The overtaken load yields nothing and leaves the newer single-plan list in place, with no
    // error.
    EXPECT_TRUE(await(std::move(first)).empty());
    ASSERT_TRUE(c.memberships());
    EXPECT_EQ(c.memberships()->size(), 1u);
    EXPECT_FALSE(c.membershipsError());
}

// Six countries are chosen in turn; only the last five stay, newest first, so Germany drops out.
TEST_F(ControllerTest, RecentTargetsKeepTheLastFivePlacesNewestFirst) {
    auto& c = signedIn();
    for (const auto& [code, name] : std::vector<std::pair<std::string, std::string>>{{"de", "Germany"},
                                                                                     {"fr", "France"},
                                                                                     {"gb", "United Kingdom"},
                                                                                     {"jp", "Japan"},
                                                                                     {"br", "Brazil"},
                                                                                     {"us", "United States"}})
        await(c.setTarget(fullPlan, country(code, name)));
    auto codes = [](const std::vector<ResidentialTargetPtr>& recent) {
        std::vector<std::string> out;
        for (const auto& t : recent) out.push_back(t->country->code);
        return out;
    };
    EXPECT_EQ(codes(c.recentTargets()), (std::vector<std::string>{"us", "br", "jp", "gb", "fr"}));

    // Chosen again: to the front, once. The random location is no place to remember.
    await(c.setTarget(fullPlan, country("jp", "Japan")));
    await(c.setTarget(fullPlan, ResidentialTarget::random()));
    const std::vector<std::string> expected{"jp", "us", "br", "gb", "fr"};
    EXPECT_EQ(codes(c.recentTargets()), expected);
    EXPECT_EQ(codes(await(makeStore()->readRecentTargets())), expected);
}

// A Berlin city target is stored, then the plan's pool becomes "country" and the memberships are
// reloaded.
TEST_F(ControllerTest, AStoredCityIsUsedAsItsCountryAfterAPlanDowngrade) {
    auto& c = signedIn();
    await(c.setTarget(fullPlan,
                      std::make_shared<ResidentialTarget>(GeoCountry{"de", "Germany"}, GeoRegion{"be", "Berlin"},
                                                          GeoCity{"berlin", "Berlin", "be"})));
    nlohmann::json downgraded = baseFixture;
    downgraded["accounts"][0]["memberships"][fullPlan]["pool"] = "country";
    sim->setFixture(downgraded);
    await(c.reloadMemberships());

    // The target in use is cut down to Germany, without region or city.
    auto fitted = std::dynamic_pointer_cast<const ResidentialTarget>(c.targetFor(fullPlan));
    ASSERT_TRUE(fitted && fitted->country);
    EXPECT_EQ(fitted->country->code, "de");
    EXPECT_FALSE(fitted->region || fitted->city);
    // The stored choice keeps its city for a plan that allows it again.
    auto stored = std::dynamic_pointer_cast<const ResidentialTarget>(await(makeStore()->readTargets()).at(fullPlan));
    ASSERT_TRUE(stored && stored->city);
    EXPECT_EQ(stored->city->slug, "berlin");

    // Connecting uses the cut-down target: no city, exit in Germany.
    await(c.connect());
    ASSERT_EQ(c.connection().status, ConnectionStatus::connected) << c.connection().error.value_or("");
    auto used = std::dynamic_pointer_cast<const ResidentialTarget>(c.connection().target);
    ASSERT_TRUE(used);
    EXPECT_FALSE(used->city);
    EXPECT_EQ(c.connection().country, std::optional<std::string>("de"));
}

// Switching to another usable plan while connected disconnects and stores the new choice.
TEST_F(ControllerTest, ChoosingAnotherMembershipWhileConnectedDisconnects) {
    auto& c = signedIn();
    await(c.connect());
    ASSERT_EQ(c.connection().status, ConnectionStatus::connected) << c.connection().error.value_or("");
    const auto since = c.connection().since;

    // The same one, and one that cannot be used, change nothing.
    await(c.selectMembership(fullPlan));
    await(c.selectMembership(expiredPlan));
    EXPECT_EQ(c.connection().status, ConnectionStatus::connected);
    EXPECT_EQ(c.connection().since, since);
    EXPECT_EQ(c.activeMembershipId(), std::optional<std::string>(fullPlan));

    // This id is not in the single-plan account, so it comes from the demo account the test signs
    // in with.
    await(c.selectMembership("res_country_3a90"));
    EXPECT_EQ(c.activeMembershipId(), std::optional<std::string>("res_country_3a90"));
    EXPECT_EQ(await(makeStore()->readActiveMembership()), std::optional<std::string>("res_country_3a90"));
    EXPECT_EQ(c.connection().status, ConnectionStatus::disconnected);
    EXPECT_FALSE(c.engine()->port());
    EXPECT_EQ(desktopSettings(), before);
}

// The catalog directory is pointed at the source tree so the German texts can be loaded.
TEST_F(ControllerTest, ALanguageChangeLoadsItsTextsWithoutReconnecting) {
    I18n::setCatalogDir(QString::fromStdString((vantrel::test::sourceDir() / "assets/i18n").string()));
    auto& c = signedIn();
    await(c.connect());
    ASSERT_EQ(c.connection().status, ConnectionStatus::connected) << c.connection().error.value_or("");
    const auto since = c.connection().since;

    // The screens rebuild on the notification, so the new texts must be there by then.
    QStringList seen;
    // tr is evaluated inside each changed notification, so the last value shows which texts were
    // loaded at that moment.
    auto watching =
        QObject::connect(&c, &AppController::changed, [&] { seen << tr("Could not load your memberships."); });
    await(c.setLanguage(std::string("de")));
    QObject::disconnect(watching);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.last(), QStringLiteral("Ihre Tarife konnten nicht geladen werden."));
    EXPECT_EQ(c.settings().language, std::optional<std::string>("de"));
    EXPECT_EQ(await(makeStore()->readSettings()).language, std::optional<std::string>("de"));
    EXPECT_EQ(c.connection().status, ConnectionStatus::connected);
    EXPECT_EQ(c.connection().since, since);

    // Clearing the language removes it from the stored settings and still does not reconnect.
    await(c.setLanguage(std::nullopt));
    EXPECT_FALSE(await(makeStore()->readSettings()).language);
    EXPECT_EQ(c.connection().since, since);
    // The default catalog directory and English are restored for the tests that follow.
    I18n::setCatalogDir({});
    I18n::loadNow(QStringLiteral("en"));
}

// Run only as the child of the crash test: connects and waits to be killed.
TEST_F(ControllerTest, DISABLED_CrashChild) {
    // The flag is the path of the file the parent waits for; without it this test fails at once.
    const QByteArray flag = qgetenv("VANTREL_CRASH_FLAG");
    ASSERT_FALSE(flag.isEmpty());
    auto& c = signedIn();
    await(c.connect());
    ASSERT_EQ(c.connection().status, ConnectionStatus::connected) << c.connection().error.value_or("");
    // The file appears only after connecting, telling the parent the desktop is now in manual
    // mode.
    std::ofstream(flag.toStdString()) << "connected\n";
    // Sleeps until the parent kills the process.
    for (;;) QThread::sleep(1);
}

// A child process connects and is killed mid-connection; a new boot over the same preferences file
// must put the desktop back as it was before.
TEST_F(ControllerTest, BootRepairsTheDesktopAfterACrash) {
    vantrel::test::TempDir work;
    const std::string flag = (work / "connected").string();
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    // The child gets the flag path and this test's preferences file; the environment it inherits
    // keeps the private gsettings home.
    env.insert("VANTREL_CRASH_FLAG", QString::fromStdString(flag));
    env.insert("VANTREL_CRASH_PREFS", prefsFile);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=ControllerTest.DISABLED_CrashChild"});
    // Up to 60 s for the child to start, boot, sign in and connect.
    const bool connected = waitUntil([&] { return std::filesystem::exists(flag); }, 60s);
    const QString modeWhileConnected = proxyMode();
    child.kill();  // SIGKILL: no chance to restore anything
    child.waitForFinished(10000);
    // The child is killed and reaped before the assertion, so a failed wait leaves no process
    // behind.
    ASSERT_TRUE(connected) << "the child never connected";
    EXPECT_EQ(modeWhileConnected, "'manual'");

    // The new controller never connected; any repair of the desktop comes from its boot.
    auto& c = start();
    await(c.booted());
    EXPECT_EQ(desktopSettings(), before);
    EXPECT_FALSE(c.restoreFailed());
}

}  // namespace
