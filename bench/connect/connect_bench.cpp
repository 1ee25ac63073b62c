// Connect and disconnect latency of the whole client stack without a window: credentials over
// HTTPS, the local proxy worker, gsettings in a private home and the exit check through the
// simulated gateway. Prints per-phase medians and extremes, and each median in units of one
// `gsettings get` measured in the same run, beside the time the simulated service itself takes
// for the requests a connect has to make and the desktop-settings steps on their own.
// Runs on the keyfile backend and on dconf, the desktop's own backend, in a private session bus.
#include "sim_process.h"

#include "data/http_api.h"
#include "data/store.h"
#include "platform/preferences.h"
#include "platform/process.h"
#include "platform/secure_store.h"
#include "proxy/proxy_engine.h"
#include "proxy/system_proxy.h"
#include "session_bus.h"
#include "state/app_controller.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

using namespace vantrel;

namespace {

struct Stats {
    std::vector<double> ms;
    double median() const {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    // The figures, and the median in units of `unit` ms when given.
    void print(const char* name, double unit = 0) const {
        const auto [min, max] = std::minmax_element(ms.begin(), ms.end());
        std::printf("%-34s median %7.1f ms", name, median());
        if (unit > 0) std::printf(" = %5.1f units", median() / unit);
        std::printf("   min %7.1f ms   max %7.1f ms   (n=%zu)\n", *min, *max, ms.size());
    }
};

// One run of the tool, started the way the client starts it. A `get` is the yardstick.
QCoro::Task<double> timeOneRun(QStringList arguments) {
    QElapsedTimer t;
    t.start();
    ProcessResult result = co_await runProcess("gsettings", arguments, std::chrono::seconds(15));
    const double ms = t.nsecsElapsed() / 1e6;
    if (!result.ok()) throw std::runtime_error("gsettings failed: " + result.stderrText().toStdString());
    co_return ms;
}

QString proxyMode() {
    QProcess p;
    p.start("gsettings", {"get", "org.gnome.system.proxy", "mode"});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QCoro::Task<int> run(int rounds, bool dconf) {
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    std::optional<vantrel::test::PrivateSessionBus> bus;
    if (dconf) {
        // dconf's service starts in this bus and keeps its database under the home above.
        qunsetenv("GSETTINGS_BACKEND");
        QDir(home.path()).mkpath("run");
        QFile::setPermissions(home.path() + "/run",
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", (home.path() + "/run").toUtf8());
        bus.emplace();
    } else {
        qputenv("GSETTINGS_BACKEND", "keyfile");
    }
    vantrel::test::SimProcess sim;
    const auto ca = QSslCertificate::fromPath(QString::fromStdString(sim.caPath()));

    auto store = std::make_shared<PersistentStore>(desktopPreferences(home.path() + "/prefs.ini"), memorySecureStore());
    HttpVantrelApi::Options apiOptions;
    apiOptions.caCertificates = ca;
    auto api = std::make_shared<HttpVantrelApi>(sim.api(), store, apiOptions);
    ExitCheckOptions exit;
    exit.ipInfoUrl = QUrl(QString::fromStdString(sim.ipInfo()));
    exit.caCertificates = ca;
    std::shared_ptr<ProxyEngine> engine = ProxyEngine::forPlatform(store, sim.api(), exit);
    ControllerOptions options;
    options.consumeRestartSuppression = [] { return false; };
    options.catalogPath = VANTREL_CATALOG;
    AppController controller(api, engine, store, options);
    co_await controller.booted();
    Session session = co_await api->verifyApiKey(sim.demoKey());
    co_await controller.signIn(session);
    co_await controller.selectMembership("res_full_7c21");
    TargetPtr germany = std::make_shared<ResidentialTarget>(GeoCountry{"de", "Germany"});
    co_await controller.setTarget("res_full_7c21", germany);

    // The desktop-settings steps alone, on a backup of their own.
    LinuxSystemProxy desktop(std::make_shared<PersistentStore>(memoryPreferences(), memorySecureStore()));
    const std::vector<std::string> bypass{"localhost", "*.localhost", "127.0.0.1", "[::1]"};

    Stats connect, disconnect, newIp, oneGet, oneSet, service, enable, disable;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        co_await controller.connect();
        connect.ms.push_back(t.nsecsElapsed() / 1e6);
        if (controller.connection().status != ConnectionStatus::connected) {
            std::fprintf(stderr, "connect failed: %s\n", controller.connection().error.value_or("").c_str());
            co_return 1;
        }
        // The simulated service's share of a connect: one credentials request and one exit
        // check, made on their own while connected.
        t.restart();
        co_await api->credentials("res_full_7c21");
        co_await engine->checkExit();
        service.ms.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        co_await controller.newIp();
        newIp.ms.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        co_await controller.disconnect();
        disconnect.ms.push_back(t.nsecsElapsed() / 1e6);
        if (proxyMode() != "'none'") {
            std::fprintf(stderr, "desktop settings not restored\n");
            co_return 1;
        }
        t.restart();
        co_await desktop.enable(40000 + i, bypass);
        enable.ms.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        co_await desktop.disable();
        disable.ms.push_back(t.nsecsElapsed() / 1e6);
        // Beside every round, under the same load.
        for (int k = 0; k < 3; ++k) {
            oneGet.ms.push_back(co_await timeOneRun({"get", "org.gnome.system.proxy", "mode"}));
        }
        // A key the client never touches, set to its default.
        oneSet.ms.push_back(co_await timeOneRun({"set", "org.gnome.system.proxy", "autoconfig-url", "''"}));
    }
    const double unit = oneGet.median();
    std::printf(
        "\nConnect/disconnect against vantrel-sim on loopback, %s backend, %d rounds; "
        "1 unit = one `gsettings get`\n",
        dconf ? "dconf" : "keyfile", rounds);
    oneGet.print("gsettings get (1 unit)", unit);
    oneSet.print("gsettings set", unit);
    enable.print("desktop: enable with backup", unit);
    disable.print("desktop: disable", unit);
    service.print("service: credentials + exit check", unit);
    connect.print("connect() -> connected", unit);
    newIp.print("newIp() -> connected", unit);
    disconnect.print("disconnect() -> restored", unit);
    std::printf("connect beyond the service's own requests: %.1f units (target <= 5)\n",
                (connect.median() - service.median()) / unit);
    std::printf("disconnect: %.1f units (target <= 4)\n", disconnect.median() / unit);
    controller.dispose();
    co_return 0;
}

QCoro::Task<int> runAll(int rounds, const char* backend) {
    const bool both = std::strcmp(backend, "both") == 0;
    int rc = 0;
    if (both || std::strcmp(backend, "keyfile") == 0) {
        rc = co_await run(rounds, false);
    }
    if (rc == 0 && (both || std::strcmp(backend, "dconf") == 0)) {
        rc = co_await run(rounds, true);
    }
    co_return rc;
}

}  // namespace

// Arguments: [rounds] [keyfile|dconf|both]
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const char* backend = argc > 2 ? argv[2] : "both";
    int rc = 1;
    QTimer::singleShot(0, [&] {
        runAll(rounds, backend)
            .then(
                [&](int r) {
                    rc = r;
                    app.quit();
                },
                [&](const std::exception& e) {
                    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
                    app.quit();
                });
    });
    app.exec();
    return rc;
}
