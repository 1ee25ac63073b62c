/*
 * Runs gsettings as two child processes: a get for the current value and a monitor that prints a
 * line on each change. Both outputs go through the same parser, and only a change of the derived
 * flag emits reducedChanged. The shared instance is created and started on first use and stopped
 * on application quit or destruction.
 */
#include "ui/components/reduced_motion.h"

#include <QCoreApplication>

namespace vantrel::ui {

namespace {
const QString schema = QStringLiteral("org.gnome.desktop.interface");
const QString key = QStringLiteral("enable-animations");
}  // namespace

ReducedMotion::ReducedMotion(QObject* parent) : QObject(parent) {}

ReducedMotion::~ReducedMotion() { stop(); }

ReducedMotion& ReducedMotion::instance() {
    // Kept on the heap behind a static pointer; stop is hooked to aboutToQuit so the child
    // processes are killed while the application still exists, and without an application no hook
    // is set.
    static auto* motion = [] {
        auto* m = new ReducedMotion(nullptr);
        m->start();
        if (auto* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, m, &ReducedMotion::stop);
        return m;
    }();
    return *motion;
}

ReducedMotion* ReducedMotion::create(QQmlEngine*, QJSEngine*) {
    // C++ ownership keeps the QML engine from deleting the shared instance it was handed.
    QJSEngine::setObjectOwnership(&instance(), QJSEngine::CppOwnership);
    return &instance();
}

std::optional<bool> ReducedMotion::parseEnableAnimations(const QString& line) {
    QString value = line.trimmed();
    // Accepts a bare value from get as well as a "enable-animations: false" line from monitor; any
    // other text gives nullopt and changes nothing.
    if (value.startsWith(key + QLatin1Char(':'))) value = value.mid(key.size() + 1).trimmed();
    if (value == QLatin1String("true")) return true;
    if (value == QLatin1String("false")) return false;
    return std::nullopt;
}

void ReducedMotion::start() {
    // Calling it again once either process exists does nothing.
    if (_get || _monitor) return;
    _get = std::make_unique<QProcess>();
    connect(_get.get(), &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit && code == 0) apply(_get->readAllStandardOutput());
    });
    _get->start(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key}, QIODevice::ReadOnly);

    _monitor = std::make_unique<QProcess>();
    connect(_monitor.get(), &QProcess::readyReadStandardOutput, this, [this] {
        _pending += _monitor->readAllStandardOutput();
        qsizetype end;
        // Monitor output may arrive in pieces: only complete lines are parsed, and an unfinished
        // tail waits in _pending for the next read.
        while ((end = _pending.indexOf('\n')) >= 0) {
            apply(_pending.left(end));
            _pending.remove(0, end + 1);
        }
    });
    _monitor->start(QStringLiteral("gsettings"), {QStringLiteral("monitor"), schema, key}, QIODevice::ReadOnly);
}

void ReducedMotion::stop() {
    for (auto* p : {_get.get(), _monitor.get()}) {
        if (p && p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(1000);
        }
    }
}

void ReducedMotion::apply(const QByteArray& output) {
    // Animations enabled means motion is not reduced, hence the negation.
    if (const auto enabled = parseEnableAnimations(QString::fromUtf8(output))) setReduced(!*enabled);
}

void ReducedMotion::setReduced(bool reduced) {
    if (reduced == _reduced) return;
    _reduced = reduced;
    Q_EMIT reducedChanged(reduced);
}

}  // namespace vantrel::ui
