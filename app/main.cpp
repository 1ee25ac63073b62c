#include "vantrel_app.h"

#include "data/store.h"

#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Vantrel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_I18nPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ShellPlugin)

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

    // The first frame must already be in the right language, so wait for it here.
    auto store = vantrel::PersistentStore::forPlatform();
    QCoro::waitFor(vantrel::loadStartupLanguage(*store));

    vantrel::VantrelApp root(std::get<vantrel::AppOptions>(std::move(parsed)));
    if (!root.show()) return 1;
    return QGuiApplication::exec();
}
