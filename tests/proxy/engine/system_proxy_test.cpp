// The desktop's proxy settings through the real `gsettings` tool on a private database: on the
// keyfile backend, and on dconf (the desktop's own backend) in a session bus of its own.
#include "gsettings_fixture.h"

#include "await.h"
#include "data/store.h"
#include "fuzz_seeds.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "proxy/system_proxy.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

using namespace vantrel;
using vantrel::test::await;

// Readable failure output for QString and QStringList.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

const QString proxy = QStringLiteral("org.gnome.system.proxy");
const QString http = QStringLiteral("org.gnome.system.proxy.http");
const QString https = QStringLiteral("org.gnome.system.proxy.https");

// The "begin" line of a write of any of the five settings besides the mode.
const std::string writeOfTheFive = R"(^begin set org\.gnome\.system\.proxy(\.https?)? (ignore-hosts|host|port) )";

enum class Backend { keyfile, dconf };

class SystemProxyTest : public vantrel::test::GsettingsFixture {
protected:
    void SetUp() override {
        GsettingsFixture::SetUp();
        store = newStore();
    }

    // A store over a preferences file in the test folder: a new one is what the next run sees.
    std::shared_ptr<PersistentStore> newStore() {
        return std::make_shared<PersistentStore>(
            desktopPreferences(QString::fromStdString((dir / "prefs.ini").string())), memorySecureStore());
    }

    /// The six settings in table order.
    static QStringList snapshot() {
        QStringList values;
        for (const auto& [schema, key] : LinuxSystemProxy::settings()) values << get(schema, key);
        return values;
    }

    /// Values other than the defaults and other than what `enable` writes, so that every
    /// write changes something.
    void setUserValues() {
        set(proxy, "mode", "'auto'");
        set(proxy, "ignore-hosts", "['corp.example', '10.0.0.0/8']");
        set(http, "host", "squid.lan");
        set(http, "port", "3128");
        set(https, "host", "squid.lan");
        set(https, "port", "3129");
    }

    std::optional<Json> backup() { return await(store->readProxyBackup()); }

    /// Position of the first timeline line starting with `prefix`; -1 when there is none.
    static int firstStarting(const QStringList& lines, const QString& prefix) {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].startsWith(prefix)) return i;
        return -1;
    }

    /// True when no two writes overlapped: every "begin set" is followed by its own "end set".
    static bool writesOneAtATime(const QStringList& timeline) {
        const QStringList writes = timeline.filter(QRegularExpression("^(begin|end) set "));
        for (int i = 0; i + 1 < writes.size(); i += 2)
            if (!writes[i].startsWith("begin ") || writes[i + 1] != "end " + writes[i].mid(6)) return false;
        return writes.size() % 2 == 0;
    }

    std::shared_ptr<PersistentStore> store;
};

// The same contract on both backends. Only dconf takes overlapping writes (the keyfile backend
// keeps one of them), so they run at once there and one at a time on the keyfile backend.
class SystemProxyOnBackend : public SystemProxyTest, public ::testing::WithParamInterface<Backend> {
protected:
    void SetUp() override {
        SystemProxyTest::SetUp();
        if (dconf()) useDconf();
    }
    bool dconf() const { return GetParam() == Backend::dconf; }
};

INSTANTIATE_TEST_SUITE_P(Backends, SystemProxyOnBackend, ::testing::Values(Backend::keyfile, Backend::dconf),
                         [](const auto& info) { return info.param == Backend::dconf ? "dconf" : "keyfile"; });

}  // namespace

TEST_P(SystemProxyOnBackend, EnablePointsTheDesktopAtThePortAndDisablePutsEverythingBack) {
    setUserValues();
    const QStringList before = snapshot();
    LinuxSystemProxy sp(store);

    await(sp.enable(4321, {"localhost", "*.localhost", "it's\\odd"}));
    EXPECT_EQ(snapshot(), (QStringList{"'manual'", R"(['localhost', '*.localhost', "it's\\odd"])", "'127.0.0.1'",
                                       "4321", "'127.0.0.1'", "4321"}));
    auto saved = backup();
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["platform"], "linux");
    EXPECT_EQ((*saved)["org.gnome.system.proxy mode"], "'auto'");
    EXPECT_EQ((*saved)["org.gnome.system.proxy ignore-hosts"], "['corp.example', '10.0.0.0/8']");
    EXPECT_EQ((*saved)["org.gnome.system.proxy.http port"], "3128");
    EXPECT_EQ((*saved)["org.gnome.system.proxy.https port"], "3129");
    EXPECT_EQ(saved->size(), 7u);

    // A second enable (new port, new list) keeps the backup of the user's own values.
    await(sp.enable(5555, {"localhost"}));
    EXPECT_EQ(snapshot(), (QStringList{"'manual'", "['localhost']", "'127.0.0.1'", "5555", "'127.0.0.1'", "5555"}));
    EXPECT_EQ(backup(), saved);

    await(sp.disable());
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(backup());
}

TEST_P(SystemProxyOnBackend, RunsTheIndependentSettingsAtOnceAndTheModeOnItsOwn) {
    setUserValues();
    const QStringList before = snapshot();
    // Each of these runs waits until all of its kind have started, and fails after a while:
    // the call succeeds only if they really run at the same time.
    const std::string theFiveAtOnce = dconf() ? atOnce(writeOfTheFive, 5) : "";
    useWrapper(atOnce("^begin get ", 6) + "\n" + theFiveAtOnce);
    LinuxSystemProxy sp(store);

    await(sp.enable(4321, {"localhost"}));
    QStringList t = timeline();
    EXPECT_EQ(t.filter(QRegularExpression("^end get ")).size(), 6);
    // The mode is written only once the other five have ended.
    const int modeWrite = t.indexOf("begin set org.gnome.system.proxy mode 'manual'");
    ASSERT_GE(modeWrite, 0) << t.join('\n').toStdString();
    const QStringList ended = t.filter(QRegularExpression("^end set "));
    ASSERT_EQ(ended.size(), 6);
    for (const QString& line : ended) {
        if (!line.contains(" mode ")) {
            EXPECT_LT(t.indexOf(line), modeWrite) << line.toStdString();
        }
    }
    if (!dconf()) {
        EXPECT_TRUE(writesOneAtATime(t)) << t.join('\n').toStdString();
        EXPECT_EQ(t.filter(QRegularExpression("^begin set ")),
                  (QStringList{"begin set org.gnome.system.proxy ignore-hosts ['localhost']",
                               "begin set org.gnome.system.proxy.http host 127.0.0.1",
                               "begin set org.gnome.system.proxy.http port 4321",
                               "begin set org.gnome.system.proxy.https host 127.0.0.1",
                               "begin set org.gnome.system.proxy.https port 4321",
                               "begin set org.gnome.system.proxy mode 'manual'"}));
    }

    clearCalls();
    useWrapper(theFiveAtOnce);
    await(sp.disable());
    EXPECT_EQ(snapshot(), before);
    t = timeline();
    ASSERT_EQ(t.size(), 24) << t.join('\n').toStdString();  // a write and a read-back per setting
    // The mode is put back and confirmed before anything else starts.
    EXPECT_EQ(t.mid(0, 4),
              (QStringList{"begin set org.gnome.system.proxy mode 'auto'", "end set org.gnome.system.proxy mode 'auto'",
                           "begin get org.gnome.system.proxy mode", "end get org.gnome.system.proxy mode"}));
    // Every value is read back after its own write.
    for (const auto& [schema, key] : LinuxSystemProxy::settings()) {
        const QString setting = schema + ' ' + key;
        const int written = firstStarting(t, "end set " + setting + ' ');
        const int readBack = firstStarting(t, "begin get " + setting);
        EXPECT_GE(written, 0) << setting.toStdString();
        EXPECT_LT(written, readBack) << setting.toStdString();
    }
    if (!dconf()) {
        EXPECT_TRUE(writesOneAtATime(t)) << t.join('\n').toStdString();
    }

    // Without a backup nothing runs.
    clearCalls();
    await(sp.disable());
    EXPECT_TRUE(calls().isEmpty());
}

TEST_P(SystemProxyOnBackend, AFailedSettingKeepsTheBackupAndIsTheOneReported) {
    struct Case {
        const char* what;
        bool onEnable;
        QString slowFailure;  // fails late
        QString fastFailure;  // fails at once; empty: none
        QString reported;
    };
    const QString mode = "org.gnome.system.proxy mode";
    const QString ignoreHosts = "org.gnome.system.proxy ignore-hosts";
    const QString httpPort = "org.gnome.system.proxy.http port";
    const QString httpsHost = "org.gnome.system.proxy.https host";
    const QString httpsPort = "org.gnome.system.proxy.https port";
    const Case cases[] = {
        // When several fail, the first in table order is reported, whichever ended first.
        {"enable, two of the five", true, httpPort, httpsHost, httpPort},
        {"enable, the mode", true, mode, "", mode},
        {"disable, two of the five", false, ignoreHosts, httpsPort, ignoreHosts},
        {"disable, the mode", false, mode, "", mode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        await(store->writeProxyBackup(std::nullopt));
        useWrapper("");
        setUserValues();
        const QStringList before = snapshot();
        LinuxSystemProxy sp(store);
        if (!c.onEnable) await(sp.enable(4321, {"localhost"}));
        const QStringList enabled = snapshot();
        const auto saved = c.onEnable ? std::nullopt : backup();

        useWrapper((
                       R"(if [ "$1" = set ]; then case "$2 $3" in
  ")" + c.slowFailure + R"(") sleep 0.3; echo "  denied $2 $3 " >&2; exit 1;;
  ")" + c.fastFailure + R"(") echo "  denied $2 $3 " >&2; exit 1;;
esac; fi)")
                       .toStdString());
        const QString expected = "Could not change the system proxy (gsettings set: denied " + c.reported + ")";
        try {
            if (c.onEnable) await(sp.enable(4321, {"localhost"}));
            else await(sp.disable());
            ADD_FAILURE() << "succeeded";
        } catch (const SystemProxyException& e) {
            EXPECT_EQ(e.message(), expected);
        }

        if (c.onEnable) {
            // The backup holds the user's values and the desktop never went to "manual".
            auto kept = backup();
            ASSERT_TRUE(kept);
            EXPECT_EQ((*kept)["org.gnome.system.proxy mode"], "'auto'");
            EXPECT_EQ((*kept)["org.gnome.system.proxy.http port"], "3128");
            EXPECT_EQ(get(proxy, "mode"), "'auto'");
        } else {
            EXPECT_EQ(backup(), saved);
            // A failed mode leaves everything as it was; after it, the mode is back already.
            EXPECT_EQ(get(proxy, "mode"), c.reported == mode ? enabled[0] : before[0]);
        }

        // The next disconnect, with a working tool, repairs everything.
        useWrapper("");
        await(sp.disable());
        EXPECT_EQ(snapshot(), before);
        EXPECT_FALSE(backup());
    }
}

TEST_P(SystemProxyOnBackend, RecoversAfterACrashInTheNextRun) {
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

namespace {

// dconf reports each change to every watcher, in the order its service applied them: this is
// what the desktop's programs see.
class SystemProxyDesktopTest : public SystemProxyTest {
protected:
    void SetUp() override {
        SystemProxyTest::SetUp();
        useDconf();
        // dconf prints through stdio: line buffering, so that each change arrives as it happens.
        watch.start("stdbuf", {"-oL", "dconf", "watch", "/system/proxy/"});
        ASSERT_TRUE(watch.waitForStarted(10000));
        // The watch subscribes a moment after it starts: repeat a marker until one is reported.
        bool watching = false;
        for (int i = 0; i < 50 && !watching; ++i)
            watching = changesUntil(QStringLiteral("watching %1").arg(i), 200).has_value();
        ASSERT_TRUE(watching) << "dconf watch reported nothing";
    }
    void TearDown() override {
        watch.kill();
        watch.waitForFinished(5000);
        SystemProxyTest::TearDown();
    }

    /// Writes a marker setting and returns the keys reported changed before it, in order; none
    /// when the marker is not reported within `patienceMs`.
    std::optional<QStringList> changesUntil(const QString& marker, int patienceMs = 10000) {
        set(proxy, "autoconfig-url", "'" + marker + "'");
        QElapsedTimer waited;
        waited.start();
        QStringList keys;
        for (;;) {
            while (!watch.canReadLine()) {
                const int left = patienceMs - static_cast<int>(waited.elapsed());
                if (left <= 0 || !watch.waitForReadyRead(left)) return std::nullopt;
            }
            const QString line = QString::fromUtf8(watch.readLine()).trimmed();
            if (line == "'" + marker + "'") return keys;
            if (line.startsWith('/') && line != "/system/proxy/autoconfig-url") keys << line;
        }
    }

    QProcess watch;
};

}  // namespace

TEST_F(SystemProxyDesktopTest, SeesTheModeChangeLastOnEnableAndFirstOnRestore) {
    setUserValues();
    ASSERT_TRUE(changesUntil("user values"));
    const QStringList theFive{"/system/proxy/http/host", "/system/proxy/http/port", "/system/proxy/https/host",
                              "/system/proxy/https/port", "/system/proxy/ignore-hosts"};
    LinuxSystemProxy sp(store);

    await(sp.enable(4321, {"localhost"}));
    QStringList changes = changesUntil("enabled").value_or(QStringList{});
    ASSERT_EQ(changes.size(), 6) << changes.join(' ').toStdString();
    EXPECT_EQ(changes.last(), "/system/proxy/mode");
    QStringList others = changes.mid(0, 5);
    others.sort();
    EXPECT_EQ(others, theFive);

    await(sp.disable());
    changes = changesUntil("restored").value_or(QStringList{});
    ASSERT_EQ(changes.size(), 6) << changes.join(' ').toStdString();
    EXPECT_EQ(changes.first(), "/system/proxy/mode");
    others = changes.mid(1);
    others.sort();
    EXPECT_EQ(others, theFive);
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

TEST_F(SystemProxyTest, FailingToolNamesTheSubcommandAndItsTrimmedError) {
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
    // A desktop that accepts the write of one setting but keeps its value.
    for (const QString& key : {QString("mode"), QString("port")}) {
        SCOPED_TRACE(key.toStdString());
        useWrapper("");
        LinuxSystemProxy sp(store);
        await(sp.enable(4321, {"localhost"}));
        useWrapper(R"(if [ "$1" = set ] && [ "$3" = )" + key.toStdString() + R"( ]; then exit 0; fi)");
        try {
            await(sp.disable());
            ADD_FAILURE() << "disable succeeded";
        } catch (const SystemProxyException& e) {
            EXPECT_EQ(e.message(), "Could not confirm restored proxy settings.");
        }
        EXPECT_TRUE(backup());
        EXPECT_EQ(get(proxy, "mode"), key == "mode" ? "'manual'" : "'none'");
        useWrapper("");
        await(sp.disable());
        EXPECT_EQ(get(http, "port"), "8080");
    }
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
    EXPECT_EQ(LinuxSystemProxy::ignoreHostsValue({"localhost", "*.localhost"}), "['localhost', '*.localhost']");
    // A stored entry that tries to end the string and add its own.
    EXPECT_EQ(LinuxSystemProxy::ignoreHostsValue({"a', 'evil", "b\\"}), R"(['a\', \'evil', 'b\\'])");
}

TEST(SystemProxyIgnoreHosts, GLibReadsEveryFuzzSeedBack) {
    EXPECT_GT(vantrel::test::replayFuzzSeeds("app/proxy/fuzz/corpus/gvariant_text_fuzz"), 0u);
}
