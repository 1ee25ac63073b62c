// The floor for the start-up benchmark: the least a Qt Quick program on this stack does to show
// a window of the program's size with one rectangle in it (named for assistive technology, so
// that it can be found in the accessibility tree the same way as the program's screens).
//   vantrel_startup_floor [--software] [--services]
// --software draws with Qt Quick's software scene graph, as the program does where OpenGL would
// run on the CPU; otherwise Qt's default (OpenGL). --services also takes up what any client of
// a web service on this desktop needs before it can show anything of its own: the TLS backend
// (OpenSSL), a name on the session bus, and Qt Quick Controls for its button. With
// VANTREL_FRAME_LOG set, each frame handed to the screen adds a line "seconds floor" to that
// file, as the program notes its own frames.
#include <QDBusConnection>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSslConfiguration>
#include <QSslSocket>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    bool services = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--software") == 0) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        if (std::strcmp(argv[i], "--services") == 0) services = true;
    }
    QGuiApplication app(argc, argv);
    if (services) {
        if (!QSslSocket::supportsSsl()) return 1;
        [[maybe_unused]] const auto authorities = QSslConfiguration::defaultConfiguration().caCertificates();
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) bus.registerService(QStringLiteral("org.example.StartupFloor%1").arg(getpid()));
    }
    QQmlApplicationEngine engine;
    // One window either way; --services adds the controls module and shows a button.
    const QByteArray content = services ? R"(
    Column {
        anchors.centerIn: parent
        Button { text: "Connect" }
        Label {
            text: "floor"
            Accessible.role: Accessible.StaticText
            Accessible.name: "floor"
        }
    })"
                                        : R"(
    Rectangle {
        anchors.centerIn: parent
        width: 120
        height: 120
        radius: 24
        color: "#2f7bff"
        Accessible.role: Accessible.StaticText
        Accessible.name: "floor"
    })";
    engine.loadData(QByteArray("import QtQuick\n") + (services ? "import QtQuick.Controls.Basic\n" : "") +
                    R"(import QtQuick.Window
Window {
    visible: true
    width: 1100
    height: 780
    title: "floor"
    color: "#0b0e14")" +
                    content + "\n}\n");
    if (engine.rootObjects().isEmpty()) return 1;
    const QByteArray log = qgetenv("VANTREL_FRAME_LOG");
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    const int fd = log.isEmpty() ? -1 : ::open(log.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (window && fd >= 0)
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [fd] {
                timespec t{};
                clock_gettime(CLOCK_MONOTONIC, &t);
                char line[64];
                const int len =
                    std::snprintf(line, sizeof line, "%ld.%09ld floor\n", static_cast<long>(t.tv_sec), t.tv_nsec);
                [[maybe_unused]] auto written = ::write(fd, line, static_cast<size_t>(len));
            },
            Qt::DirectConnection);
    return QGuiApplication::exec();
}
