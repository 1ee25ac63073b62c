// The "Start with the desktop" switch against a temporary config folder: the entry is checked
// by the desktop's own validator and started by GLib's launcher, which must run exactly the
// program with --hidden, whatever characters its path holds.
#include "temp_dir.h"

#include "desktop/autostart.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Vantrel_DesktopPlugin)

using vantrel::desktop::Autostart;

namespace {

class AutostartTest : public ::testing::Test {
protected:
    void SetUp() override {
        _saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", dir.qpath().toUtf8() + "/config");
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", _saved); }

    /// A program at `path` that writes its arguments, one per line, to `record`.
    void makeRecorder(const QString& path, const QString& record) {
        QDir().mkpath(QFileInfo(path).path());
        QFile script(path);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        const QString quoted = "'" + QString(record).replace("'", "'\\''") + "'";
        script.write(("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " + quoted + "\n").toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    static QString run(const QString& program, const QStringList& args, int* exitCode = nullptr) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        p.waitForFinished(15000);
        if (exitCode) *exitCode = p.exitCode();
        return QString::fromUtf8(p.readAll());
    }

    vantrel::test::TempDir dir;

private:
    QByteArray _saved;
};

TEST_F(AutostartTest, TheEntryAppearsWithTheSwitchAndStartsTheProgramHidden) {
    // Spaces, quotes, a dollar, a backslash and a percent sign: each has its own rule in an
    // Exec line.
    const QString program = dir.qpath() + "/Apps/it's \"my\" $HOME \\ 100%/vantrel";
    const QString record = dir.qpath() + "/started.txt";
    makeRecorder(program, record);

    Autostart autostart(program);
    QSignalSpy changed(&autostart, &Autostart::enabledChanged);
    EXPECT_FALSE(autostart.enabled());
    EXPECT_EQ(Autostart::entryPath(), dir.qpath() + "/config/autostart/vantrel.desktop");

    ASSERT_TRUE(autostart.setEnabled(true));
    EXPECT_TRUE(autostart.enabled());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(autostart.error().isEmpty());

    int valid = -1;
    const QString report = run("desktop-file-validate", {Autostart::entryPath()}, &valid);
    EXPECT_EQ(valid, 0) << report.toStdString();

    int launched = -1;
    const QString launch = run("gio", {"launch", Autostart::entryPath()}, &launched);
    ASSERT_EQ(launched, 0) << launch.toStdString();
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(record) && waited.elapsed() < 10000) QThread::msleep(20);
    QThread::msleep(50);
    QFile started(record);
    ASSERT_TRUE(started.open(QIODevice::ReadOnly)) << "the entry did not start the program";
    EXPECT_EQ(QString::fromUtf8(started.readAll()), program + "\n--hidden\n");

    // Writing it again changes nothing the switch reports.
    ASSERT_TRUE(autostart.setEnabled(true));
    EXPECT_EQ(changed.count(), 1);

    ASSERT_TRUE(autostart.setEnabled(false));
    EXPECT_FALSE(QFile::exists(Autostart::entryPath()));
    EXPECT_FALSE(autostart.enabled());
    EXPECT_EQ(changed.count(), 2);
    // Off when already off is fine too.
    EXPECT_TRUE(autostart.setEnabled(false));
}

TEST_F(AutostartTest, RefreshFollowsAMovedProgramAndKeepsAnEntryTheUserTurnedOff) {
    Autostart before(dir.qpath() + "/old/vantrel");
    ASSERT_TRUE(before.setEnabled(true));

    Autostart moved(dir.qpath() + "/new/vantrel");
    moved.refresh();
    QFile entry(Autostart::entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains("Exec=" + dir.qpath().toUtf8() + "/new/vantrel --hidden\n"));
    entry.close();

    // Switched off in the desktop's own startup settings: off here too, and left alone.
    ASSERT_TRUE(entry.open(QIODevice::Append));
    entry.write("Hidden=true\n");
    entry.close();
    EXPECT_FALSE(moved.enabled());
    Autostart(dir.qpath() + "/elsewhere/vantrel").refresh();
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains("/new/vantrel"));
}

TEST_F(AutostartTest, ViewsFlipTheSameSwitch) {
    QQmlEngine engine;
    engine.addImportPath("qrc:/");
    QQmlComponent component(&engine);
    component.setData(
        "import QtQml\nimport Vantrel.Desktop\n"
        "QtObject { property QtObject self: Autostart\n"
        "           property bool on: Autostart.enabled\n"
        "           function flip() { Autostart.enabled = !Autostart.enabled } }",
        QUrl("qrc:/switch.qml"));
    std::unique_ptr<QObject> view(component.create());
    ASSERT_TRUE(view) << component.errorString().toStdString();
    // The one the tray and the settings screen share, not one QML made for itself.
    EXPECT_EQ(view->property("self").value<QObject*>(), Autostart::instance());
    EXPECT_FALSE(view->property("on").toBool());
    QMetaObject::invokeMethod(view.get(), "flip");
    EXPECT_TRUE(view->property("on").toBool());
    EXPECT_TRUE(QFile::exists(Autostart::entryPath()));
    EXPECT_TRUE(Autostart::instance()->enabled());
    QMetaObject::invokeMethod(view.get(), "flip");
    EXPECT_FALSE(QFile::exists(Autostart::entryPath()));
}

TEST_F(AutostartTest, AFolderThatCannotBeWrittenIsReported) {
    // The autostart folder's place is taken by a file.
    QDir().mkpath(dir.qpath() + "/config");
    QFile blocker(dir.qpath() + "/config/autostart");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Autostart autostart(dir.qpath() + "/vantrel");
    QSignalSpy error(&autostart, &Autostart::errorChanged);
    EXPECT_FALSE(autostart.setEnabled(true));
    EXPECT_FALSE(autostart.enabled());
    EXPECT_TRUE(autostart.error().contains("autostart")) << autostart.error().toStdString();
    EXPECT_EQ(error.count(), 1);
}

}  // namespace
