// Connect and disconnect latency of the whole client stack without a window: credentials over
// HTTPS, the local proxy worker, gsettings (keyfile backend in a private home) and the exit
// check through the simulated gateway. Prints per-phase medians and extremes.
#include "sim_process.h"

#include "data/http_api.h"
#include "data/store.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "proxy/proxy_engine.h"
#include "state/app_controller.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vantrel;

namespace {

struct Stats {
    std::vector<double> ms;
    void print(const char* name) {
        std::sort(ms.begin(), ms.end());
        const double median = ms[ms.size() / 2];
        std::printf("%-28s median %8.1f ms   min %8.1f ms   max %8.1f ms   (n=%zu)\n", name, median,
                    ms.front(), ms.back(), ms.size());
    }
};

QString proxyMode() {
    QProcess p;
    p.start("gsettings", {"get", "org.gnome.system.proxy", "mode"});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QCoro::Task<int> run(int rounds) {
    QTemporaryDir home;
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    vantrel::test::SimProcess sim;
    const auto ca = QSslCertificate::fromPath(QString::fromStdString(sim.caPath()));

    auto store = std::make_shared<PersistentStore>(desktopPreferences(home.path() + "/prefs.ini"),
                                                   memorySecureStore());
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
    // GCC 12 may destroy temporaries inside a co_await expression twice: name every task.
    auto verifying = api->verifyApiKey(sim.demoKey());
    Session session = co_await std::move(verifying);
    auto signingIn = controller.signIn(session);
    co_await std::move(signingIn);
    auto selecting = controller.selectMembership("res_full_7c21");
    co_await std::move(selecting);
    TargetPtr germany = std::make_shared<ResidentialTarget>(GeoCountry{"de", "Germany"});
    auto targeting = controller.setTarget("res_full_7c21", germany);
    co_await std::move(targeting);

    Stats connect, disconnect, newIp;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        co_await controller.connect();
        connect.ms.push_back(t.nsecsElapsed() / 1e6);
        if (controller.connection().status != ConnectionStatus::connected) {
            std::fprintf(stderr, "connect failed: %s\n", controller.connection().error.value_or("").c_str());
            co_return 1;
        }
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
    }
    std::printf("Connect/disconnect against vantrel-sim on loopback, %d rounds\n", rounds);
    connect.print("connect() -> connected");
    newIp.print("newIp() -> connected");
    disconnect.print("disconnect() -> restored");
    controller.dispose();
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    int rc = 1;
    QTimer::singleShot(0, [&] {
        run(rounds).then([&](int r) {
            rc = r;
            app.quit();
        }, [&](const std::exception& e) {
            std::fprintf(stderr, "benchmark failed: %s\n", e.what());
            app.quit();
        });
    });
    app.exec();
    return rc;
}
