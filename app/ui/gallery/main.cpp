// The component gallery. Options:
//   --page NAME        start on one page (type, buttons, status, lists, atmosphere)
//   --screenshot DIR   write DIR/<page>.png for every page (only NAME's with --page), then exit
//   --inactive         hold ambient motion off, as when the window is in the background
//   --clock SECONDS    start the ambient clock at this running time (with --inactive the
//                      halo stands at phase SECONDS / 28 of its cycle)
//   --run-for SECONDS  stay on the page that long, then print the process's CPU time and the
//                      frames drawn in that time, and exit
#include "theme/theme.h"
#include "ui/components/ambient.h"

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>
#include <atomic>
#include <cstdio>
#include <memory>
#include <sys/resource.h>

Q_IMPORT_QML_PLUGIN(Vantrel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_I18nPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_LinksPlugin)

namespace {

const QStringList pages = {"type", "buttons", "status", "lists", "atmosphere"};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Shows each page in turn, lets its entrance animations settle, and saves the frame.
void screenshots(QQuickWindow* window, QObject* root, const QString& dir, const QStringList& names, int index = 0) {
    if (index >= names.size()) {
        QCoreApplication::quit();
        return;
    }
    root->setProperty("page", names[index]);
    QTimer::singleShot(1600, window, [=] {
        const QString file = QDir(dir).filePath(names[index] + QStringLiteral(".png"));
        if (!window->grabWindow().save(file)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(file));
            QCoreApplication::exit(1);
            return;
        }
        std::printf("%s\n", qPrintable(file));
        screenshots(window, root, dir, names, index + 1);
    });
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("vantrel_gallery"));

    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption pageOption("page", "Page to show.", "name", "type");
    QCommandLineOption shotOption("screenshot", "Write a PNG per page into this folder and exit.", "dir");
    QCommandLineOption inactiveOption("inactive", "Hold ambient motion off.");
    QCommandLineOption runOption("run-for", "Run this many seconds, print the CPU time used and exit.", "seconds");
    QCommandLineOption clockOption("clock", "Start the ambient clock at this many seconds.", "seconds");
    parser.addOptions({pageOption, shotOption, inactiveOption, runOption, clockOption});
    parser.process(app);

    vantrel::theme::buildVantrelTheme(app);
    if (parser.isSet(inactiveOption)) vantrel::ui::AmbientMotion::instance().setHeld(true);
    if (parser.isSet(clockOption)) vantrel::ui::AmbientClock::instance().seek(parser.value(clockOption).toDouble());

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.setInitialProperties({{"page", parser.value(pageOption)}});
    engine.load(QUrl(QStringLiteral("qrc:/Vantrel/Gallery/Main.qml")));
    if (engine.rootObjects().isEmpty()) return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (!window) return 1;
    window->requestActivate();

    if (parser.isSet(shotOption)) {
        const QString dir = parser.value(shotOption);
        QDir().mkpath(dir);
        const QStringList names = parser.isSet(pageOption) ? QStringList{parser.value(pageOption)} : pages;
        QTimer::singleShot(300, window, [=] { screenshots(window, window, dir, names); });
    } else if (parser.isSet(runOption)) {
        const int millis = qRound(parser.value(runOption).toDouble() * 1000);
        auto frames = std::make_shared<std::atomic<int>>(-1);  // counting starts after warm-up
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [frames] {
                if (*frames >= 0) ++*frames;
            },
            Qt::DirectConnection);
        // A second of warm-up first, so start-up work is not counted.
        QTimer::singleShot(1000, window, [=] {
            const double start = cpuSeconds();
            *frames = 0;
            QTimer::singleShot(millis, window, [=] {
                const auto& clock = vantrel::ui::AmbientClock::instance();
                std::printf("cpu_ms=%.1f seconds=%.1f frames=%d clock_running=%d clock_value=%.2f\n",
                            (cpuSeconds() - start) * 1000, millis / 1000.0, frames->load(), clock.isRunning() ? 1 : 0,
                            clock.value());
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        });
    }
    return app.exec();
}
