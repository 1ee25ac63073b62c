#pragma once
// The shared 30 Hz clock behind every ambient animation, and the switch that pauses it
// whenever the window is not in front.
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vantrel::ui {

class AmbientLayer;

/// `ambientMotion`: true while ambient motion may run (the window is active and in front).
class AmbientMotion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    /// Other windows cover the window completely, so nothing it draws can be seen; clocks that
    /// are not ambient motion (the uptime) stop refreshing as well.
    Q_PROPERTY(bool covered READ covered NOTIFY coveredChanged)

public:
    /// Not default-constructible on purpose: Qt 6.4's QML prefers a default constructor to `create`
    /// and would make a second instance of its own.
    explicit AmbientMotion(QObject* parent) : QObject(parent) {}
    static AmbientMotion& instance();
    static AmbientMotion* create(QQmlEngine*, QJSEngine*);

    bool active() const { return _resumed && !_held && !_covered; }
    bool covered() const { return _covered; }
    /// Follows the application's lifecycle: resumed or not.
    void setResumed(bool resumed);
    void setCovered(bool covered);
    /// Keeps motion off regardless of the lifecycle (the gallery's `--inactive` switch).
    void setHeld(bool held);

Q_SIGNALS:
    void activeChanged(bool active);
    void coveredChanged(bool covered);

private:
    void set(bool resumed, bool held, bool covered);
    bool _resumed = true;
    bool _held = false;
    bool _covered = false;
};

/// `ambientClock`: elapsed running time in seconds, advancing only while it runs.
/// It runs when motion is allowed and at least one listener is registered; its stopwatch
/// pauses otherwise, so animations resume where they stopped.
class AmbientClock : public QObject {
    Q_OBJECT

public:
    /// Monotonic time in nanoseconds.
    using Now = std::function<qint64()>;
    static constexpr std::chrono::microseconds tickInterval{33333};
    /// One level of 8-bit colour: while no pixel lags by a whole level, the picture on screen
    /// rounds to within one level of an up-to-date one, as consecutive ticks' pictures do.
    static constexpr double visibleStep = 1.0;

    explicit AmbientClock(AmbientMotion& motion, Now now = {}, QObject* parent = nullptr);
    ~AmbientClock() override;
    static AmbientClock& instance();

    /// Seconds of running time.
    double value() const;
    /// Sets the running time, as if the clock had run that long (the gallery shows a chosen
    /// moment of the ambient cycle with it).
    void seek(double seconds);
    /// Registers a callback run on every tick; returns its id for `removeListener`.
    int addListener(std::function<void()> onTick);
    void removeListener(int id);
    int listenerCount() const { return static_cast<int>(_listeners.size()); }
    /// True while the periodic timer exists.
    bool isRunning() const { return _timer != nullptr; }
    /// Runs one tick as the timer would (tests drive the clock with it): notifies the
    /// listeners, then brings the lagging layers up to date when any lags visibly.
    void tick();
    /// True while the listeners of a tick are being notified.
    bool inTick() const { return _inTick; }
    void addLayer(AmbientLayer* layer);
    void removeLayer(AmbientLayer* layer);

Q_SIGNALS:
    void ticked();

private:
    void reevaluate();
    AmbientMotion& _motion;
    Now _now;
    std::map<int, std::function<void()>> _listeners;
    std::vector<AmbientLayer*> _layers;
    bool _inTick = false;
    int _nextId = 1;
    std::unique_ptr<QTimer> _timer;
    qint64 _elapsed = 0;                  // ns accumulated over finished runs
    std::optional<qint64> _runningSince;  // ns
};

/// A view the ambient clock moves in steps too small to see one at a time (a soft glow drifts
/// well under a level of colour per tick). Instead of asking for a frame on every tick it
/// reports how far the picture on screen lags the current one; after each tick, as soon as
/// one layer lags by `AmbientClock::visibleStep` or more, every lagging layer catches up in
/// that one frame. Frames that would change no pixel by a whole level are left out, while
/// the clock keeps its 30 ticks a second.
class AmbientLayer {
public:
    explicit AmbientLayer(AmbientClock& clock = AmbientClock::instance());
    virtual ~AmbientLayer();
    AmbientLayer(const AmbientLayer&) = delete;
    AmbientLayer& operator=(const AmbientLayer&) = delete;

    /// Largest change of any pixel, in levels of 8-bit colour, between the picture on screen
    /// and the current one.
    virtual double lag() const = 0;
    /// Shows the current picture (asks for a frame).
    virtual void catchUp() = 0;

protected:
    /// True while a tick is being delivered: a change then waits for `catchUp`; any other
    /// change (a first value, a jump, a setting) is shown at once.
    bool inTick() const { return _clock.inTick(); }

private:
    AmbientClock& _clock;
};

/// A view's registration with the ambient clock: while `running`, `seconds` follows the
/// clock on every tick; otherwise it holds still and costs nothing.
class AmbientTicker : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(double seconds READ seconds NOTIFY secondsChanged)

public:
    explicit AmbientTicker(QObject* parent = nullptr);
    ~AmbientTicker() override;
    bool running() const { return _running; }
    void setRunning(bool running);
    double seconds() const { return _seconds; }
    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void runningChanged();
    void secondsChanged();

private:
    void sync();
    bool _running = true;
    bool _complete = false;
    int _listener = 0;
    double _seconds = 0;
};

/// Placed once around the application root: keeps `AmbientMotion` in step with the
/// application's lifecycle (resumed only while the window is active) and with other windows
/// covering the window.
class AmbientMotionScope : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit AmbientMotionScope(QQuickItem* parent = nullptr);

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    void watch(QQuickWindow* window);
    QPointer<QObject> _cover;
};

}  // namespace vantrel::ui
