#include "vantrel_app.h"

#include "data/store.h"
#include "theme/theme.h"
#include "ui/links/links.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QtQml/qqmlextensionplugin.h>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Vantrel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_I18nPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_LinksPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_UpdatePlugin)

namespace {

// SIGTERM and SIGINT take the same way out as closing the window: the desktop's proxy settings
// are restored before the program ends. The handler only wakes the event loop.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("vantrel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("vantrel"));

    const QStringList arguments = QGuiApplication::arguments();
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        std::puts("Usage: vantrel_app [--service-origin URL] [--ip-info URL] [--update-origin HOST]\n"
                  "                   [--update-key BASE64] [--ca-file PEM]...");
        return 0;
    }
    auto parsed = vantrel::AppOptions::parse(arguments);
    if (auto* error = std::get_if<QString>(&parsed)) {
        std::fprintf(stderr, "vantrel_app: %s\n", qPrintable(*error));
        return 2;
    }

    vantrel::theme::buildVantrelTheme(app);
    vantrel::ui::Links::instance().setOrigin(std::get<vantrel::AppOptions>(parsed).serviceOrigin);

    // The first frame must already be in the right language, so wait for it here.
    auto store = vantrel::PersistentStore::forPlatform();
    QCoro::waitFor(vantrel::loadStartupLanguage(*store));

    vantrel::VantrelApp root(std::get<vantrel::AppOptions>(std::move(parsed)));
    if (!root.show()) return 1;

    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [&root] {
            char drained[16];
            [[maybe_unused]] auto n = ::read(signalPipe[0], drained, sizeof drained);
            root.requestExit();
        });
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }
    return QGuiApplication::exec();
}
