/*
 * Gates every ambient animation through one process-wide motion switch and one shared clock.
 * `AmbientMotion` combines the resumed, held and covered flags into `active`. `AmbientMotionScope`
 * sets resumed from the application state and covered from a `WindowCover`, which it attaches once
 * the window is visible. `AmbientClock` follows `active` and keeps a precise timer only while
 * motion is active and a listener is registered, adding up its running time so that pauses do not
 * advance it. `AmbientTicker` registers a listener once its component is complete and running, and
 * layers are caught up together after each tick.
 */
#include "ui/components/ambient.h"

#include "ui/components/window_cover.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickWindow>
#include <algorithm>

namespace vantrel::ui {

AmbientMotion& AmbientMotion::instance() {
    static auto* motion = new AmbientMotion(nullptr);  // lives for the whole process
    return *motion;
}

AmbientMotion* AmbientMotion::create(QQmlEngine*, QJSEngine*) {
    // C++ ownership keeps a JS engine from deleting the shared instance; every engine receives
    // this same object.
    QJSEngine::setObjectOwnership(&instance(), QJSEngine::CppOwnership);
    return &instance();
}

void AmbientMotion::setResumed(bool resumed) { set(resumed, _held, _covered); }
void AmbientMotion::setHeld(bool held) { set(_resumed, held, _covered); }
void AmbientMotion::setCovered(bool covered) { set(_resumed, _held, covered); }

// Comparing `active` before and after means a change that leaves it as it was, such as covering
// while already held, emits no `activeChanged`.
void AmbientMotion::set(bool resumed, bool held, bool covered) {
    const bool before = active();
    const bool wasCovered = _covered;
    _resumed = resumed;
    _held = held;
    _covered = covered;
    if (covered != wasCovered) Q_EMIT coveredChanged(covered);
    if (active() != before) Q_EMIT activeChanged(active());
}

AmbientClock::AmbientClock(AmbientMotion& motion, Now now, QObject* parent)
    : QObject(parent), _motion(motion), _now(std::move(now)) {
    // With no injected time source, a QElapsedTimer started on the first call supplies monotonic
    // nanoseconds and is shared by every clock using this default.
    if (!_now) {
        _now = [] {
            static QElapsedTimer since = [] {
                QElapsedTimer t;
                t.start();
                return t;
            }();
            return since.nsecsElapsed();
        };
    }
    // Starts or stops the timer as motion turns on and off.
    connect(&_motion, &AmbientMotion::activeChanged, this, &AmbientClock::reevaluate);
}

AmbientClock::~AmbientClock() = default;

AmbientClock& AmbientClock::instance() {
    static auto* clock = new AmbientClock(AmbientMotion::instance());
    return *clock;
}

double AmbientClock::value() const {
    qint64 ns = _elapsed;
    // Finished runs plus the current one so far: 2 s accumulated and 0.5 s into this run gives
    // 2.5.
    if (_runningSince) ns += _now() - *_runningSince;
    return static_cast<double>(ns) / 1e9;
}

void AmbientClock::seek(double seconds) {
    _elapsed = static_cast<qint64>(seconds * 1e9);
    // Restarting the run at now keeps the time already run from being added on top of the value
    // just set.
    if (_runningSince) _runningSince = _now();
}

int AmbientClock::addListener(std::function<void()> onTick) {
    // Ids start at 1 and only grow, so 0 can stand for "no listener", as `AmbientTicker` uses it;
    // adding the first listener may start the timer.
    const int id = _nextId++;
    _listeners.emplace(id, std::move(onTick));
    reevaluate();
    return id;
}

void AmbientClock::removeListener(int id) {
    // An unknown id erases nothing and leaves the timer as it is.
    if (_listeners.erase(id)) reevaluate();
}

void AmbientClock::tick() {
    // A listener may remove itself (or others) while being notified.
    std::vector<int> ids;
    ids.reserve(_listeners.size());
    for (const auto& [id, _] : _listeners) ids.push_back(id);
    // Layers read this through `inTick` to hold back the changes made during the callbacks until
    // `catchUp`.
    _inTick = true;
    for (int id : ids) {
        auto it = _listeners.find(id);
        // Skips ids removed earlier in this tick, and empty callbacks.
        if (it != _listeners.end() && it->second) it->second();
    }
    _inTick = false;

    // Layers catch up together, so two glows drifting side by side share their frames.
    const bool due =
        std::any_of(_layers.begin(), _layers.end(), [](const AmbientLayer* l) { return l->lag() >= visibleStep; });
    // With lags of 1.2 and 0.3 both layers catch up in one frame; with lags of 0.6 and 0.4 neither
    // does.
    if (due) {
        for (AmbientLayer* layer : _layers)
            if (layer->lag() > 0) layer->catchUp();
    }
    Q_EMIT ticked();
}

void AmbientClock::addLayer(AmbientLayer* layer) { _layers.push_back(layer); }

void AmbientClock::removeLayer(AmbientLayer* layer) { std::erase(_layers, layer); }

AmbientLayer::AmbientLayer(AmbientClock& clock) : _clock(clock) { _clock.addLayer(this); }

AmbientLayer::~AmbientLayer() { _clock.removeLayer(this); }

void AmbientClock::reevaluate() {
    // Runs only when motion is allowed and at least one listener is registered.
    const bool shouldRun = _motion.active() && !_listeners.empty();
    if (shouldRun && !_timer) {
        _runningSince = _now();
        _timer = std::make_unique<QTimer>();
        _timer->setTimerType(Qt::PreciseTimer);
        // Qt timers count whole milliseconds: 33 ms is the nearest to the 33,333 µs tick.
        _timer->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(tickInterval));
        connect(_timer.get(), &QTimer::timeout, this, &AmbientClock::tick);
        _timer->start();
    } else if (!shouldRun && _timer) {
        // Destroying the timer stops it; the finished run's length is then moved into `_elapsed`.
        _timer.reset();
        if (_runningSince) _elapsed += _now() - *_runningSince;
        _runningSince.reset();
    }
}

AmbientTicker::AmbientTicker(QObject* parent) : QObject(parent) {}

AmbientTicker::~AmbientTicker() {
    // A listener id of 0 means none was registered.
    if (_listener) AmbientClock::instance().removeListener(_listener);
}

void AmbientTicker::setRunning(bool running) {
    if (running == _running) return;
    _running = running;
    sync();
    Q_EMIT runningChanged();
}

// Listening waits until QML has set every property, so an initial `running: false` never
// registers.
void AmbientTicker::componentComplete() {
    _complete = true;
    sync();
}

void AmbientTicker::sync() {
    auto& clock = AmbientClock::instance();
    const bool listen = _complete && _running;
    if (listen && !_listener) {
        // Captures `this`; the destructor removes the listener before the ticker is gone.
        _listener = clock.addListener([this] {
            _seconds = AmbientClock::instance().value();
            Q_EMIT secondsChanged();
        });
        // Gives `seconds` the clock's value at once instead of waiting for the next tick.
        _seconds = clock.value();
        Q_EMIT secondsChanged();
    } else if (!listen && _listener) {
        clock.removeListener(_listener);
        _listener = 0;
    }
}

AmbientMotionScope::AmbientMotionScope(QQuickItem* parent) : QQuickItem(parent) {
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [](Qt::ApplicationState state) { AmbientMotion::instance().setResumed(state == Qt::ApplicationActive); });
}

void AmbientMotionScope::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    if (change != ItemSceneChange) return;
    // The old window's cover no longer applies: it is deleted and covered is cleared before any
    // new window is watched.
    delete _cover;
    AmbientMotion::instance().setCovered(false);
    if (data.window) watch(data.window);
}

// The native window exists once the window is shown; asking for it earlier would create it
// before the window is set up.
void AmbientMotionScope::watch(QQuickWindow* window) {
    if (!window->isVisible()) {
        connect(
            window, &QWindow::visibleChanged, this,
            [this, window](bool visible) {
                // Single-shot: it checks that the item is still in that window and has no cover
                // yet before trying again.
                if (visible && !_cover && window == this->window()) watch(window);
            },
            Qt::SingleShotConnection);
        return;
    }
    // Parented to the scope, so it goes away with it; `_cover` becomes null if it is deleted
    // elsewhere.
    auto* cover = new WindowCover(window, this);
    connect(cover, &WindowCover::coveredChanged, this,
            [](bool covered) { AmbientMotion::instance().setCovered(covered); });
    _cover = cover;
}

}  // namespace vantrel::ui
