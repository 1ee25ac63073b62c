#include "platform/render_setup.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#ifdef VANTREL_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace vantrel {

SceneRenderer chooseRenderer(const RenderFacts& facts) {
    if (facts.override.compare(u"software", Qt::CaseInsensitive) == 0) return SceneRenderer::Software;
    if (facts.override.compare(u"gl", Qt::CaseInsensitive) == 0) return SceneRenderer::OpenGL;
    if (facts.qtBackendChosen) return SceneRenderer::QtDefault;
    if (facts.softwareGlForced) return SceneRenderer::Software;
    if (facts.nvidiaDriver) return SceneRenderer::OpenGL;
    // Without a GPU, OpenGL can only be Mesa's rasteriser; an X server without DRI hands its
    // clients that rasteriser even where a GPU exists.
    if (!facts.gpuRenderNode || facts.x11WithoutDri) return SceneRenderer::Software;
    return SceneRenderer::OpenGL;
}

namespace {

bool truthy(const char* name) {
    const QByteArray value = qgetenv(name);
    return !value.isEmpty() && value != "0" && value.compare("false", Qt::CaseInsensitive) != 0;
}

#ifdef VANTREL_HAVE_XCB
bool x11WithoutDri() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return false;
    const auto dri3 = xcb_query_extension(connection, 4, "DRI3");
    const auto dri2 = xcb_query_extension(connection, 4, "DRI2");
    bool present = false;
    for (const auto cookie : {dri3, dri2}) {
        if (xcb_query_extension_reply_t* reply = xcb_query_extension_reply(connection, cookie, nullptr)) {
            present = present || reply->present;
            std::free(reply);
        }
    }
    return !present;
}
#else
bool x11WithoutDri() { return false; }
#endif

}  // namespace

RenderFacts currentRenderFacts() {
    RenderFacts facts;
    facts.override = qEnvironmentVariable("VANTREL_RENDERER");
    facts.qtBackendChosen =
        qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND");
    const QByteArray gallium = qgetenv("GALLIUM_DRIVER");
    facts.softwareGlForced =
        truthy("LIBGL_ALWAYS_SOFTWARE") || gallium == "llvmpipe" || gallium == "softpipe" || gallium == "swr";
    facts.nvidiaDriver = QFileInfo::exists(QStringLiteral("/proc/driver/nvidia/version"));
    facts.gpuRenderNode =
        !QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty();
    facts.x11WithoutDri = x11WithoutDri();
    return facts;
}

namespace {

// Notes each swapped frame of the window with the gate its root shows. The gate is read on the
// GUI thread as each frame is prepared; frameSwapped may come from the render thread.
class FrameLog : public QObject {
public:
    explicit FrameLog(int fd) : _fd(fd) { qApp->installEventFilter(this); }
    ~FrameLog() override { ::close(_fd); }
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !_window)
            if (auto* window = qobject_cast<QQuickWindow*>(watched)) attach(window);
        return false;
    }

private:
    void attach(QQuickWindow* window) {
        _window = window;
        qApp->removeEventFilter(this);
        connect(
            window, &QQuickWindow::afterAnimating, this, [this] { readGate(); }, Qt::DirectConnection);
        connect(
            window, &QQuickWindow::frameSwapped, this, [this] { note(); }, Qt::DirectConnection);
    }

    // The item that chooses the gate is the first with a `gate` property; a change of language
    // builds it again.
    static QQuickItem* find(QQuickItem* item) {
        if (!item) return nullptr;
        if (item->metaObject()->indexOfProperty("gate") >= 0) return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = find(child)) return found;
        return nullptr;
    }

    void readGate() {
        if (!_root && _window) _root = find(_window->contentItem());
        const QByteArray gate = _root ? _root->property("gate").toString().toUtf8() : QByteArray("-");
        QMutexLocker lock(&_mutex);
        _gate = gate;
    }

    void note() {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        QByteArray gate;
        {
            QMutexLocker lock(&_mutex);
            gate = _gate;
        }
        char line[96];
        const int len = std::snprintf(line, sizeof line, "%ld.%09ld %s\n", static_cast<long>(t.tv_sec), t.tv_nsec,
                                      gate.isEmpty() ? "-" : gate.constData());
        [[maybe_unused]] auto written = ::write(_fd, line, static_cast<size_t>(std::min<int>(len, sizeof line - 1)));
    }

    const int _fd;
    QPointer<QQuickWindow> _window;
    QPointer<QQuickItem> _root;
    QMutex _mutex;
    QByteArray _gate;
};

}  // namespace

SceneRenderer setupRendering() {
    const SceneRenderer renderer = chooseRenderer(currentRenderFacts());
    if (renderer == SceneRenderer::Software) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // The raster engine splits every fill taller than about 96 lines into parts run on
        // Qt's global pool while this thread waits. For the small regions ambient motion
        // repaints 30 times a second the hand-offs cost more than they save (connected home:
        // 12.3 % of a core with the pool's eight threads, 9.8 % with one). The program's own
        // blocking work runs on workPool() and cannot hold a fill up.
        QThreadPool::globalInstance()->setMaxThreadCount(1);
    } else if (renderer == SceneRenderer::OpenGL) QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);

    const QByteArray path = qgetenv("VANTREL_FRAME_LOG");
    if (!path.isEmpty()) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) new FrameLog(fd);  // lives as long as the process: frames come until the end
    }
    return renderer;
}

}  // namespace vantrel
