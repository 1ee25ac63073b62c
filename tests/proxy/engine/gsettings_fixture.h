#pragma once
// A private GNOME settings database (the real `gsettings` tool, on the keyfile backend or on
// dconf in a session bus of its own) and a recording wrapper in front of the tool, first on PATH.
#include "session_bus.h"
#include "temp_dir.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>

namespace vantrel::test {

class GsettingsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        _savedPath = qgetenv("PATH");
        _savedConfig = qgetenv("XDG_CONFIG_HOME");
        _savedBackend = qgetenv("GSETTINGS_BACKEND");
        _savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir / "config").string()));
        std::filesystem::create_directories(dir / "bin");
        useWrapper("");
    }

    void TearDown() override {
        _bus.reset();
        qputenv("PATH", _savedPath);
        qputenv("XDG_CONFIG_HOME", _savedConfig);
        restore("GSETTINGS_BACKEND", _savedBackend);
        restore("XDG_RUNTIME_DIR", _savedRuntime);
    }

    /// Switches to the desktop's own backend, dconf, whose service runs in a private bus.
    void useDconf() {
        qunsetenv("GSETTINGS_BACKEND");
        // dconf keeps its change flags under the runtime folder: keep them in the test's.
        std::filesystem::create_directories(dir / "run");
        std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString((dir / "run").string()));
        _bus.emplace();
    }

    /// Puts a `gsettings` first on PATH that logs each call's arguments (one line per call in
    /// `calls`, and "begin ARGS" / "end ARGS" lines in `timeline`) and runs `extra` (shell lines
    /// seeing the arguments as "$@") before the real tool.
    void useWrapper(const std::string& extra) {
        auto script = dir / "bin" / "gsettings";
        std::ofstream(script) << "#!/bin/sh\n"
                              << "echo \"$*\" >> '" << log().string() << "'\n"
                              << "echo \"begin $*\" >> '" << timelineLog().string() << "'\n"
                              << "trap 'echo \"end $*\" >> \"" << timelineLog().string() << "\"' EXIT\n"
                              << extra << "\n"
                              << _realTool() << " \"$@\"\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        qputenv("PATH", QByteArray::fromStdString((dir / "bin").string()) + ":" + _savedPath);
    }

    /// Shell lines for `useWrapper`: a call whose "begin" line matches `pattern` (grep -E) waits
    /// until `count` such calls have begun, and fails if that does not happen within 10 s. So a
    /// run passes only when the calls run at the same time.
    std::string atOnce(const std::string& pattern, int count) const {
        const std::string t = "'" + timelineLog().string() + "'";
        const std::string p = "'" + pattern + "'";
        return "if echo \"begin $*\" | grep -Eq " + p +
               "; then\n"
               "  n=0\n"
               "  while [ \"$(grep -Ec " +
               p + " " + t + ")\" -lt " + std::to_string(count) +
               " ]; do\n"
               "    n=$((n + 1)); [ $n -gt 1000 ] && { echo \"not run at once: $*\" >&2; exit 1; }\n"
               "    sleep 0.01\n"
               "  done\n"
               "fi";
    }

    std::filesystem::path log() const { return dir / "calls.log"; }
    std::filesystem::path timelineLog() const { return dir / "timeline.log"; }

    /// The logged calls, one per entry.
    QStringList calls() const { return _lines(log()); }
    /// "begin ARGS" and "end ARGS" of every call, in the order they happened.
    QStringList timeline() const { return _lines(timelineLog()); }
    void clearCalls() const {
        std::filesystem::remove(log());
        std::filesystem::remove(timelineLog());
    }

    /// Reads or writes one setting with the real tool, bypassing the log.
    static QString get(const QString& schema, const QString& key) {
        return _tool({QStringLiteral("get"), schema, key});
    }
    static void set(const QString& schema, const QString& key, const QString& value) {
        _tool({QStringLiteral("set"), schema, key, value});
    }

    TempDir dir;

private:
    static std::string _realTool() { return "/usr/bin/gsettings"; }
    static QString _tool(const QStringList& args) {
        QProcess p;
        p.start(QString::fromStdString(_realTool()), args);
        p.waitForFinished(15000);
        EXPECT_EQ(p.exitCode(), 0) << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    static QStringList _lines(const std::filesystem::path& file) {
        std::ifstream in(file);
        QStringList lines;
        for (std::string line; std::getline(in, line);) lines << QString::fromStdString(line);
        return lines;
    }
    static void restore(const char* name, const QByteArray& value) {
        if (value.isNull()) qunsetenv(name);
        else qputenv(name, value);
    }

    QByteArray _savedPath;
    QByteArray _savedConfig;
    QByteArray _savedBackend;
    QByteArray _savedRuntime;
    std::optional<PrivateSessionBus> _bus;
};

}  // namespace vantrel::test
