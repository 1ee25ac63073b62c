/*
 * Runs one command from the command line against the instance that owns the well-known name on the
 * session bus. For `--sign-in` it reads the key first. When no instance is running, a status or
 * quit is answered locally, a new IP fails, and other commands first start a detached headless
 * instance and poll until it owns the name. The command then goes out as a blocking method call.
 * D-Bus errors become one line on standard error; a success prints either the reply as compact
 * JSON or a human line built by `statusLine`. `activateRunning` only asks an existing instance to
 * show its window.
 */
#include "desktop/command_client.h"

#include "desktop/client_service.h"
#include "desktop/command_line.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace vantrel::desktop {

namespace {

using namespace std::chrono_literals;

// Failures go to standard error prefixed with the program name, one line each.
void fail(const QString& program, const QString& message) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(message));
}

void print(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

// Compact JSON keeps the whole answer on one line.
QString json(const QVariantMap& map) {
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact));
}

/// The key from standard input: its first line, without echo when it is a terminal. The key
/// never appears in the arguments, so no other process can read it from the process list.
QString readKey() {
    // Echo is turned off only for a terminal; piped input is read as it comes.
    const bool terminal = ::isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        std::fputs("API key: ", stderr);
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // With echo off the user's Enter was not shown, so a newline is written here instead.
        std::fputc('\n', stderr);
    }
    QString key = QString::fromStdString(line).trimmed();
    // The line's characters are overwritten once they have been copied into `key`.
    std::fill(line.begin(), line.end(), '\0');
    return key;
}

// A failed lookup yields the reply's default, false, so it reads as "not running".
bool running(QDBusConnection& bus) { return bus.interface()->isServiceRegistered(QLatin1String(serviceName)).value(); }

/// Starts a windowless instance for the command and waits until it owns the name.
bool startBackground(QDBusConnection& bus, const CommandLine& line) {
    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    // The instance gets the same option arguments as this command plus `--headless` and
    // `--exit-when-idle`.
    process.setArguments(line.optionArguments +
                         QStringList{QStringLiteral("--headless"), QStringLiteral("--exit-when-idle")});
    // It outlives this process: it must hold none of its pipes (a caller reading this process's
    // output to its end would wait for the instance too).
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    const QString log = qEnvironmentVariable("VANTREL_HEADLESS_LOG");
    // When VANTREL_HEADLESS_LOG is set, the instance's standard error is appended to that file;
    // otherwise it is discarded.
    process.setStandardErrorFile(log.isEmpty() ? QProcess::nullDevice() : log, QIODevice::Append);
    qint64 pid = 0;
    if (!process.startDetached(&pid)) return false;
    QElapsedTimer waited;
    waited.start();
    // Polls every 20 ms for up to 30 s (about 1500 checks) for the name to appear.
    while (waited.elapsed() < 30000) {
        if (running(bus)) return true;
        // It ended: another start may have won the name meanwhile.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return running(bus);
        QThread::msleep(20);
    }
    // One last check after the time is up.
    return running(bus);
}

QString method(Command command) {
    // The names match the scriptable slots of ClientService; `none` yields an empty name.
    switch (command) {
        case Command::connect: return QStringLiteral("Connect");
        case Command::disconnect: return QStringLiteral("Disconnect");
        case Command::newIp: return QStringLiteral("NewIp");
        case Command::status: return QStringLiteral("Status");
        case Command::signIn: return QStringLiteral("SignIn");
        case Command::signOut: return QStringLiteral("SignOut");
        case Command::quit: return QStringLiteral("Quit");
        case Command::none: break;
    }
    return {};
}

QString answerError(const QDBusError& error) {
    // Timeouts and a vanished instance get fixed texts.
    switch (error.type()) {
        case QDBusError::NoReply:
        case QDBusError::Timeout:
        case QDBusError::TimedOut: return QStringLiteral("Vantrel did not answer in time.");
        case QDBusError::ServiceUnknown:
        case QDBusError::Disconnected: return QStringLiteral("Vantrel ended before it answered.");
        default: break;
    }
    // Failures and refusals from the instance already carry text meant for the user and are shown
    // as they are; other bus errors are prefixed.
    return error.name() == QLatin1String(failedError) || error.type() == QDBusError::AccessDenied
               ? error.message()
               : QStringLiteral("Vantrel did not take the command: %1").arg(error.message());
}

}  // namespace

QString statusLine(const QVariantMap& status) {
    auto text = [&](const char* key) { return status.value(QLatin1String(key)).toString(); };
    if (!status.value(QStringLiteral("running")).toBool()) return QStringLiteral("Not running");
    if (text("phase") == QLatin1String("booting")) return QStringLiteral("Starting");
    if (!status.value(QStringLiteral("signedIn")).toBool()) return QStringLiteral("Signed out");
    const QString state = text("status");
    const QString where = text("location").isEmpty() ? QString() : QStringLiteral(" to ") + text("location");
    if (state == QLatin1String("connected")) {
        QString line = QStringLiteral("Connected%1: exit %2").arg(where, text("exitIp"));
        if (!text("exitCountry").isEmpty()) line += QStringLiteral(" (%1)").arg(text("exitCountry"));
        if (!text("proxy").isEmpty()) line += QStringLiteral(", local proxy ") + text("proxy");
        return line;
    }
    if (state == QLatin1String("connecting")) return QStringLiteral("Connecting") + where;
    if (state == QLatin1String("error")) return QStringLiteral("Error: ") + text("error");
    return QStringLiteral("Disconnected");
}

int runCommand(const CommandLine& line, const QString& program) {
    QString key;
    // The key is read before the bus is touched, so a missing key fails without starting an
    // instance.
    if (line.command == Command::signIn) {
        key = readKey();
        if (key.isEmpty()) {
            fail(program, QStringLiteral("no API key on standard input"));
            return exitFailed;
        }
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fail(program, QStringLiteral("no D-Bus session bus: the command line reaches Vantrel through it"));
        return exitFailed;
    }

    if (!running(bus)) {
        switch (line.command) {
            case Command::status:
                // `statusLine({})` prints "Not running".
                print(line.json ? json({{QStringLiteral("running"), false}}) : statusLine({}));
                return exitOk;
            case Command::quit: print(QStringLiteral("Vantrel is not running.")); return exitOk;
            case Command::newIp:
                fail(program, QStringLiteral("Not connected: Vantrel is not running."));
                return exitFailed;
            // Connect, disconnect, sign-in and sign-out fall through here; after a successful
            // start, the call below goes to the new instance.
            default:
                // Connecting, signing in and out need an instance; a disconnect without one still
                // repairs settings that a crashed run left behind, as every start does.
                if (!startBackground(bus, line)) {
                    fail(program, QStringLiteral("Vantrel could not be started in the background."));
                    return exitFailed;
                }
        }
    }

    auto call = QDBusMessage::createMethodCall(QLatin1String(serviceName), QLatin1String(objectPath),
                                               QLatin1String(interfaceName), method(line.command));
    // Connect always sends two strings, empty when an option is absent; the service treats blank
    // text as not given.
    if (line.command == Command::connect) call << line.location.value_or(QString()) << line.plan.value_or(QString());
    if (line.command == Command::signIn) call << key;
    // A connect waits for the credentials, the desktop's settings and the exit check.
    const QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(std::chrono::milliseconds(5min).count()));
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // Quitting: an instance that ended before its answer went out has done what was asked.
        if (line.command == Command::quit && !running(bus)) {
            print(QStringLiteral("Vantrel has ended."));
            return exitOk;
        }
        fail(program, answerError(QDBusError(reply)));
        return exitFailed;
    }

    if (line.command == Command::quit) {
        // A reply without arguments counts as not restored.
        const bool restored = !reply.arguments().isEmpty() && reply.arguments().first().toBool();
        if (!restored) {
            fail(program, QStringLiteral("Vantrel could not restore the desktop's proxy settings and stays open."));
            return exitFailed;
        }
        print(line.json ? json({{QStringLiteral("running"), false}}) : QStringLiteral("Vantrel has ended."));
        return exitOk;
    }
    // Every other command answers with the status map.
    const QDBusReply<QVariantMap> status(reply);
    const QVariantMap map = status.value();
    if (line.json) print(json(map));
    else if (line.command == Command::signIn)
        print(QStringLiteral("Signed in as %1").arg(map.value(QStringLiteral("user")).toString()));
    else if (line.command == Command::signOut) print(QStringLiteral("Signed out"));
    else print(statusLine(map));
    return exitOk;
}

int activateRunning(const QString& program) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    auto call = QDBusMessage::createMethodCall(QLatin1String(serviceName), QLatin1String(objectPath),
                                               QLatin1String(interfaceName), QStringLiteral("Activate"));
    // The show request is given 30 s to answer.
    const QDBusReply<bool> shown = bus.call(call, QDBus::Block, 30000);
    if (!shown.isValid()) {
        fail(program, answerError(shown.error()));
        return exitFailed;
    }
    // False means that instance runs without a window.
    if (!shown.value()) {
        fail(program, QStringLiteral("Vantrel is running without a window; end it with --quit (or --disconnect) "
                                     "to open the window."));
        return exitFailed;
    }
    return exitOk;
}

}  // namespace vantrel::desktop
