/*
 * Implements the two InstanceHost kinds and the windowless main loop. WindowHost forwards every
 * call to the VantrelApp. HeadlessHost runs the controller's shutdown itself and then ends the
 * event loop. runHeadless claims the D-Bus service, builds the services and the host, and routes
 * signals and the session end to requestExit. With --exit-when-idle it also watches commands, boot
 * and connection state, and ends the instance once it is idle.
 */
#include "desktop/hosts.h"

#include "data/store.h"
#include "desktop/client_service.h"
#include "desktop/command_line.h"
#include "desktop/exit_signals.h"
#include "desktop/session_end.h"
#include "platform/logging.h"
#include "state/app_controller.h"
#include "vantrel_app.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <unistd.h>

namespace vantrel::desktop {

using namespace std::chrono_literals;

AppController& WindowHost::controller() { return *_app.controller(); }

bool WindowHost::windowVisible() const { return _app.window() && _app.window()->isVisible(); }

bool WindowHost::showWindow() { return _app.raise(); }

void WindowHost::requestExit(std::function<void(bool)> done) { _app.requestExit(std::move(done)); }

AppController& HeadlessHost::controller() { return _services.controller(); }

void HeadlessHost::requestExit(std::function<void(bool)> done) {
    // Callers that arrive while a shutdown is running still join the list, so each of them learns
    // the single result.
    if (done) _waiters.push_back(std::move(done));
    if (_exiting) return;
    _exiting = true;
    // The coroutine lambda takes the host as a parameter rather than a capture. The lambda object
    // is a temporary that is gone after its first suspension, while parameters live on in the
    // coroutine frame.
    [](HeadlessHost* host) -> QCoro::Task<void> {
        bool restored = false;
        try {
            co_await host->controller().shutdown();
            restored = true;
        } catch (...) {
            qCWarning(lcDesktop) << "restoring the desktop's proxy settings failed:" << currentErrorText();
        }
        if (!restored)
            std::fputs("vantrel: could not restore the desktop's proxy settings; the next start repairs them\n",
                       stderr);
        // The list is moved out before the calls, so the member list is empty while the waiters
        // run.
        auto waiters = std::move(host->_waiters);
        host->_waiters.clear();
        for (auto& waiter : waiters) waiter(restored);
        // Ends the event loop with status 0 when the settings were restored, and 1 otherwise.
        QCoreApplication::exit(restored ? exitOk : exitFailed);
    }(this);
}

int runHeadless(const CommandLine& line, const QString& program) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ClientService service;
    if (!bus.isConnected()) {
        // A background instance exists only to serve commands over the bus, so without a bus it
        // gives up. A foreground --headless instance keeps running.
        if (line.exitWhenIdle) {
            std::fprintf(stderr, "%s: no D-Bus session bus\n", qPrintable(program));
            return exitFailed;
        }
        std::fprintf(stderr, "%s: no D-Bus session bus: commands cannot reach this instance\n", qPrintable(program));
    } else if (!service.registerOn(bus)) {
        // A failed registerOn is taken to mean that another instance holds the service name.
        std::fprintf(stderr, "%s: Vantrel is already running\n", qPrintable(program));
        return exitFailed;
    }
    // Started on behalf of a command: the terminal it came from may close while it serves.
    if (line.exitWhenIdle) ::setsid();

    auto store = PersistentStore::forPlatform();
    QCoro::waitFor(loadStartupLanguage(*store));
    ControllerOptions controllerOptions;
    controllerOptions.splashMinimum = 0ms;  // nothing shows a splash
    AppServices services(line.options, std::move(controllerOptions));
    HeadlessHost host(services);
    service.setHost(&host);

    // The signal number is ignored: each of the three signals leads to the same exit.
    ExitSignals exitSignals([&host](int) { host.requestExit(); });
    SessionEnd sessionEnd(bus, QStringLiteral("vantrel"),
                          [&host](std::function<void()> done) { host.requestExit([done](bool) { done(); }); });

    // A background instance lives while it serves: a connection, or a command under way.
    bool booted = false;
    bool commanded = false;
    AppController& controller = services.controller();
    // Ends the instance only when every condition holds: it has booted, a command has finished or
    // the grace timer has fired, no command is running, and the status is neither connected nor
    // connecting. The check runs again on every controller change, finished command, boot and
    // timer timeout.
    auto endWhenIdle = [&] {
        if (!line.exitWhenIdle || !booted || !commanded || service.commandsRunning() > 0) return;
        const ConnectionStatus status = controller.connection().status;
        if (status == ConnectionStatus::connected || status == ConnectionStatus::connecting) return;
        host.requestExit();
    };
    QObject::connect(&service, &ClientService::commandFinished, &service, [&] {
        commanded = true;
        endWhenIdle();
    });
    QObject::connect(&controller, &AppController::changed, &service, endWhenIdle);
    // The coroutine keeps references to booted and controller. These outlive it, because exec
    // below runs until the program ends.
    [](bool& flag, AppController& c, std::function<void()> then) -> QCoro::Task<void> {
        co_await c.booted();
        flag = true;
        then();
    }(booted, controller, endWhenIdle);
    // The command that started it may never come (its caller died): do not linger.
    QTimer grace;
    grace.setSingleShot(true);
    QObject::connect(&grace, &QTimer::timeout, &service, [&] {
        commanded = true;
        endWhenIdle();
    });
    // After 60 s without a command, commanded is set anyway, so an instance whose caller never
    // arrives still ends once it is idle.
    if (line.exitWhenIdle) grace.start(60s);

    return QCoreApplication::exec();
}

}  // namespace vantrel::desktop
