#include "platform/process.h"

#include <QCoroSignal>
#include <QProcess>

namespace vantrel {
namespace {

// Relays "the process has stopped" as a public signal: QProcess's own state signal is private,
// and awaiting a private signal binds a reference to a null QPrivateSignal.
class StopRelay : public QObject {
    Q_OBJECT
public:
    explicit StopRelay(QProcess& process) {
        connect(&process, &QProcess::stateChanged, this, [this](QProcess::ProcessState s) {
            if (s == QProcess::NotRunning) Q_EMIT stopped();
        });
    }
Q_SIGNALS:
    void stopped();
};

// Waits until the process is no longer running or the deadline passes. Watching the state
// (rather than `started`) also ends the wait at once when the program fails to start.
QCoro::Task<bool> waitUntilStopped(QProcess& process, StopRelay& relay,
                                   std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    while (process.state() != QProcess::NotRunning) {
        auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left <= milliseconds::zero()) co_return false;
        co_await qCoro(&relay, &StopRelay::stopped, left);
    }
    co_return true;
}

}  // namespace

QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments,
                                      std::chrono::milliseconds timeout,
                                      std::optional<QStringList> environment) {
    using namespace std::chrono;
    ProcessResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (environment) process.setEnvironment(*environment);
    process.setStandardInputFile(QProcess::nullDevice());
    StopRelay relay(process);
    bool failedToStart = false;
    QObject::connect(&process, &QProcess::errorOccurred, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) failedToStart = true;
    });

    process.start();
    const bool stopped = co_await waitUntilStopped(process, relay, steady_clock::now() + timeout);
    if (!stopped) {
        process.kill();
        // A killed child still has to be reaped; SIGKILL makes this short.
        co_await waitUntilStopped(process, relay, steady_clock::now() + seconds(5));
        result.timedOut = true;
        result.errorText = QStringLiteral("Timed out after %1 ms").arg(timeout.count());
    } else if (failedToStart) {
        result.failedToStart = true;
        result.errorText = process.errorString();
        co_return result;
    } else if (process.exitStatus() == QProcess::CrashExit) {
        result.errorText = process.errorString();
    } else {
        result.exitCode = process.exitCode();
    }
    result.stdoutBytes = process.readAllStandardOutput();
    result.stderrBytes = process.readAllStandardError();
    co_return result;
}

}  // namespace vantrel

#include "process.moc"
