#pragma once
// Child processes: a program with an argument list (never through a shell), bounded in time.
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace vantrel {

/// What a finished child process left behind.
struct ProcessResult {
    int exitCode = -1;
    bool timedOut = false;       ///< killed after the time-out; exitCode is then -1
    bool failedToStart = false;  ///< the program could not be started; exitCode is then -1
    QString errorText;           ///< why it did not start or finish normally (empty otherwise)
    QByteArray stdoutBytes;
    QByteArray stderrBytes;

    /// Finished on its own with exit code 0.
    bool ok() const { return !timedOut && !failedToStart && exitCode == 0; }
    QString stdoutText() const { return QString::fromUtf8(stdoutBytes); }
    QString stderrText() const { return QString::fromUtf8(stderrBytes); }
};

/// Runs `program` with `arguments` and waits for it at most `timeout`; a child still running
/// then is killed and awaited. Never throws for the child's own failures: they are in the result.
/// `environment`, when given, replaces the child's environment ("NAME=value" entries).
QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments, std::chrono::milliseconds timeout,
                                      std::optional<QStringList> environment = std::nullopt);

}  // namespace vantrel
