// The location picker under load: the residential picker of the demo account's full-geo plan
// in a 1280×820 window, signed in against the simulated service. It flicks the list of all
// countries and the 200 cities of the United States, then types twenty searches at the
// countries level key by key, and prints frame times and search latency as p50/p99/max beside
// their targets and beside a floor measured in the same process right after: a plain list of
// one-line texts at the same place in a window of the same size, flicked the same way, and its
// rows replaced the way a search replaces the picker's. Each scene graph runs in a process of
// its own, chosen as the program chooses it (VANTREL_RENDERER overriding); the figures of both
// end in one table.
//
// Frame figures come from the window itself: `interval` is the time between two swapped frames
// while the list moves (what the user sees), `cost` the time from the window's update request
// (animations, polish and delegate creation follow it on the GUI thread) to the swap, split
// into the GUI part (up to the sync) and the rest (render and swap). A search is timed from the
// moment its debounced query is applied to the swap of the first frame whose list holds its
// result rows, so the 180 ms debounce is not in it; the time from the last key is printed too.
#include "await.h"
#include "sim_process.h"

#include "controller_view.h"
#include "data/http_api.h"
#include "data/store.h"
#include "platform/preferences.h"
#include "platform/render_setup.h"
#include "platform/secure_store.h"
#include "proxy/proxy_engine.h"
#include "state/app_controller.h"
#include "theme/theme.h"
#include "ui/screens/location/location_models.h"
#include "vantrel_app.h"

#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMutex>
#include <QMutexLocker>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVariantAnimation>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

Q_IMPORT_QML_PLUGIN(Vantrel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_I18nPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ComponentsPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_LinksPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Vantrel_ScreensPlugin)

using namespace vantrel;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* fullPlan = "res_full_7c21";
// A fast typist: every key well inside the debounce, so only the whole query is searched.
constexpr int keyGapMs = 110;
// Long enough for a new list's entrance and its rows' staggered entrances to finish.
constexpr int settleMs = 1400;

const char* const queries[] = {"ger",     "munich",  "new york", "as7922", "bavaria", "tokyo",  "sao paulo",
                               "lon",     "paris",   "cal",      "texas",  "osaka",   "berlin", "fr",
                               "verizon", "comcast", "toronto",  "madrid", "rome",    "seoul"};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// ---- figures ----

struct Summary {
    std::size_t n = 0;
    double p50 = 0, p99 = 0, max = 0;
};

// Nearest-rank percentiles.
Summary summarise(std::vector<double> values) {
    Summary s;
    s.n = values.size();
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    auto rank = [&](double p) {
        const auto i = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
        return values[std::clamp<std::size_t>(i, 1, values.size()) - 1];
    };
    s.p50 = rank(0.50);
    s.p99 = rank(0.99);
    s.max = values.back();
    return s;
}

QJsonObject toJson(const Summary& s) {
    return {{"n", static_cast<qint64>(s.n)}, {"p50", s.p50}, {"p99", s.p99}, {"max", s.max}};
}

Summary fromJson(const QJsonValue& v) {
    const QJsonObject o = v.toObject();
    return {static_cast<std::size_t>(o.value("n").toInteger()), o.value("p50").toDouble(), o.value("p99").toDouble(),
            o.value("max").toDouble()};
}

QString loadText() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3) return QStringLiteral("unknown");
    return QString::asprintf("%.2f %.2f %.2f", load[0], load[1], load[2]);
}

QString cpuModel() {
    QFile f(QStringLiteral("/proc/cpuinfo"));
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("unknown CPU");
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("model name")) return QString::fromUtf8(line.mid(line.indexOf(':') + 1)).trimmed();
    return QStringLiteral("unknown CPU");
}

// ---- waiting in the event loop; sleeping on the GUI thread would delay frames ----

void runFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    bool ok = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            ok = true;
            loop.quit();
        }
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return ok;
}

// ---- frames ----

// Times every frame of a window from its own signals. The update request and afterAnimating
// come on the GUI thread; the sync, render and swap signals may come on the render thread. The
// GUI thread is held during the sync, so what it noted before belongs to the frame being synced.
class FrameClock : public QObject {
public:
    explicit FrameClock(QQuickWindow* window) : _guiThread(QThread::currentThread()) {
        window->installEventFilter(this);
        connect(
            window, &QQuickWindow::afterAnimating, this, [this] { animating(); }, Qt::DirectConnection);
        connect(
            window, &QQuickWindow::beforeSynchronizing, this, [this] { synchronizing(); }, Qt::DirectConnection);
        connect(
            window, &QQuickWindow::beforeRendering, this, [this] { rendering(); }, Qt::DirectConnection);
        connect(
            window, &QQuickWindow::frameSwapped, this, [this] { swapped(); }, Qt::DirectConnection);
    }

    struct Series {
        std::vector<double> interval, cost, gui, render;
        // Intervals that ended in a frame showing the list elsewhere than the frame before,
        // and how many frames showed it where it was (nothing moved).
        std::vector<double> moved;
        int still = 0;
    };

    /// Read on the GUI thread as each frame is prepared: where the list is (its contentY).
    void setProbe(std::function<double()> probe) {
        QMutexLocker lock(&_mutex);
        _probe = std::move(probe);
    }

    /// Frames from now on go into `series`; intervals only between frames of one segment.
    void startSegment(Series* series) {
        QMutexLocker lock(&_mutex);
        _series = series;
        _segmentLast.reset();
        _lastShown.reset();
    }
    void stopSegment() {
        QMutexLocker lock(&_mutex);
        _series = nullptr;
    }

    /// From now on, the first frame prepared while `shows` holds (asked on the GUI thread) is
    /// the awaited frame; `shownAt` is its swap.
    void watch(std::function<bool()> shows) {
        QMutexLocker lock(&_mutex);
        _shows = std::move(shows);
        _shownAt.reset();
        _shownStart.reset();
        _flagAnimating = _flagSync = false;
    }
    std::optional<Clock::time_point> shownAt() {
        QMutexLocker lock(&_mutex);
        return _shownAt;
    }
    std::optional<Clock::time_point> shownStart() {
        QMutexLocker lock(&_mutex);
        return _shownStart;
    }

    QString glRenderer() {
        QMutexLocker lock(&_mutex);
        return _glRenderer;
    }
    bool threaded() {
        QMutexLocker lock(&_mutex);
        return _threaded;
    }

protected:
    // Every render loop prepares a frame in answer to the window's update request.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest) {
            const auto now = Clock::now();
            QMutexLocker lock(&_mutex);
            if (!_requested) _requested = now;
        }
        return false;
    }

private:
    void animating() {
        std::function<bool()> shows;
        std::function<double()> probe;
        {
            QMutexLocker lock(&_mutex);
            shows = _shows;
            probe = _probe;
        }
        const bool flag = shows && shows();
        const std::optional<double> at = probe ? std::optional(probe()) : std::nullopt;
        QMutexLocker lock(&_mutex);
        if (flag) _flagAnimating = true;
        _probeAnimating = at;
    }
    void synchronizing() {
        const auto now = Clock::now();
        QMutexLocker lock(&_mutex);
        _frameStart = _requested.value_or(now);
        _requested.reset();
        _sync = now;
        _render.reset();
        _flagSync = _flagAnimating;
        _flagAnimating = false;
        _probeSync = _probeAnimating;
    }
    void rendering() {
        const auto now = Clock::now();
        QMutexLocker lock(&_mutex);
        _render = now;
        if (_glRenderer.isEmpty()) {
            QOpenGLContext* context = QOpenGLContext::currentContext();
            const auto* name =
                context ? reinterpret_cast<const char*>(context->functions()->glGetString(GL_RENDERER)) : nullptr;
            _glRenderer = name ? QString::fromLatin1(name) : QStringLiteral("-");
        }
    }
    void swapped() {
        const auto now = Clock::now();
        QMutexLocker lock(&_mutex);
        _threaded = QThread::currentThread() != _guiThread;
        const auto start = _frameStart.value_or(now);
        const auto sync = _sync.value_or(now);
        if (_series) {
            if (_segmentLast) {
                _series->interval.push_back(ms(now - *_segmentLast));
                if (_probeSync && _lastShown && *_probeSync == *_lastShown) ++_series->still;
                else _series->moved.push_back(ms(now - *_segmentLast));
            }
            _lastShown = _probeSync;
            _series->cost.push_back(ms(now - start));
            _series->gui.push_back(ms(sync - start));
            _series->render.push_back(ms(now - _render.value_or(sync)));
            _segmentLast = now;
        }
        if (_flagSync && !_shownAt) {
            _shownAt = now;
            _shownStart = start;
            _shows = nullptr;
        }
        _flagSync = false;
    }

    QThread* const _guiThread;
    QMutex _mutex;
    Series* _series = nullptr;
    std::optional<Clock::time_point> _requested, _segmentLast, _frameStart, _sync, _render, _shownAt, _shownStart;
    std::function<bool()> _shows;
    std::function<double()> _probe;
    std::optional<double> _probeAnimating, _probeSync, _lastShown;
    bool _flagAnimating = false, _flagSync = false, _threaded = false;
    QString _glRenderer;
};

// The animation driver's ticks: a running animation is advanced once per tick, so the times
// between its value changes are the driver's tick intervals. Every moving list, transition and
// entrance advances on these ticks, and a frame follows a tick that changed something.
class TickProbe : public QObject {
public:
    TickProbe() {
        _animation.setStartValue(0.0);
        _animation.setEndValue(1.0e9);
        _animation.setDuration(1000 * 1000 * 1000);
        connect(&_animation, &QVariantAnimation::valueChanged, this, [this] {
            const auto now = Clock::now();
            if (_series && _last) _series->push_back(ms(now - *_last));
            _last = now;
        });
    }
    void start(std::vector<double>* series) {
        _series = series;
        _last.reset();
        _animation.start();
    }
    void stop() {
        _animation.stop();
        _series = nullptr;
    }

private:
    QVariantAnimation _animation;
    std::vector<double>* _series = nullptr;
    std::optional<Clock::time_point> _last;
};

// Runs a function when a QML property's change signal fires.
class Notifier : public QObject {
    Q_OBJECT
public:
    Notifier(QObject* object, const char* property, std::function<void()> f) : _f(std::move(f)) {
        const QMetaObject* meta = object->metaObject();
        const QMetaMethod signal = meta->property(meta->indexOfProperty(property)).notifySignal();
        connect(object, signal, this, metaObject()->method(metaObject()->indexOfSlot("fire()")));
    }
public Q_SLOTS:
    void fire() { _f(); }

private:
    std::function<void()> _f;
};

QQuickItem* findItem(QQuickItem* item, const QString& name) {
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
}

QQuickWindow* load(QQmlApplicationEngine& engine, const QVariantMap& properties, const QByteArray& qml) {
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.setInitialProperties(properties);
    engine.loadData(qml);
    return engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
}

// ---- flicks and searches ----

struct Flicked {
    FrameClock::Series series;
    std::vector<double> ticks;  // the animation driver's tick intervals during the flicks
    int flicks = 0;
    int rows = 0;
};

// Flicks `list` at its maximum velocity to the end and back, `rounds` times; each flick runs
// until the list rests.
Flicked flickThrough(QQuickItem* list, FrameClock& clock, int rounds) {
    Flicked out;
    TickProbe ticks;
    clock.setProbe([list] { return list->property("contentY").toDouble(); });
    out.rows = list->property("count").toInt();
    const qreal velocity = list->property("maximumFlickVelocity").toReal();
    for (int round = 0; round < rounds; ++round) {
        for (int direction : {1, -1}) {
            for (int n = 0; n < 200; ++n) {
                if (list->property(direction > 0 ? "atYEnd" : "atYBeginning").toBool()) break;
                clock.startSegment(&out.series);
                ticks.start(&out.ticks);
                QMetaObject::invokeMethod(list, "flick", Q_ARG(qreal, 0.0), Q_ARG(qreal, -direction * velocity));
                ++out.flicks;
                waitFor([&] { return !list->property("moving").toBool(); }, 15s);
                ticks.stop();
                clock.stopSegment();
            }
        }
    }
    clock.setProbe(nullptr);
    return out;
}

struct Search {
    QString query;
    int rows = 0;
    double applied = -1;    // query applied → results frame swapped
    double fromKey = -1;    // last key → results frame swapped
    double rowsReady = -1;  // query applied → result rows handed to the list
    double built = -1;      // result rows → the new list made, with the rows it shows at once
    double waited = -1;     // result rows handed to the list → the results frame's update request
    double frame = -1;      // the results frame: update request → swap
};

void typeKey(QQuickWindow* window, QChar c) {
    int key = 0;
    if (c.isLetter()) key = Qt::Key_A + (c.toLower().unicode() - u'a');
    else if (c.isDigit()) key = Qt::Key_0 + (c.unicode() - u'0');
    else if (c == u' ') key = Qt::Key_Space;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(window, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(window, &release);
}

struct PickerRun {
    Flicked countries, cities;
    std::vector<Search> searches;
    std::vector<double> clears;
    FrameClock::Series searchFrames;
    QRectF listRect;
    QString renderer;
    bool threaded = false;
};

std::optional<PickerRun> runPicker(const QVariantMap& membership, bool gl, int rounds, bool flick, bool searching) {
    PickerRun run;
    QQmlApplicationEngine engine;
    QQuickWindow* window = load(engine, {{"membership", membership}}, R"(
import QtQuick
import QtQuick.Window
import Vantrel.Theme
import Vantrel.Screens
Window {
    id: window
    required property var membership
    width: 1280
    height: 820
    visible: true
    title: "vantrel ui bench"
    color: Theme.pageBackground
    ResidentialPicker {
        objectName: "picker"
        anchors.fill: parent
        membership: window.membership
    }
}
)");
    if (!window) {
        std::fprintf(stderr, "the picker window could not be made\n");
        return std::nullopt;
    }
    FrameClock clock(window);
    QQuickItem* picker = findItem(window->contentItem(), QStringLiteral("picker"));
    auto* model =
        picker ? qobject_cast<ui::ResidentialPickerModel*>(picker->property("model").value<QObject*>()) : nullptr;
    QQuickItem* stage = findItem(window->contentItem(), QStringLiteral("stage"));
    QQuickItem* search = findItem(window->contentItem(), QStringLiteral("search"));
    if (!model || !stage || !search) {
        std::fprintf(stderr, "the picker's parts were not found\n");
        return std::nullopt;
    }
    auto currentList = [&] { return stage->property("current").value<QQuickItem*>(); };
    auto listShowsRows = [&] {
        QQuickItem* list = currentList();
        return list && !model->loading() && list->property("count").toInt() == model->rows().size();
    };
    auto countriesShown = [&] {
        return model->level() == QLatin1String("countries") && model->query().isEmpty() && model->rows().size() > 250 &&
               listShowsRows();
    };

    if (!waitFor(countriesShown)) {
        std::fprintf(stderr, "the countries did not load\n");
        return std::nullopt;
    }
    runFor(settleMs);
    run.listRect = currentList()->mapRectToScene(QRectF(0, 0, currentList()->width(), currentList()->height()));

    if (flick) {
        run.countries = flickThrough(currentList(), clock, rounds);

        // The cities of the United States.
        runFor(300);
        int us = -1;
        const QVariantList rows = model->rows();
        for (int i = 0; i < rows.size() && us < 0; ++i) {
            const QVariantMap r = rows.at(i).toMap();
            if (r.value("type") == QLatin1String("country") && r.value("countryCode") == QLatin1String("us")) us = i;
        }
        model->activate(us);
        if (!waitFor([&] { return model->level() == QLatin1String("country") && listShowsRows(); })) {
            std::fprintf(stderr, "the United States did not open\n");
            return std::nullopt;
        }
        model->setTab(QStringLiteral("cities"));
        if (!waitFor([&] { return model->rows().size() > 200 && listShowsRows(); })) {
            std::fprintf(stderr, "the cities tab did not show its cities\n");
            return std::nullopt;
        }
        runFor(settleMs);
        run.cities = flickThrough(currentList(), clock, rounds);

        model->up();
        if (!waitFor(countriesShown)) {
            std::fprintf(stderr, "the countries did not come back\n");
            return std::nullopt;
        }
        runFor(settleMs);
    }

    // Twenty searches typed key by key into the field, each cleared with its clear control.
    search->property("input").value<QQuickItem*>()->forceActiveFocus();
    window->requestActivate();
    std::optional<Clock::time_point> applied, rowsReady, listMade;
    QString appliedQuery;
    Notifier listNotifier(stage, "current", [&] {
        if (currentList()) listMade = Clock::now();
    });
    QObject::connect(model, &ui::ResidentialPickerModel::stateChanged, model, [&] {
        if (model->query() == appliedQuery) return;
        appliedQuery = model->query();
        applied = Clock::now();
        rowsReady.reset();
    });
    // Connected after the view's bindings: the list already holds the rows when this runs.
    QObject::connect(model, &ui::ResidentialPickerModel::rowsChanged, model, [&] {
        if (!model->loading() && !appliedQuery.isEmpty()) rowsReady = Clock::now();
    });
    for (const char* q : queries) {
        if (!searching) break;
        Search s;
        s.query = QString::fromUtf8(q);
        clock.watch([&, expected = s.query] { return model->query() == expected && listShowsRows(); });
        clock.startSegment(&run.searchFrames);
        Clock::time_point lastKey{};
        for (qsizetype i = 0; i < s.query.size(); ++i) {
            if (i > 0) runFor(keyGapMs);
            typeKey(window, s.query.at(i));
            lastKey = Clock::now();
        }
        if (!waitFor([&] { return clock.shownAt().has_value(); }, 10s)) {
            std::fprintf(stderr, "no results frame for \"%s\" (field \"%s\", query \"%s\")\n", q,
                         qPrintable(model->fieldText()), qPrintable(model->query()));
            return std::nullopt;
        }
        const auto shown = *clock.shownAt(), start = *clock.shownStart();
        s.applied = applied ? ms(shown - *applied) : -1;
        s.fromKey = ms(shown - lastKey);
        s.frame = ms(shown - start);
        if (applied && rowsReady) {
            s.rowsReady = ms(*rowsReady - *applied);
            s.waited = ms(start - *rowsReady);
            if (listMade && *listMade > *applied) s.built = ms(*listMade - *rowsReady);
        }
        s.rows = static_cast<int>(model->rows().size());
        run.searches.push_back(s);
        runFor(settleMs);
        clock.stopSegment();

        // The countries come back after the debounce.
        clock.watch(countriesShown);
        QMetaObject::invokeMethod(search, "clear");
        if (!waitFor([&] { return clock.shownAt().has_value(); }, 10s)) {
            std::fprintf(stderr, "the countries did not come back after \"%s\"\n", q);
            return std::nullopt;
        }
        if (applied) run.clears.push_back(ms(*clock.shownAt() - *applied));
        runFor(settleMs);
    }
    run.threaded = clock.threaded();
    run.renderer = gl ? QStringLiteral("OpenGL, GL_RENDERER \"%1\"").arg(clock.glRenderer())
                      : QStringLiteral("Qt Quick software scene graph");
    return run;
}

struct FloorRun {
    Flicked flicked;
    std::vector<double> swaps;  // rows replaced → the frame showing them swapped
};

// One-line texts in the picker list's place, as many rows as the countries list, flicked the
// same way; then its rows replaced by fifty and back, twenty times.
std::optional<FloorRun> runFloor(const QRectF& rect, int rows, int rounds, bool flick, bool searching) {
    FloorRun run;
    QQmlApplicationEngine engine;
    QQuickWindow* window = load(engine, {{"listRect", rect}, {"rows", rows}}, R"(
import QtQuick
import QtQuick.Window
import Vantrel.Theme
Window {
    id: window
    required property rect listRect
    required property int rows
    width: 1280
    height: 820
    visible: true
    title: "vantrel ui bench floor"
    color: Theme.pageBackground
    ListView {
        objectName: "floor"
        x: window.listRect.x
        y: window.listRect.y
        width: window.listRect.width
        height: window.listRect.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: window.rows
        delegate: Text {
            required property int index
            width: ListView.view.width
            height: 54
            leftPadding: 64
            verticalAlignment: Text.AlignVCenter
            text: "Place " + (index + 1)
            color: Theme.textPrimary
            font.family: Theme.sansFamily
            font.pixelSize: 15
        }
    }
}
)");
    QQuickItem* list = window ? findItem(window->contentItem(), QStringLiteral("floor")) : nullptr;
    if (!list || !waitFor([&] { return list->property("count").toInt() == rows; })) {
        std::fprintf(stderr, "the floor window could not be made\n");
        return std::nullopt;
    }
    FrameClock clock(window);
    runFor(settleMs);
    if (flick) run.flicked = flickThrough(list, clock, rounds);
    for (int i = 0; searching && i < int(std::size(queries)); ++i) {
        for (int count : {50, rows}) {
            clock.watch([&, count] { return list->property("count").toInt() == count; });
            const auto t = Clock::now();
            list->setProperty("model", count);
            if (!waitFor([&] { return clock.shownAt().has_value(); }, 10s)) return std::nullopt;
            if (count == 50) run.swaps.push_back(ms(*clock.shownAt() - t));
            runFor(400);
        }
    }
    return run;
}

// ---- one scene graph in this process ----

int child(int& argc, char** argv, bool gl, int rounds, bool flick, bool searching) {
    QTemporaryDir home;
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    if (qEnvironmentVariableIsEmpty("VANTREL_ASSETS_DIR")) qputenv("VANTREL_ASSETS_DIR", VANTREL_BUILT_ASSETS);
    QGuiApplication app(argc, argv);
    RenderFacts facts = currentRenderFacts();
    facts.override.clear();
    const bool ownChoiceIsSoftware = chooseRenderer(facts) == SceneRenderer::Software;
    qputenv("VANTREL_RENDERER", gl ? "gl" : "software");
    setupRendering();
    theme::buildVantrelTheme(app);
    const QString loadBefore = loadText();

    // The controller of a signed-in user, against the simulated service, as the program has it.
    test::SimProcess sim;
    auto store = std::make_shared<PersistentStore>(desktopPreferences(home.path() + "/prefs.ini"), memorySecureStore());
    const auto ca = QSslCertificate::fromPath(QString::fromStdString(sim.caPath()));
    HttpVantrelApi::Options apiOptions;
    apiOptions.caCertificates = ca;
    auto api = std::make_shared<HttpVantrelApi>(sim.api(), store, apiOptions);
    ExitCheckOptions exit;
    exit.ipInfoUrl = QUrl(QString::fromStdString(sim.ipInfo()));
    exit.caCertificates = ca;
    ControllerOptions options;
    options.consumeRestartSuppression = [] { return false; };
    options.catalogPath = std::filesystem::path(VANTREL_CATALOG);
    auto controller =
        std::make_unique<AppController>(api, ProxyEngine::forPlatform(store, sim.api(), exit), store, options);
    test::await(controller->booted());
    Session session = test::await(controller->api()->verifyApiKey(sim.demoKey()));
    test::await(controller->signIn(session));
    AppScope::instance()->setController(controller.get());
    ControllerView* view = AppScope::instance()->view();
    if (!waitFor([&] { return view && view->membershipsLoaded(); })) {
        std::fprintf(stderr, "memberships did not load\n");
        return 1;
    }
    QVariantMap membership;
    for (const QVariant& m : view->memberships())
        if (m.toMap().value("id").toString() == QLatin1String(fullPlan)) membership = m.toMap();
    if (membership.isEmpty()) {
        std::fprintf(stderr, "no membership %s in the demo account\n", fullPlan);
        return 1;
    }

    const auto picker = runPicker(membership, gl, rounds, flick, searching);
    if (!picker) return 1;
    const auto floor =
        runFloor(picker->listRect, picker->countries.rows > 0 ? picker->countries.rows : 258, rounds, flick, searching);
    if (!floor) return 1;
    AppScope::instance()->setController(nullptr);
    controller->dispose();

    // ---- report ----
    std::printf("\n== %s ==\n", qPrintable(picker->renderer));
    std::printf(
        "render loop: %s (QSG_RENDER_LOOP %s); the program's own choice here: %s\n"
        "load average before %s, after %s\n",
        picker->threaded ? "threaded (render thread)" : "on the GUI thread",
        qEnvironmentVariableIsSet("QSG_RENDER_LOOP") ? qPrintable(qEnvironmentVariable("QSG_RENDER_LOOP")) : "unset",
        ownChoiceIsSoftware ? "software scene graph" : "OpenGL", qPrintable(loadBefore), qPrintable(loadText()));
    std::printf("%-46s %6s %8s %8s %8s   %s\n", "ms", "n", "p50", "p99", "max", "target");
    auto line = [](const char* what, const Summary& s, const char* target = "") {
        std::printf("%-46s %6zu %8.1f %8.1f %8.1f   %s\n", what, s.n, s.p50, s.p99, s.max, target);
    };
    QJsonObject json{{"renderer", picker->renderer}};
    auto block = [&](const char* title, const char* key, const Flicked& f) {
        std::printf("%s (%d rows, %d flicks)\n", title, f.rows, f.flicks);
        const Summary interval = summarise(f.series.interval), cost = summarise(f.series.cost);
        const Summary moved = summarise(f.series.moved), ticks = summarise(f.ticks);
        line("  frame interval (swap to swap)", interval, "p99 <= 16.7");
        line("    ending in a frame that moved the list", moved);
        std::printf("    frames that showed the list where it was: %d\n", f.series.still);
        line("  animation driver tick interval", ticks);
        line("  frame cost (update request to swap)", cost);
        line("    GUI: animations, polish, delegates", summarise(f.series.gui));
        line("    render and swap", summarise(f.series.render));
        json.insert(QString::fromLatin1(key), QJsonObject{{"interval", toJson(interval)},
                                                          {"moved", toJson(moved)},
                                                          {"ticks", toJson(ticks)},
                                                          {"cost", toJson(cost)}});
    };
    block("flicking all countries", "countries", picker->countries);
    block("flicking the 200 US cities", "cities", picker->cities);
    block("floor: flicking a plain list of one-line texts", "floor", floor->flicked);

    std::vector<double> applied, fromKey, rowsReady, built, waited, frame;
    for (const Search& s : picker->searches) {
        applied.push_back(s.applied);
        fromKey.push_back(s.fromKey);
        rowsReady.push_back(s.rowsReady);
        if (s.built >= 0) built.push_back(s.built);
        waited.push_back(s.waited);
        frame.push_back(s.frame);
    }
    std::printf("countries search (%zu queries typed key by key, %d ms apart)\n", picker->searches.size(), keyGapMs);
    const Summary search = summarise(applied), floorSwaps = summarise(floor->swaps);
    line("  query applied -> results frame swapped", search, "p99 <= 30");
    line("    applied -> rows handed to the list", summarise(rowsReady));
    line("    rows -> the results frame's update request", summarise(waited));
    line("      of it: rows -> the new list made", summarise(built));
    line("    results frame (update request to swap)", summarise(frame));
    line("  last key -> results frame (with the debounce)", summarise(fromKey));
    line("  clear -> all countries frame swapped", summarise(picker->clears));
    line("  frame interval while searching (with idle gaps)", summarise(picker->searchFrames.interval));
    line("  floor: plain list's rows replaced -> swapped", floorSwaps);
    std::printf("  per query (ms from the applied query, rows):");
    for (std::size_t i = 0; i < picker->searches.size(); ++i)
        std::printf("%s \"%s\" %.1f (%d)", i % 5 == 0 ? "\n   " : ",", qPrintable(picker->searches[i].query),
                    picker->searches[i].applied, picker->searches[i].rows);
    std::printf("\n");
    json.insert("search", toJson(search));
    json.insert("floorSwap", toJson(floorSwaps));
    std::printf("@summary %s\n", QJsonDocument(json).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    return 0;
}

// Runs each scene graph in its own process, passes its report through, and sets the figures
// side by side.
int parent(const QString& self, const QStringList& renderers, const QStringList& passed) {
    std::printf("location picker bench: 1280x820 window, %s, %u CPUs, load average %s\n", qPrintable(cpuModel()),
                std::thread::hardware_concurrency(), qPrintable(loadText()));
    std::fflush(stdout);
    std::vector<QJsonObject> results;
    for (const QString& renderer : renderers) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(self, QStringList{"--child", "--renderer", renderer} + passed);
        QByteArray pending;
        auto drain = [&] {
            pending += p.readAllStandardOutput();
            qsizetype nl;
            while ((nl = pending.indexOf('\n')) >= 0) {
                const QByteArray l = pending.left(nl);
                pending.remove(0, nl + 1);
                if (l.startsWith("@summary ")) results.push_back(QJsonDocument::fromJson(l.mid(9)).object());
                else std::printf("%s\n", l.constData());
            }
            std::fflush(stdout);
        };
        if (!p.waitForStarted(10000)) return 1;
        while (!p.waitForFinished(200)) drain();
        drain();
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            std::fprintf(stderr, "the %s run failed (exit %d)\n", qPrintable(renderer), p.exitCode());
            return 1;
        }
    }
    if (results.size() < 2) return 0;
    std::printf("\n== side by side: p50 / p99 / max, ms ==\n%-40s", "");
    for (const QJsonObject& r : results)
        std::printf(" %-26s", r.value("renderer").toString().startsWith("OpenGL") ? "OpenGL" : "software scene graph");
    std::printf(" target\n");
    auto row = [&](const char* what, const char* key, const char* figure, const char* target) {
        std::printf("%-40s", what);
        for (const QJsonObject& r : results) {
            const QJsonValue v = r.value(key);
            const Summary s = fromJson(figure ? v.toObject().value(figure) : v);
            std::printf(" %-26s", qPrintable(QString::asprintf("%.1f / %.1f / %.1f", s.p50, s.p99, s.max)));
        }
        std::printf(" %s\n", target);
    };
    row("countries: frame interval", "countries", "interval", "p99 <= 16.7");
    row("countries: driver tick interval", "countries", "ticks", "");
    row("countries: frame cost", "countries", "cost", "");
    row("cities: frame interval", "cities", "interval", "p99 <= 16.7");
    row("cities: driver tick interval", "cities", "ticks", "");
    row("cities: frame cost", "cities", "cost", "");
    row("floor list: frame interval", "floor", "interval", "");
    row("floor list: driver tick interval", "floor", "ticks", "");
    row("floor list: frame cost", "floor", "cost", "");
    row("search: applied -> results frame", "search", nullptr, "p99 <= 30");
    row("floor list: rows replaced -> frame", "floorSwap", nullptr, "");
    std::printf("load average at the end %s\n", qPrintable(loadText()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    auto value = [&](const char* name, const QString& fallback) {
        const qsizetype at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
    };
    if (args.contains("--help")) {
        std::puts(
            "Usage: vantrel_ui_bench [--rounds N] [--renderer gl|software|both] [--no-flick] [--no-search]\n"
            "Run under an X server: xvfb-run -a -s \"-screen 0 1280x900x24\" vantrel_ui_bench");
        return 0;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "needs an X server: run under xvfb-run -a -s \"-screen 0 1280x900x24\"\n");
        return 2;
    }
    const int rounds = std::max(1, value("--rounds", "2").toInt());
    const QString renderer = value("--renderer", "both");
    const bool flick = !args.contains("--no-flick"), searching = !args.contains("--no-search");
    if (args.contains("--child"))
        return child(argc, argv, renderer != QLatin1String("software"), rounds, flick, searching);

    QStringList passed{"--rounds", QString::number(rounds)};
    if (!flick) passed << "--no-flick";
    if (!searching) passed << "--no-search";
    const QStringList renderers =
        renderer == QLatin1String("both") ? QStringList{"gl", "software"} : QStringList{renderer};
    QCoreApplication app(argc, argv);
    return parent(QCoreApplication::applicationFilePath(), renderers, passed);
}

#include "ui_bench.moc"
