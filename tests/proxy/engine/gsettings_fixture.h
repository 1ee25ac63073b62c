#pragma once
// A private GNOME settings database (the real `gsettings` tool on the keyfile backend) and a
// recording wrapper in front of the tool, first on PATH.
#include "temp_dir.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace vantrel::test {

class GsettingsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        _savedPath = qgetenv("PATH");
        _savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir / "config").string()));
        std::filesystem::create_directories(dir / "bin");
        useWrapper("");
    }

    void TearDown() override {
        qputenv("PATH", _savedPath);
        qputenv("XDG_CONFIG_HOME", _savedConfig);
    }

    /// Puts a `gsettings` first on PATH that logs each call's arguments (one line per call)
    /// and runs `extra` (shell lines seeing the arguments as "$@") before the real tool.
    void useWrapper(const std::string& extra) {
        auto script = dir / "bin" / "gsettings";
        std::ofstream(script) << "#!/bin/sh\n"
                              << "echo \"$*\" >> '" << log().string() << "'\n"
                              << extra << "\n"
                              << "exec " << _realTool() << " \"$@\"\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        qputenv("PATH", QByteArray::fromStdString((dir / "bin").string()) + ":" + _savedPath);
    }

    std::filesystem::path log() const { return dir / "calls.log"; }

    /// The logged calls, one per entry.
    QStringList calls() const {
        std::ifstream in(log());
        QStringList lines;
        for (std::string line; std::getline(in, line);) lines << QString::fromStdString(line);
        return lines;
    }
    void clearCalls() const { std::filesystem::remove(log()); }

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
        EXPECT_EQ(p.exitCode(), 0) << args.join(' ').toStdString() << ": "
                                   << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    QByteArray _savedPath;
    QByteArray _savedConfig;
};

}  // namespace vantrel::test
