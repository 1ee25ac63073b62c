// The real program driven from outside, as a script or a desktop would: inside its own session
// bus with an unlocked keyring and a private home (tests/support/with-keyring), against the
// simulated service, with the real gsettings tool (keyfile backend) and curl through the proxy
// that the desktop's settings name. The window runs on the offscreen platform; the commands
// and the windowless instance need no display at all.
#include "sim_process.h"
#include "temp_dir.h"
#include "wait_until.h"

#include "../proxy/engine/curl.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>

using namespace std::chrono_literals;

void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

constexpr const char* plan = "res_full_7c21";

using vantrel::test::waitUntil;

struct Finished {
    int exitCode = -1;
    QString out;
    QString err;
};

QString gsettings(const QString& schema, const QString& key) {
    QProcess p;
    p.start("gsettings", {"get", schema, key});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QStringList desktopSettings() {
    QStringList values;
    for (const auto& [schema, key] :
         std::vector<std::pair<QString, QString>>{{"org.gnome.system.proxy", "mode"},
                                                  {"org.gnome.system.proxy", "ignore-hosts"},
                                                  {"org.gnome.system.proxy.http", "host"},
                                                  {"org.gnome.system.proxy.http", "port"},
                                                  {"org.gnome.system.proxy.https", "host"},
                                                  {"org.gnome.system.proxy.https", "port"}})
        values << gsettings(schema, key);
    return values;
}

bool alive(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

/// Whether the process has ended (it may have, unnoticed, while the event loop turned).
bool ended(QProcess& process) { return process.state() == QProcess::NotRunning || process.waitForFinished(20000); }

class FakeSessionManager;

/// The client object that the stand-in session manager hands out.
class FakeSessionClient : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.SessionManager.ClientPrivate")

public:
    explicit FakeSessionClient(FakeSessionManager& manager) : _manager(manager) {}
public Q_SLOTS:
    void EndSessionResponse(bool ok, const QString& reason);

private:
    FakeSessionManager& _manager;
};

/// A stand-in for GNOME's session manager on the test's bus: it hands out one client object
/// and records the client's answers.
class FakeSessionManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.SessionManager")

public:
    explicit FakeSessionManager(QDBusConnection bus) : _bus(std::move(bus)), _client(*this) {
        _bus.registerObject("/org/gnome/SessionManager", this, QDBusConnection::ExportAllSlots);
        _bus.registerObject(clientPath, &_client, QDBusConnection::ExportAllSlots);
        _bus.registerService("org.gnome.SessionManager");
    }
    ~FakeSessionManager() override {
        _bus.unregisterService("org.gnome.SessionManager");
        _bus.unregisterObject(clientPath);
        _bus.unregisterObject("/org/gnome/SessionManager");
    }

    /// Announces the session's end to the registered client.
    void endSession() {
        _bus.send(QDBusMessage::createSignal(clientPath, "org.gnome.SessionManager.ClientPrivate", "EndSession")
                  << uint(0));
    }

    static inline const QString clientPath = "/org/gnome/SessionManager/Client1";
    QString registeredAppId;
    QList<bool> answers;
    /// What the desktop looked like at the moment the program said it was ready to go.
    QStringList settingsAtAnswer;

public Q_SLOTS:
    QDBusObjectPath RegisterClient(const QString& appId, const QString&) {
        registeredAppId = appId;
        return QDBusObjectPath(clientPath);
    }
    void UnregisterClient(const QDBusObjectPath&) {}

private:
    QDBusConnection _bus;
    FakeSessionClient _client;
};

void FakeSessionClient::EndSessionResponse(bool ok, const QString&) {
    _manager.answers << ok;
    _manager.settingsAtAnswer = desktopSettings();
}

class ProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("GSETTINGS_BACKEND", "keyfile");
        sim = new vantrel::test::SimProcess();
        // Signed in once for every test: the key goes in on standard input.
        const Finished signIn = run({"--sign-in"}, QString::fromStdString(sim->demoKey()) + "\n");
        ASSERT_EQ(signIn.exitCode, 0) << signIn.err.toStdString();
        ASSERT_EQ(signIn.out, "Signed in as dana@example.com\n");
    }
    static void TearDownTestSuite() {
        delete sim;
        sim = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(sim);
        gsettingsSet("org.gnome.system.proxy", "mode", "'auto'");
        gsettingsSet("org.gnome.system.proxy.http", "host", "'corp-proxy.example'");
        gsettingsSet("org.gnome.system.proxy.http", "port", "3128");
        before = desktopSettings();
    }

    void TearDown() override {
        // Nothing outlives a test: whatever still runs is asked to quit, then waited for.
        run({"--quit"});
        EXPECT_TRUE(waitUntil([] { return !running(); })) << "an instance is still running";
        if (window) {
            if (!ended(*window)) window->kill();
            window.reset();
        }
    }

    static void gsettingsSet(const QString& schema, const QString& key, const QString& value) {
        QProcess p;
        p.start("gsettings", {"set", schema, key, value});
        p.waitForFinished(10000);
    }

    static QString program() { return qEnvironmentVariable("VANTREL_BINARY_DIR") + "/vantrel_app"; }

    static QStringList options() {
        return {"--service-origin", QString::fromStdString(sim->api()),
                "--ca-file",        QString::fromStdString(sim->caPath()),
                "--ip-info",        QString::fromStdString(sim->ipInfo())};
    }

    /// Runs the program with the options and `args` to its end, the event loop turning meanwhile
    /// (a fake service of the test's own may have to answer it).
    static Finished run(const QStringList& args, const QString& input = {}) {
        QProcess p;
        p.start(program(), options() + args);
        if (!p.waitForStarted(10000)) return {};
        if (!input.isNull()) p.write(input.toUtf8());
        p.closeWriteChannel();
        QElapsedTimer timer;
        timer.start();
        // The end may be seen while the event loop turns, after which waitForFinished only
        // answers false: the state tells.
        while (p.state() != QProcess::NotRunning && !p.waitForFinished(10)) {
            if (timer.elapsed() > 120000) {
                ADD_FAILURE() << "vantrel_app " << args.join(' ').toStdString() << " did not end within two minutes";
                p.kill();
                p.waitForFinished(10000);
                break;
            }
            QCoreApplication::processEvents();
        }
        Finished r;
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    static QJsonObject status() {
        const Finished r = run({"--status", "--json"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QJsonDocument::fromJson(r.out.toUtf8()).object();
    }

    static bool running() {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered("org.vantrel.Client").value();
    }

    /// Starts the window's instance (offscreen) and waits until it answers on the bus.
    void startWindow() {
        window = std::make_unique<QProcess>();
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        window->setProcessEnvironment(env);
        window->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        window->start(program(), options());
        ASSERT_TRUE(waitUntil([] { return running(); })) << "the window's instance did not claim its name";
        ASSERT_EQ(status()["window"].toBool(), true);
    }

    /// Connects through the command line and checks that the desktop now points at a proxy
    /// that really forwards: curl through it sees the exit address the program reports.
    void connectAndCheck(const QStringList& extra = {}) {
        const Finished connected = run(QStringList{"--connect", "--plan", plan} + extra);
        ASSERT_EQ(connected.exitCode, 0) << connected.err.toStdString();
        ASSERT_TRUE(connected.out.startsWith("Connected")) << connected.out.toStdString();
        EXPECT_EQ(gsettings("org.gnome.system.proxy", "mode"), "'manual'");
        const QString port = gsettings("org.gnome.system.proxy.http", "port");
        const auto seen = vantrel::test::curl(
            {"-x", "http://127.0.0.1:" + port.toStdString(), "--cacert", sim->caPath(), sim->ipInfo() + "/json"});
        ASSERT_EQ(seen.exitCode, 0);
        const QJsonObject s = status();
        EXPECT_EQ(s["proxy"].toString(), "127.0.0.1:" + port);
        EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(seen.output)).object()["ip"].toString(),
                  s["exitIp"].toString());
    }

    static inline vantrel::test::SimProcess* sim = nullptr;
    QStringList before;
    std::unique_ptr<QProcess> window;
};

TEST_F(ProgramTest, CommandsRunWithoutAWindowAndEndItWhenDisconnected) {
    const Finished idle = run({"--status"});
    EXPECT_EQ(idle.exitCode, 0);
    EXPECT_EQ(idle.out, "Not running\n");
    EXPECT_EQ(run({"--status", "--json"}).out, "{\"running\":false}\n");
    const Finished noIp = run({"--new-ip"});
    EXPECT_EQ(noIp.exitCode, 1);
    EXPECT_TRUE(noIp.err.contains("Not connected")) << noIp.err.toStdString();

    connectAndCheck({"--location", "Germany"});
    const QJsonObject s = status();
    EXPECT_EQ(s["window"].toBool(), false);
    EXPECT_EQ(s["status"].toString(), "connected");
    EXPECT_EQ(s["location"].toString(), "Germany");
    EXPECT_EQ(s["plan"].toString(), "Residential 25 GB");
    // Nothing secret in what any caller may read.
    const QString text = QString::fromUtf8(QJsonDocument(s).toJson());
    EXPECT_FALSE(text.contains(QString::fromStdString(sim->demoKey())));
    EXPECT_FALSE(text.contains("password", Qt::CaseInsensitive));

    const Finished renewed = run({"--new-ip", "--json"});
    EXPECT_EQ(renewed.exitCode, 0) << renewed.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(renewed.out.toUtf8()).object()["status"].toString(), "connected");

    const Finished off = run({"--disconnect"});
    EXPECT_EQ(off.exitCode, 0) << off.err.toStdString();
    EXPECT_EQ(off.out, "Disconnected\n");
    EXPECT_EQ(desktopSettings(), before);
    // With nothing left to serve, the windowless instance ends by itself.
    EXPECT_TRUE(waitUntil([] { return !running(); }));

    // A connect that cannot work fails with the reason and leaves nothing behind.
    const Finished nowhere = run({"--connect", "--plan", plan, "--location", "Qzxqv"});
    EXPECT_EQ(nowhere.exitCode, 1);
    EXPECT_EQ(nowhere.err, "vantrel_app: No place or carrier matches \"Qzxqv\".\n");
    EXPECT_EQ(desktopSettings(), before);
    EXPECT_TRUE(waitUntil([] { return !running(); }));
}

TEST_F(ProgramTest, BadArgumentsPrintTheUsageAndStartNothing) {
    for (const QStringList& args : {QStringList{"--conect"}, QStringList{"--status", "--disconnect"},
                                    QStringList{"--location", "Germany"}, QStringList{"extra"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Finished r = run(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains("Usage: vantrel_app")) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(running());
    }
    const Finished help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("--connect")) << help.out.toStdString();
}

TEST_F(ProgramTest, SignInTakesTheKeyFromStandardInputOnly) {
    const Finished again = run({"--sign-in"}, QString::fromStdString(sim->demoKey()));
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.contains("Already signed in")) << again.err.toStdString();

    const Finished out = run({"--sign-out"});
    EXPECT_EQ(out.exitCode, 0) << out.err.toStdString();
    const Finished notIn = run({"--connect", "--plan", plan});
    EXPECT_EQ(notIn.exitCode, 1);
    EXPECT_TRUE(notIn.err.contains("Not signed in")) << notIn.err.toStdString();

    struct Case {
        QString input;
        const char* error;
    };
    for (const Case& c : {Case{"", "no API key on standard input"}, Case{"not a key\n", "That is not an API key"},
                          Case{"vtunknown0000000000000000000000000000\n", "API key"}}) {
        const Finished wrong = run({"--sign-in"}, c.input);
        EXPECT_EQ(wrong.exitCode, 1) << c.input.toStdString();
        EXPECT_TRUE(wrong.err.contains(c.error)) << wrong.err.toStdString();
        EXPECT_FALSE(wrong.err.contains(c.input.trimmed()) && !c.input.trimmed().isEmpty() && c.input.startsWith("vt"))
            << "the key was echoed";
    }
    const Finished back = run({"--sign-in"}, QString::fromStdString(sim->demoKey()) + "\n");
    EXPECT_EQ(back.exitCode, 0) << back.err.toStdString();
}

TEST_F(ProgramTest, ASecondStartHandsItsCommandLineToTheFirst) {
    startWindow();
    const qint64 first = window->processId();
    EXPECT_EQ(status()["pid"].toInteger(), first);

    // No arguments: the first instance raises its window, the second ends at once.
    const Finished second = run({});
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_EQ(status()["windowVisible"].toBool(), true);

    connectAndCheck();
    EXPECT_EQ(status()["pid"].toInteger(), first);

    // Quitting restores the desktop as closing the window does.
    const Finished quit = run({"--quit"});
    EXPECT_EQ(quit.exitCode, 0) << quit.err.toStdString();
    ASSERT_TRUE(ended(*window));
    EXPECT_EQ(window->exitCode(), 0);
    EXPECT_EQ(desktopSettings(), before);
}

TEST_F(ProgramTest, ExitSignalsRestoreTheDesktopBeforeTheProgramEnds) {
    struct Case {
        int signal;
        bool withWindow;
    };
    for (const Case& c :
         {Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGTERM, true}, Case{SIGHUP, true}, Case{SIGINT, true}}) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.withWindow ? " to the window" : " without a window"));
        if (c.withWindow) startWindow();
        connectAndCheck();
        const qint64 pid = status()["pid"].toInteger();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), c.signal), 0);
        EXPECT_TRUE(waitUntil([pid] { return !alive(pid); })) << "the program did not end";
        EXPECT_EQ(desktopSettings(), before);
        if (c.withWindow) {
            ASSERT_TRUE(ended(*window));
            EXPECT_EQ(window->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(window->exitCode(), 0);
            window.reset();
        }
    }
}

TEST_F(ProgramTest, TheSessionsEndRestoresTheDesktopBeforeTheProgramSaysItIsReady) {
    for (bool withWindow : {true, false}) {
        SCOPED_TRACE(withWindow ? "with the window" : "without a window");
        FakeSessionManager manager(QDBusConnection::sessionBus());
        if (withWindow) startWindow();
        connectAndCheck();
        const qint64 pid = status()["pid"].toInteger();
        ASSERT_TRUE(waitUntil([&] { return !manager.registeredAppId.isEmpty(); }))
            << "the program did not register with the session manager";
        EXPECT_EQ(manager.registeredAppId, "vantrel");

        manager.endSession();
        ASSERT_TRUE(waitUntil([&] { return !manager.answers.isEmpty(); })) << "no answer to the session's end";
        EXPECT_EQ(manager.answers, QList<bool>{true});
        EXPECT_EQ(manager.settingsAtAnswer, before);
        EXPECT_TRUE(waitUntil([pid] { return !alive(pid); })) << "the program did not end with the session";
        if (window) {
            ASSERT_TRUE(ended(*window));
            EXPECT_EQ(window->exitCode(), 0);
            window.reset();
        }
    }
}

}  // namespace

#include "program_test.moc"
