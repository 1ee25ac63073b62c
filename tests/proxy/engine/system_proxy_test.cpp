// The desktop's proxy settings through the real `gsettings` tool on a private keyfile database.
#include "gsettings_fixture.h"

#include "await.h"
#include "data/store.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "proxy/system_proxy.h"

#include <QRegularExpression>
#include <nlohmann/json.hpp>

using namespace vantrel;
using vantrel::test::await;

namespace {

const QString proxy = QStringLiteral("org.gnome.system.proxy");
const QString http = QStringLiteral("org.gnome.system.proxy.http");
const QString https = QStringLiteral("org.gnome.system.proxy.https");

class SystemProxyTest : public vantrel::test::GsettingsFixture {
protected:
    void SetUp() override {
        GsettingsFixture::SetUp();
        store = newStore();
    }

    // A store over a preferences file in the test folder: a new one is what the next run sees.
    std::shared_ptr<PersistentStore> newStore() {
        return std::make_shared<PersistentStore>(
            desktopPreferences(QString::fromStdString((dir / "prefs.ini").string())),
            memorySecureStore());
    }

    /// The six settings in table order.
    static QStringList snapshot() {
        QStringList values;
        for (const auto& [schema, key] : LinuxSystemProxy::settings()) values << get(schema, key);
        return values;
    }

    void setUserValues() {
        set(proxy, "mode", "'auto'");
        set(proxy, "ignore-hosts", "['corp.example', '10.0.0.0/8']");
        set(http, "host", "squid.lan");
        set(http, "port", "3128");
        set(https, "host", "squid.lan");
        set(https, "port", "3129");
    }

    std::optional<Json> backup() { return await(store->readProxyBackup()); }

    std::shared_ptr<PersistentStore> store;
};

}  // namespace

TEST_F(SystemProxyTest, EnablePointsTheDesktopAtThePortAndDisablePutsEverythingBack) {
    setUserValues();
    const QStringList before = snapshot();
    LinuxSystemProxy sp(store);

    await(sp.enable(4321, {"localhost", "*.localhost", "it's\\odd"}));
    EXPECT_EQ(snapshot(), (QStringList{"'manual'", R"(['localhost', '*.localhost', "it's\\odd"])",
                                       "'127.0.0.1'", "4321", "'127.0.0.1'", "4321"}));
    auto saved = backup();
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["platform"], "linux");
    EXPECT_EQ((*saved)["org.gnome.system.proxy mode"], "'auto'");
    EXPECT_EQ((*saved)["org.gnome.system.proxy.http port"], "3128");
    EXPECT_EQ(saved->size(), 7u);

    // A second enable (new port, new list) keeps the backup of the user's own values.
    await(sp.enable(5555, {"localhost"}));
    EXPECT_EQ(get(http, "port"), "5555");
    EXPECT_EQ(backup(), saved);

    await(sp.disable());
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(backup());
}

TEST_F(SystemProxyTest, WritesTheModeLastAndRestoresItFirst) {
    LinuxSystemProxy sp(store);
    await(sp.enable(4321, {"localhost"}));
    QStringList sets = calls().filter(QRegularExpression("^set "));
    ASSERT_EQ(sets.size(), 6);
    EXPECT_EQ(sets.first(), "set org.gnome.system.proxy.http host 127.0.0.1");
    EXPECT_EQ(sets.last(), "set org.gnome.system.proxy mode 'manual'");

    clearCalls();
    await(sp.disable());
    QStringList restore = calls();
    ASSERT_EQ(restore.size(), 12);  // set and read-back for each setting
    EXPECT_EQ(restore[0], "set org.gnome.system.proxy mode 'none'");
    EXPECT_EQ(restore[1], "get org.gnome.system.proxy mode");

    // Without a backup nothing runs.
    clearCalls();
    await(sp.disable());
    EXPECT_TRUE(calls().isEmpty());
}

TEST_F(SystemProxyTest, PartialOldBackupRestoresOnlyItsKeys) {
    await(store->writeProxyBackup(Json{{"platform", "linux"},
                                       {"org.gnome.system.proxy mode", "'none'"},
                                       {"org.gnome.system.proxy.http port", "8080"},
                                       {"org.gnome.system.proxy.https port", 17}}));
    set(proxy, "mode", "'manual'");
    set(http, "port", "9999");
    set(https, "port", "7777");

    await(LinuxSystemProxy(store).disable());
    EXPECT_EQ(get(proxy, "mode"), "'none'");
    EXPECT_EQ(get(http, "port"), "8080");
    EXPECT_EQ(get(https, "port"), "7777");  // not text in the backup: left alone
    EXPECT_EQ(calls().size(), 4);
    EXPECT_FALSE(backup());
}

TEST_F(SystemProxyTest, RecoversAfterACrashInTheNextRun) {
    setUserValues();
    const QStringList before = snapshot();
    {
        LinuxSystemProxy crashed(store);
        await(crashed.enable(4321, {"localhost"}));
    }
    auto nextRun = newStore();
    ASSERT_TRUE(await(nextRun->readProxyBackup()));
    await(LinuxSystemProxy(nextRun).disable());
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(await(nextRun->readProxyBackup()));
}

TEST_F(SystemProxyTest, FailingToolKeepsTheBackupAndNamesTheSubcommand) {
    setUserValues();
    useWrapper(R"(if [ "$1" = set ]; then echo "  GSettings: write denied " >&2; exit 1; fi)");
    LinuxSystemProxy sp(store);
    const QString expected = "Could not change the system proxy (gsettings set: GSettings: write denied)";
    try {
        await(sp.enable(4321, {"localhost"}));
        FAIL() << "enable succeeded";
    } catch (const SystemProxyException& e) {
        EXPECT_EQ(e.message(), expected);
    }
    auto saved = backup();
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["org.gnome.system.proxy mode"], "'auto'");

    try {
        await(sp.disable());
        FAIL() << "disable succeeded";
    } catch (const SystemProxyException& e) {
        EXPECT_EQ(e.message(), expected);
    }
    EXPECT_EQ(backup(), saved);
}

TEST_F(SystemProxyTest, RefusesARestoreThatDoesNotReadBack) {
    LinuxSystemProxy sp(store);
    await(sp.enable(4321, {"localhost"}));
    // A desktop that accepts the write of the mode but keeps its value.
    useWrapper(R"(if [ "$1" = set ] && [ "$3" = mode ]; then exit 0; fi)");
    try {
        await(sp.disable());
        FAIL() << "disable succeeded";
    } catch (const SystemProxyException& e) {
        EXPECT_EQ(e.message(), "Could not confirm restored proxy settings.");
    }
    EXPECT_TRUE(backup());
    EXPECT_EQ(get(proxy, "mode"), "'manual'");
}

TEST_F(SystemProxyTest, MissingOrHangingTool) {
    LinuxSystemProxy missing(store, "vantrel-no-such-tool");
    try {
        await(missing.enable(4321, {"localhost"}));
        FAIL() << "enable succeeded";
    } catch (const SystemProxyException& e) {
        EXPECT_EQ(e.message(), "This Linux desktop has no GNOME proxy settings (gsettings).");
    }
    EXPECT_FALSE(backup());

    // With a backup present the process error passes unchanged.
    await(store->writeProxyBackup(Json{{"platform", "linux"}, {"org.gnome.system.proxy mode", "'none'"}}));
    EXPECT_THROW(await(missing.disable()), ProcessFailure);

    useWrapper("sleep 5");
    LinuxSystemProxy slow(store, "gsettings", std::chrono::milliseconds(200));
    try {
        await(slow.disable());
        FAIL() << "disable succeeded";
    } catch (const ProcessFailure& e) {
        EXPECT_FALSE(e.notStarted);
        EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(backup());
}

TEST(SystemProxyIgnoreHosts, QuotesEveryEntryAsAGVariantString) {
    EXPECT_EQ(LinuxSystemProxy::ignoreHostsValue({}), "[]");
    EXPECT_EQ(LinuxSystemProxy::ignoreHostsValue({"localhost", "*.localhost"}),
              "['localhost', '*.localhost']");
    // A stored entry that tries to end the string and add its own.
    EXPECT_EQ(LinuxSystemProxy::ignoreHostsValue({"a', 'evil", "b\\"}), R"(['a\', \'evil', 'b\\'])");
}
