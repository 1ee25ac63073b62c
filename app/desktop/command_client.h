#pragma once
// The command line's side of a command: it finds the running instance on the session bus (or
// starts one without a window in the background), hands it the command, prints the answer.
#include <QString>
#include <QVariantMap>

namespace vantrel::desktop {

struct CommandLine;

/// Carries out `line.command` and returns the exit status; the answer goes to standard output,
/// a failure as one line to standard error. `--sign-in` reads the key from standard input
/// (without echo on a terminal). Needs a QCoreApplication.
int runCommand(const CommandLine& line, const QString& program);

/// Hands "no arguments" to the running instance: raise your window. The exit status: 0 when
/// the window shows, 1 when that instance has none.
int activateRunning(const QString& program);

/// The state as one line ("Connected to Germany: exit 203.0.113.7 (DE), local proxy
/// 127.0.0.1:41234", "Disconnected", "Signed out", "Error: …", "Not running").
QString statusLine(const QVariantMap& status);

}  // namespace vantrel::desktop
