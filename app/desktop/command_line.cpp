/*
 * Turns the argument list into a CommandLine or an error text, and supplies the help text. parse
 * registers every option on one QCommandLineParser and reads which command was given. It then
 * rejects bad combinations in a fixed order, so the first broken rule is the one reported. Command
 * option names come only from nameOf, so a new Command needs an entry in both the commands list
 * and nameOf's switch. The window options are parsed into AppOptions and also kept as raw
 * arguments for a background instance.
 */
#include "desktop/command_line.h"

#include <QCommandLineParser>

#include <array>
#include <utility>

namespace vantrel::desktop {

namespace {

// The order in which parse checks the commands. When two are given, the error names the earlier
// one in this list first. For example, --status --connect reports "--connect and --status cannot
// be given together".
constexpr std::array commands{Command::connect, Command::disconnect, Command::newIp, Command::status,
                              Command::signIn,  Command::signOut,    Command::quit};

// Names, without dashes, of the options whose values parse copies into optionArguments. Each is
// read back with parser.values, so it must be an option that AppOptions::addTo registers.
const QStringList windowOptions{QStringLiteral("service-origin"), QStringLiteral("ip-info"),
                                QStringLiteral("update-origin"), QStringLiteral("update-key"),
                                QStringLiteral("ca-file")};

}  // namespace

QString nameOf(Command command) {
    switch (command) {
        case Command::none: return {};
        case Command::connect: return QStringLiteral("connect");
        case Command::disconnect: return QStringLiteral("disconnect");
        case Command::newIp: return QStringLiteral("new-ip");
        case Command::status: return QStringLiteral("status");
        case Command::signIn: return QStringLiteral("sign-in");
        case Command::signOut: return QStringLiteral("sign-out");
        case Command::quit: return QStringLiteral("quit");
    }
    // Reached only for a value outside the enumerators. It gets the same empty name as none.
    return {};
}

std::variant<CommandLine, QString> CommandLine::parse(const QStringList& arguments) {
    QCommandLineParser parser;
    // "-abc" is never three short options here: every option but -h is long.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    AppOptions::addTo(parser);
    // Each command is a flag named by nameOf(command), so the option text and the enum cannot
    // drift apart.
    for (Command command : commands) parser.addOption(QCommandLineOption(nameOf(command)));
    for (const char* valued : {"location", "plan"})
        parser.addOption(QCommandLineOption(QLatin1String(valued), QString(), QStringLiteral("text")));
    for (const char* flag : {"json", "headless", "exit-when-idle", "hidden"})
        parser.addOption(QCommandLineOption(QLatin1String(flag)));
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
    // parse skips the first element, the program name. Unknown options and missing values fail
    // here with the parser's own text.
    if (!parser.parse(arguments)) return parser.errorText();
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first());

    CommandLine line;
    line.help = parser.isSet(QStringLiteral("help"));
    // isSet is true once however often a flag appears, so this loop only catches two different
    // commands. Repeats of one command are counted in the next loop.
    for (Command command : commands) {
        if (!parser.isSet(nameOf(command))) continue;
        if (line.command != Command::none)
            return QStringLiteral("--%1 and --%2 cannot be given together").arg(nameOf(line.command), nameOf(command));
        line.command = command;
    }
    // optionNames lists every occurrence, so --connect --connect holds "connect" twice and fails
    // here.
    for (Command command : commands)
        if (parser.optionNames().count(nameOf(command)) > 1)
            return QStringLiteral("--%1 is given twice").arg(nameOf(command));

    // Both valued options share the same checks, and field points at the member to fill. Example:
    // --connect --plan "  pro " stores "pro". --plan x alone fails with "--plan needs --connect",
    // and --plan " " fails because it is empty once trimmed.
    for (auto [name, field] : {std::pair{"location", &line.location}, std::pair{"plan", &line.plan}}) {
        const QString option = QLatin1String(name);
        if (!parser.isSet(option)) continue;
        const QStringList values = parser.values(option);
        if (values.size() > 1) return QStringLiteral("--%1 is given twice").arg(option);
        if (line.command != Command::connect) return QStringLiteral("--%1 needs --connect").arg(option);
        if (values.first().trimmed().isEmpty()) return QStringLiteral("--%1 needs a non-empty text").arg(option);
        *field = values.first().trimmed();
    }
    line.json = parser.isSet(QStringLiteral("json"));
    line.headless = parser.isSet(QStringLiteral("headless"));
    line.exitWhenIdle = parser.isSet(QStringLiteral("exit-when-idle"));
    line.hidden = parser.isSet(QStringLiteral("hidden"));
    // The mode checks run in this order: --json without a command, --headless with one,
    // --exit-when-idle without --headless, then --hidden with either.
    if (line.json && line.command == Command::none) return QStringLiteral("--json needs a command");
    if (line.headless && line.command != Command::none)
        return QStringLiteral("--headless cannot be given with --%1").arg(nameOf(line.command));
    if (line.exitWhenIdle && !line.headless) return QStringLiteral("--exit-when-idle needs --headless");
    if (line.hidden && (line.headless || line.command != Command::none))
        return QStringLiteral("--hidden only applies to the window");

    line.options = AppOptions::from(parser);
    // Values are grouped per option in windowOptions order. For example, --ca-file a.pem --ca-file
    // b.pem gives --ca-file, a.pem, --ca-file, b.pem.
    for (const QString& name : windowOptions)
        for (const QString& value : parser.values(name)) line.optionArguments << QStringLiteral("--") + name << value;
    return line;
}

QString CommandLine::usage(const QString& program) {
    // The options described here mirror the ones parse registers, so a new option needs a line in
    // both. %1 is the only placeholder.
    return QStringLiteral(
               "Usage: %1 [OPTIONS] [COMMAND]\n"
               "\n"
               "Without a command, opens the window, or raises the one already open.\n"
               "\n"
               "Commands, carried out by the running Vantrel, or without a window when none runs:\n"
               "  --connect [--plan TEXT] [--location TEXT]\n"
               "                               connect the chosen plan, or the plan with that id or\n"
               "                               name; with --location, at the first place or carrier\n"
               "                               that matches TEXT (\"random\" for any)\n"
               "  --disconnect                 disconnect and restore the desktop's proxy settings\n"
               "  --new-ip                     reconnect with a new exit address\n"
               "  --status                     print the connection state in one line\n"
               "  --sign-in                    sign in with the API key read from standard input\n"
               "  --sign-out                   disconnect and sign out\n"
               "  --quit                       end the running Vantrel; its proxy settings are restored\n"
               "  --json                       answer with one JSON object instead of a line\n"
               "\n"
               "Modes:\n"
               "  --headless                   run without a window in the foreground until a signal\n"
               "  --hidden                     start with the window hidden when a tray icon is shown\n"
               "\n"
               "Options:\n"
               "  --service-origin URL         web origin of the service\n"
               "  --ip-info URL                IP-information endpoint\n"
               "  --update-origin HOST         host of the update feed\n"
               "  --update-key BASE64          public key of the update feed\n"
               "  --ca-file PEM                extra trusted CA certificates (repeatable)\n"
               "  -h, --help                   this text\n"
               "\n"
               "Exit status: 0 done, 1 the command failed (the reason is printed), 2 bad arguments.\n")
        .arg(program);
}

}  // namespace vantrel::desktop
