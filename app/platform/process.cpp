/*
 * Runs a child process as a coroutine. A Completion is finished when the process state returns to
 * NotRunning and is awaited with the time limit. The outcome is then sorted into a time-out, a
 * failure to start, a crash or an exit code.
 */
#include "platform/process.h"

#include "platform/completion.h"

#include <QProcess>

namespace vantrel {

QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments, std::chrono::milliseconds timeout,
                                      std::optional<QStringList> environment) {
    using namespace std::chrono;
    ProcessResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (environment) process.setEnvironment(*environment);
    // Standard input is the null device, so a child that reads input gets end of file instead of
    // waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    // Watching the state (rather than `started`) also ends the wait at once when the program
    // fails to start.
    Completion stopped;
    QObject::connect(&process, &QProcess::stateChanged, &stopped, [&stopped](QProcess::ProcessState state) {
        if (state == QProcess::NotRunning) stopped.finish();
    });
    bool failedToStart = false;
    QObject::connect(&process, &QProcess::errorOccurred, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) failedToStart = true;
    });

    process.start();
    if (!co_await stopped.wait(timeout)) {
        process.kill();
        // A killed child still has to be reaped; SIGKILL makes this short.
        co_await stopped.wait(seconds(5));
        result.timedOut = true;
        result.errorText = QStringLiteral("Timed out after %1 ms").arg(timeout.count());
    } else if (failedToStart) {
        result.failedToStart = true;
        result.errorText = process.errorString();
        // A program that never started has no output, so the result returns before the reads
        // below.
        co_return result;
    } else if (process.exitStatus() == QProcess::CrashExit) {
        result.errorText = process.errorString();
    } else {
        result.exitCode = process.exitCode();
    }
    // The output is read only once the child has stopped, and this includes what a killed child
    // wrote before the kill.
    result.stdoutBytes = process.readAllStandardOutput();
    result.stderrBytes = process.readAllStandardError();
    co_return result;
}

}  // namespace vantrel
