#include "vantrel_app.h"

#include "data/store.h"
#include "desktop/autostart.h"
#include "desktop/client_service.h"
#include "desktop/command_client.h"
#include "desktop/command_line.h"
#include "desktop/exit_signals.h"
#include "desktop/hosts.h"
#include "desktop/session_end.h"
#include "desktop/status_notifier.h"
#include "platform/logging.h"
#include "platform/render_setup.h"
#include "platform/work_pool.h"
#include "state/app_controller.h"
#include "theme/theme.h"
#include "ui/components/icons.h"
#include "ui/links/links.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSessionManager>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Vantrel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_I18nPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_LinksPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_UpdatePlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_DesktopPlugin)

using namespace vantrel;

namespace {

/// The window's instance: one per session; a second start hands over to it and ends.
int runWindow(int argc, char** argv, const desktop::CommandLine& line, const QString& program) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("vantrel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("vantrel"));

    // The name is claimed before the controller exists: a second controller would repair
    // (that is, undo) the proxy settings of the first at its boot.
    QDBusConnection bus = QDBusConnection::sessionBus();
    desktop::ClientService service;
    if (bus.isConnected() && !service.registerOn(bus)) return desktop::activateRunning(program);

    setupRendering();
    theme::buildVantrelTheme(app);
    ui::Links::instance().setOrigin(line.options.serviceOrigin);

    // The first frame must already be in the right language, so wait for it here.
    auto store = PersistentStore::forPlatform();
    QCoro::waitFor(loadStartupLanguage(*store));

    VantrelApp root(line.options);
    desktop::WindowHost host(root);
    service.setHost(&host);

    desktop::TrayIcon tray(*root.controller(), {[&host] { host.showWindow(); }, [&host] { host.requestExit(); }}, bus);
    // With the icon in a panel, closing the window leaves the program (and its connection) there.
    root.setCloseHides([&tray] { return tray.shown(); });
    desktop::Autostart::instance()->refresh();

    // A stored session leads to the shell once the splash has been held. Its text styles' font
    // engines and its icons' outlines are costly to make and would otherwise be made while the
    // shell is built and first drawn.
    QObject::connect(root.controller(), &AppController::sessionFound, &app, [] {
        theme::prepareTextStyles();
        workPool()->start([] {
            try {
                for (const qreal width : {1.75, 2.0}) ui::IconCache::prepare(width);
            } catch (...) {
                qCWarning(lcApp) << "preparing the icons failed:" << currentErrorText();
            }
        });
    });
    if (!root.load()) return desktop::exitFailed;
    // Started with the desktop: the window waits in the tray, if there is one to wait in. The
    // panel may register its host a moment after this program starts.
    if (!line.hidden || !desktop::TrayIcon::watcherPresent(bus)) root.raise();

    desktop::ExitSignals exitSignals([&root](int) { root.requestExit(); });
    desktop::SessionEnd sessionEnd(bus, QStringLiteral("vantrel"),
                                   [&root](std::function<void()> done) { root.requestExit([done](bool) { done(); }); });
#ifndef QT_NO_SESSIONMANAGER
    // Desktops that speak X11 session management ask here before the session ends; the
    // settings must be back before this returns, so the restore is awaited on the spot.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [&root](QSessionManager&) {
        // waitFor never returns from a task that throws: the failure stays inside.
        QCoro::waitFor([](AppController* controller) -> QCoro::Task<void> {
            try {
                co_await controller->shutdown();
            } catch (...) {
                qCWarning(lcApp) << "restoring the proxy settings before the session ends failed:"
                                 << currentErrorText();
            }
        }(root.controller()));
    });
#endif
    return QGuiApplication::exec();
}

/// Commands and the windowless instance: no display, no view.
int runWithoutWindow(int argc, char** argv, const desktop::CommandLine& line, const QString& program) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantrel"));
    if (line.headless) return desktop::runHeadless(line, program);
    return desktop::runCommand(line, program);
}

}  // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const QString program = QFileInfo(arguments.value(0, QStringLiteral("vantrel"))).fileName();

    auto parsed = desktop::CommandLine::parse(arguments);
    if (auto* error = std::get_if<QString>(&parsed)) {
        std::fprintf(stderr, "%s: %s\n\n%s", qPrintable(program), qPrintable(*error),
                     qPrintable(desktop::CommandLine::usage(program)));
        return desktop::exitUsage;
    }
    const auto& line = std::get<desktop::CommandLine>(parsed);
    if (line.help) {
        std::fputs(qPrintable(desktop::CommandLine::usage(program)), stdout);
        return desktop::exitOk;
    }
    if (line.headless || line.command != desktop::Command::none) return runWithoutWindow(argc, argv, line, program);
    return runWindow(argc, argv, line, program);
}
