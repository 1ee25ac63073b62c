#pragma once
// The program's command line: the options of the window (vantrel_app.h), the commands that a
// script or a second start hands to the running instance, and the modes without a window.
#include "vantrel_app.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace vantrel::desktop {

/// What one start of the program is asked to do besides opening the window.
enum class Command { none, connect, disconnect, newIp, status, signIn, signOut, quit };

/// The command's option name without dashes ("new-ip"); "" for none.
QString nameOf(Command command);

/// A parsed command line. Every combination it holds is one the program can carry out.
struct CommandLine {
    Command command = Command::none;
    /// `--location TEXT`, only with `--connect`.
    std::optional<QString> location;
    /// `--plan TEXT`, only with `--connect`: the plan's id or name.
    std::optional<QString> plan;
    /// `--json`: the answer as one JSON object rather than a line.
    bool json = false;
    /// `--headless`: run the instance without a window, in the foreground.
    bool headless = false;
    /// `--exit-when-idle` (set by the command line when it starts a background instance): the
    /// windowless instance ends once it has no connection and no command to run.
    bool exitWhenIdle = false;
    /// `--hidden`: start with the window hidden when a tray can bring it back.
    bool hidden = false;
    bool help = false;
    AppOptions options = AppOptions::defaults();
    /// The window options exactly as given, for a background instance started on their behalf.
    QStringList optionArguments;

    /// Parses a full argument list (program name first); an error text for anything unknown,
    /// a missing value or a combination that makes no sense.
    static std::variant<CommandLine, QString> parse(const QStringList& arguments);
    /// The help text, for `program` (the name the program was started as).
    static QString usage(const QString& program);
};

/// Exit statuses of the program.
enum ExitStatus : int { exitOk = 0, exitFailed = 1, exitUsage = 2 };

}  // namespace vantrel::desktop
