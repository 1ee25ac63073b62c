// Plasma's proxy settings through the real kwriteconfig5 and kreadconfig5 on a kioslaverc in a
// temporary config folder, with a session bus of the test's own on which the reload signal is
// watched.
#include "await.h"
#include "session_bus.h"
#include "temp_dir.h"

#include "data/store.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "proxy/kde_proxy.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

using namespace vantrel;
using vantrel::test::await;

// Lets gtest print QString values as quoted text in failure messages instead of as raw bytes.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

/// Counts the KIO scheduler's reload signals on a connection of its own.
class ReloadCounter : public QObject {
    Q_OBJECT

public:
    // A connection under its own name, apart from the default session connection. The empty
    // service matches the signal whichever sender emits it on that object path and interface.
    explicit ReloadCounter(const QString& address) {
        auto bus = QDBusConnection::connectToBus(address, QStringLiteral("reload-counter"));
        bus.connect(QString(), QStringLiteral("/KIO/Scheduler"), QStringLiteral("org.kde.KIO.Scheduler"),
                    QStringLiteral("reparseSlaveConfiguration"), this, SLOT(reloaded(QString)));
    }
    // Drops the named connection, so that a later ReloadCounter can open one under the same name.
    ~ReloadCounter() override { QDBusConnection::disconnectFromBus(QStringLiteral("reload-counter")); }
    /// Waits (processing events) until `count` signals have come; false after 10 s.
    bool waitFor(int count) {
        // Each round processes events for at most 10 ms and then sleeps 10 ms, so 1000 rounds wait
        // at least ten seconds before giving up.
        for (int i = 0; i < 1000 && received < count; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(10);
        }
        return received >= count;
    }
    // Counts every signal since construction and is never reset, so tests compare it against a
    // value they saved earlier.
    int received = 0;

public Q_SLOTS:
    void reloaded(const QString&) { ++received; }
};

namespace {

// The kioslaverc group that every read and write in these tests goes to.
const QString group = QStringLiteral("Proxy Settings");

class KdeProxyTest : public ::testing::Test {
protected:
    // Created once before the first test of the suite and deleted after the last, so all tests
    // share one bus.
    static void SetUpTestSuite() { bus = new vantrel::test::PrivateSessionBus(); }
    static void TearDownTestSuite() {
        delete bus;
        bus = nullptr;
    }

    void SetUp() override {
        _savedConfig = qgetenv("XDG_CONFIG_HOME");
        _savedDesktop = qgetenv("XDG_CURRENT_DESKTOP");
        // Points the config home at the test's temporary folder. Both tools and kioslaverc() then
        // use dir/config/kioslaverc, and the user's own file is never touched.
        qputenv("XDG_CONFIG_HOME", dir.qpath().toUtf8() + "/config");
        // With the keyfile backend, gsettings stores its values in a file under the config home
        // rather than in a desktop service.
        qputenv("GSETTINGS_BACKEND", "keyfile");
        store = newStore();
    }
    void TearDown() override {
        qputenv("XDG_CONFIG_HOME", _savedConfig);
        // qgetenv gives a null array for an unset variable. An unset desktop is therefore unset
        // again, not set to an empty value.
        if (_savedDesktop.isNull()) qunsetenv("XDG_CURRENT_DESKTOP");
        else qputenv("XDG_CURRENT_DESKTOP", _savedDesktop);
    }

    // Each call opens a new store over the same prefs.ini. It sees only what earlier stores
    // persisted, as the program's next run would.
    std::shared_ptr<PersistentStore> newStore() {
        return std::make_shared<PersistentStore>(desktopPreferences(dir.qpath() + "/prefs.ini"), memorySecureStore());
    }

    // Waits up to 15 s. A non-zero exit records a test failure that shows the tool's stderr. The
    // trailing newline is dropped so the output compares directly with expected text.
    static QString tool(const QString& program, const QStringList& args) {
        QProcess p;
        p.start(program, args);
        p.waitForFinished(15000);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        QString out = QString::fromUtf8(p.readAllStandardOutput());
        if (out.endsWith('\n')) out.chop(1);
        return out;
    }
    /// A key of the group as kreadconfig5 prints it; "<absent>" when it is not there.
    static QString read(const QString& key) {
        // --default makes a missing key print the marker, so snapshots tell an absent key from an
        // empty one.
        return tool("kreadconfig5", {"--file", "kioslaverc", "--group", group, "--key", key, "--default", "<absent>"});
    }
    static void write(const QString& key, const QString& value) {
        tool("kwriteconfig5", {"--file", "kioslaverc", "--group", group, "--key", key, value});
    }
    // Reads the keys in the order keys() returns them; the expected lists in the tests depend on
    // that order.
    static QStringList snapshot() {
        QStringList values;
        for (const QString& key : KdeSystemProxy::keys()) values << read(key);
        return values;
    }
    // The raw file text, or empty when the file cannot be opened. It shows whether a key was
    // really deleted rather than written empty.
    QString kioslaverc() const {
        QFile f(dir.qpath() + "/config/kioslaverc");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Empty when no backup is stored under the KDE backup key.
    std::optional<QString> storedBackup() { return store->preferences()->get(KdeSystemProxy::backupKey()); }

    static QString busAddress() { return qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"); }

    // Inline static, so the suite-level setup and every test share one pointer.
    static inline vantrel::test::PrivateSessionBus* bus = nullptr;
    vantrel::test::TempDir dir;
    std::shared_ptr<PersistentStore> store;

private:
    QByteArray _savedConfig;
    QByteArray _savedDesktop;
};

TEST_F(KdeProxyTest, WritesTheManualProxyAndPutsBackExactlyWhatWasThere) {
    // The user's own settings: a type, a list with spaces kept as typed, a key that is empty,
    // two that are absent, and a key of the group that is not ours.
    write("ProxyType", "2");
    write("NoProxyFor", "corp.example, .lan");
    write("httpProxy", "");
    write("ftpProxy", "ftp://squid.lan 3128");
    // The five managed keys, in order: the type, the exception list, a key absent here that enable
    // sets to "false", httpProxy written empty, and httpsProxy absent. ftpProxy is not among them.
    const QStringList before = snapshot();
    ASSERT_EQ(before, QStringList({"2", "corp.example, .lan", "<absent>", "", "<absent>"}));

    // Created before enable so that the reload signal sent during enable is counted.
    ReloadCounter reloads(busAddress());
    KdeSystemProxy kde(store, "kwriteconfig5", "kreadconfig5");
    // The port goes into both proxy keys as a URL and port separated by a space. The list is
    // joined by commas with no spaces.
    await(kde.enable(40123, {"localhost", "127.0.0.1", "*.local"}));
    EXPECT_EQ(snapshot(), QStringList({"1", "localhost,127.0.0.1,*.local", "false", "http://127.0.0.1 40123",
                                       "http://127.0.0.1 40123"}));
    EXPECT_TRUE(reloads.waitFor(1)) << "running programs were not told to reload";
    ASSERT_TRUE(storedBackup());

    // A second connect (a new port) keeps the first backup.
    await(kde.enable(40124, {"localhost"}));
    // Only the port changes here. The backup asserted above is left as it was.
    EXPECT_EQ(read("httpsProxy"), "http://127.0.0.1 40124");

    // The next run restores what the first one found, absent keys deleted again.
    const int announced = reloads.received;
    // A new instance over a new store has nothing but the persisted backup. disable must work from
    // that alone, as after a crash.
    KdeSystemProxy next(newStore(), "kwriteconfig5", "kreadconfig5");
    await(next.disable());
    EXPECT_EQ(snapshot(), before);
    // Keys that were absent before must be deleted from the file, not left with some value.
    EXPECT_FALSE(kioslaverc().contains("ReversedException")) << kioslaverc().toStdString();
    EXPECT_FALSE(kioslaverc().contains("httpsProxy")) << kioslaverc().toStdString();
    // A key of the group outside keys() keeps the user's value.
    EXPECT_EQ(read("ftpProxy"), "ftp://squid.lan 3128");
    EXPECT_FALSE(storedBackup());
    EXPECT_TRUE(reloads.waitFor(announced + 1));

    // Without a backup nothing is touched.
    write("ProxyType", "0");
    // With the backup already removed, disable leaves the user's new ProxyType as it is.
    await(next.disable());
    EXPECT_EQ(read("ProxyType"), "0");
}

TEST_F(KdeProxyTest, WithoutTheToolTheBackupFailsWithATextAndNothingIsStored) {
    // Paths inside a folder that does not exist, so neither tool can start.
    KdeSystemProxy kde(store, dir.qpath() + "/missing/kwriteconfig5", dir.qpath() + "/missing/kreadconfig5");
    try {
        await(kde.enable(40123, {"localhost"}));
        FAIL() << "enable worked without the tool";
    } catch (const SystemProxyException& e) {
        EXPECT_EQ(e.message(),
                  "This Plasma desktop has no tool to change its proxy settings (kwriteconfig5 or "
                  "kwriteconfig6).");
    }
    // The failure comes before any backup is saved.
    EXPECT_FALSE(storedBackup());
}

TEST_F(KdeProxyTest, OnPlasmaTheDesktopsSettingsFollowBothGnomeAndPlasma) {
    // gsettings prints GVariant text, so a string mode comes back in single quotes.
    auto gsettings = [](const char* schema, const char* key) { return tool("gsettings", {"get", schema, key}); };
    struct Case {
        const char* desktop;
        bool plasmaWritten;
    };
    // GNOME leaves Plasma alone. Both a plain KDE entry and KDE as one entry of a colon-separated
    // list also write Plasma.
    for (const Case& c : {Case{"GNOME", false}, Case{"KDE", true}, Case{"ubuntu:KDE", true}}) {
        SCOPED_TRACE(c.desktop);
        qputenv("XDG_CURRENT_DESKTOP", c.desktop);
        // Both settings are reset at the start of every case, so no case inherits the previous
        // one's values.
        write("ProxyType", "0");
        tool("gsettings", {"set", "org.gnome.system.proxy", "mode", "'none'"});

        auto proxy = SystemProxy::forPlatform(store);
        await(proxy->enable(40125, {"localhost"}));
        EXPECT_EQ(gsettings("org.gnome.system.proxy", "mode"), "'manual'");
        EXPECT_EQ(read("ProxyType"), c.plasmaWritten ? "1" : "0");
        EXPECT_EQ(read("httpProxy"), c.plasmaWritten ? "http://127.0.0.1 40125" : "<absent>");

        // A crash: the next run's repair restores both.
        auto repair = SystemProxy::forPlatform(newStore());
        await(repair->disable());
        EXPECT_EQ(gsettings("org.gnome.system.proxy", "mode"), "'none'");
        EXPECT_EQ(read("ProxyType"), "0");
        EXPECT_EQ(read("httpProxy"), "<absent>");
        // Both backups, the store's proxy backup and the KDE preference key, must be cleared.
        EXPECT_FALSE(await(store->readProxyBackup()));
        EXPECT_FALSE(storedBackup());
    }
}

}  // namespace

#include "kde_proxy_test.moc"
