/*
 * Routes SIGTERM, SIGINT and SIGHUP through a socket pair into the Qt event loop. The signal
 * handler writes the signal number as one byte. A QSocketNotifier on the other end reads those
 * bytes and calls the callback once per byte. The pair is a file-scope global, so only one
 * ExitSignals can own it at a time.
 */
#include "desktop/exit_signals.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel::desktop {

namespace {

constexpr std::array handled{SIGTERM, SIGINT, SIGHUP};
int signalPipe[2] = {-1, -1};

void onSignal(int number) {
    const char byte = static_cast<char>(number);
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

ExitSignals::ExitSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), _onSignal(std::move(onSignal)) {
    // Without the socket pair, no handler is installed and the signals keep their default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        qWarning("Signals end the program at once: no socket pair for them");
        return;
    }
    _notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    connect(_notifier.get(), &QSocketNotifier::activated, this, &ExitSignals::_drain);
    struct sigaction action {};
    action.sa_handler = desktop::onSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls that a signal interrupts are restarted instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (int number : handled) sigaction(number, &action, nullptr);
}

ExitSignals::~ExitSignals() {
    if (!_notifier) return;
    for (int number : handled) std::signal(number, SIG_DFL);
    _notifier.reset();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void ExitSignals::_drain() {
    char received[16];
    const auto n = ::read(signalPipe[0], received, sizeof received);
    // Up to 16 pending signals are handled per read. A failed read returns -1, and the loop then
    // runs zero times.
    for (ssize_t i = 0; i < n; ++i) _onSignal(static_cast<unsigned char>(received[i]));
}

}  // namespace vantrel::desktop
