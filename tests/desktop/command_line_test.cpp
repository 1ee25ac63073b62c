// The command line's grammar: what it accepts, and that anything else is refused with a reason
// (the program then prints the usage and ends with status 2) rather than half understood.
#include "desktop/command_line.h"

#include <gtest/gtest.h>

using namespace vantrel::desktop;

namespace {

// Prepends "vantrel" as the program name, so each case lists only the arguments that follow it and
// parse sees a full command line.
QStringList args(std::initializer_list<const char*> list) {
    QStringList out{QStringLiteral("vantrel")};
    for (const char* a : list) out << QString::fromUtf8(a);
    return out;
}

// A null location or plan in a case means the parsed optional must be empty, not an empty string.
TEST(CommandLine, AcceptedLines) {
    struct Case {
        std::initializer_list<const char*> args;
        Command command;
        const char* location;
        const char* plan;
        bool json;
    };
    // Both "--location value" and "--location=value" are accepted, in any order relative to
    // --connect; " New York " must come back trimmed to "New York".
    const Case cases[] = {
        {{}, Command::none, nullptr, nullptr, false},
        {{"--connect"}, Command::connect, nullptr, nullptr, false},
        {{"--connect", "--location", " New York "}, Command::connect, "New York", nullptr, false},
        {{"--location=Germany", "--connect", "--plan", "res_full_7c21"},
         Command::connect,
         "Germany",
         "res_full_7c21",
         false},
        {{"--disconnect", "--json"}, Command::disconnect, nullptr, nullptr, true},
        {{"--status", "--json"}, Command::status, nullptr, nullptr, true},
        {{"--new-ip"}, Command::newIp, nullptr, nullptr, false},
        {{"--sign-in"}, Command::signIn, nullptr, nullptr, false},
        {{"--sign-out"}, Command::signOut, nullptr, nullptr, false},
        {{"--quit"}, Command::quit, nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        const QStringList line = args(c.args);
        // The loop runs every case under one test, so the trace names the line that failed.
        SCOPED_TRACE(line.join(' ').toStdString());
        auto parsed = CommandLine::parse(line);
        // parse yields either a CommandLine or a QString reason; on an unexpected refusal the
        // reason is printed.
        ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed)) << std::get<QString>(parsed).toStdString();
        const auto& cl = std::get<CommandLine>(parsed);
        EXPECT_EQ(cl.command, c.command);
        EXPECT_EQ(cl.location, c.location ? std::optional<QString>(c.location) : std::nullopt);
        EXPECT_EQ(cl.plan, c.plan ? std::optional<QString>(c.plan) : std::nullopt);
        EXPECT_EQ(cl.json, c.json);
        // None of the accepted lines asks for --headless, so every one must leave it false.
        EXPECT_FALSE(cl.headless);
    }
}

TEST(CommandLine, WindowOptionsAreKeptForTheInstanceThatStarts) {
    // Repeated --ca-file values collect in the order given, and --service-origin works with "=" as
    // well.
    auto parsed = CommandLine::parse(
        args({"--ca-file", "/a.pem", "--connect", "--service-origin=https://127.0.0.1:9", "--ca-file", "/b.pem"}));
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed));
    const auto& cl = std::get<CommandLine>(parsed);
    EXPECT_EQ(cl.options.serviceOrigin, "https://127.0.0.1:9");
    EXPECT_EQ(cl.options.caFiles, QStringList({"/a.pem", "/b.pem"}));
    // optionArguments holds the options in split "--name value" form, with --service-origin ahead
    // of the --ca-file pairs even though a --ca-file came first on the line.
    EXPECT_EQ(cl.optionArguments,
              QStringList({"--service-origin", "https://127.0.0.1:9", "--ca-file", "/a.pem", "--ca-file", "/b.pem"}));

    // --exit-when-idle is only accepted together with --headless.
    auto headless = CommandLine::parse(args({"--headless", "--exit-when-idle"}));
    ASSERT_TRUE(std::holds_alternative<CommandLine>(headless));
    EXPECT_TRUE(std::get<CommandLine>(headless).headless);
    EXPECT_TRUE(std::get<CommandLine>(headless).exitWhenIdle);
}

TEST(CommandLine, RefusedLinesSayWhy) {
    struct Case {
        std::initializer_list<const char*> args;
        // Matched as a substring, so a case can check one word or the whole message.
        const char* reason;  ///< part of the error text
    };
    const Case cases[] = {
        {{"--conect"}, "conect"},
        {{"connect"}, "Unexpected argument: connect"},
        {{"--connect", "--disconnect"}, "cannot be given together"},
        {{"--status", "--status"}, "given twice"},
        {{"--location", "Germany"}, "--location needs --connect"},
        {{"--status", "--plan", "x"}, "--plan needs --connect"},
        {{"--connect", "--location"}, "location"},
        {{"--connect", "--location", "  "}, "non-empty"},
        {{"--connect", "--location", "a", "--location", "b"}, "given twice"},
        {{"--json"}, "--json needs a command"},
        {{"--headless", "--connect"}, "--headless cannot be given with --connect"},
        {{"--exit-when-idle"}, "needs --headless"},
        {{"--hidden", "--status"}, "only applies to the window"},
        {{"--service-origin"}, "service-origin"},
        {{"--sign-in", "vt0123456789abcdef0123456789abcdef"}, "Unexpected argument"},
    };
    for (const Case& c : cases) {
        const QStringList line = args(c.args);
        SCOPED_TRACE(line.join(' ').toStdString());
        auto parsed = CommandLine::parse(line);
        // Every case here must be refused; a parsed CommandLine fails the case.
        ASSERT_TRUE(std::holds_alternative<QString>(parsed));
        EXPECT_TRUE(std::get<QString>(parsed).contains(QString::fromUtf8(c.reason)))
            << std::get<QString>(parsed).toStdString();
    }
}

}  // namespace
