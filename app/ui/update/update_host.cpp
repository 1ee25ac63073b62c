/*
 * Builds the update subsystem for the QML update host, keeps it in step with the published
 * application controller, and lets views find the host through an attached scope. start follows
 * controller changes and launches _initialize, which asks the desktop adapter for the installed
 * identity and capabilities, opens the store and repository, and creates the coordinator. The
 * coordinator's start-up sequence then waits in _initializeWhenReady until the controller has
 * booted and is not connecting. Controller changes recompute the request route and invite a
 * prompt, while coordinator changes decide which panel is open and when focus moves. UpdateScope
 * walks visual parents first, then object parents, to the nearest attached object that provides a
 * host.
 */
#include "ui/update/update_host.h"

#include "data/store.h"
#include "platform/app_dirs.h"
#include "platform/detach.h"
#include "platform/logging.h"
#include "proxy/proxy_engine.h"
#include "state/app_controller.h"
#include "update/adapters/desktop_updater.h"
#include "update/update_config.h"
#include "update/update_repository.h"
#include "update/update_store.h"
#include "vantrel_app.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSslCertificate>

#include <stdexcept>

namespace vantrel::ui {

namespace {

// English texts used as failure messages or as unavailableMessage; routeOf returns the last two as
// its reason.
constexpr const char* kUnavailable = "Update information is unavailable for this build.";
constexpr const char* kUnsettled = "Wait for the connection to settle before checking for updates.";
constexpr const char* kNoProxyPort = "The active proxy is unavailable. Retry after disconnecting.";

/// Keeps a coordinator whose operation still runs alive until it ends (its coroutine uses it).
void reap(std::unique_ptr<UpdateCoordinator> coordinator) {
    // While an operation runs, a check joins it instead of starting another.
    detach([](std::unique_ptr<UpdateCoordinator> owned) -> QCoro::Task<void> { co_await owned->check(); }(
                                                            std::move(coordinator)),
           lcUpdate(), "last check of a replaced coordinator");
}

/// Where update requests go with the controller as it is: "DIRECT" or "PROXY 127.0.0.1:<port>",
/// or none (and why) while the connection is not settled or the local proxy has no port.
struct Route {
    std::string value;
    // Non-null exactly when no route applies, and then value is empty; it points at one of the
    // constant texts above, which live for the whole program.
    const char* missing = nullptr;
};

Route routeOf(const AppController* app) {
    if (!app || app->phase() == AuthPhase::booting) return {{}, kUnsettled};
    switch (app->connection().status) {
        case ConnectionStatus::connecting:
        case ConnectionStatus::error: return {{}, kUnsettled};
        case ConnectionStatus::connected: {
            const std::optional<int> port = app->engine() ? app->engine()->port() : std::nullopt;
            if (!port) return {{}, kNoProxyPort};
            return {"PROXY 127.0.0.1:" + std::to_string(*port), nullptr};
        }
        // break rather than return, so disconnected reaches the DIRECT return below, which also
        // covers any status the switch does not name.
        case ConnectionStatus::disconnected: break;
    }
    return {"DIRECT", nullptr};
}

// Null both when nothing is published and when the published object is not an AppController.
AppController* publishedController() { return qobject_cast<AppController*>(AppScope::instance()->controller()); }

/// The controller's preparation for an installation: disconnect, restore, then the action.
QCoro::Task<void> prepareThroughController(std::function<QCoro::Task<void>()> action, bool automatic) {
    // Looked up when the installation is prepared, not when the coordinator was built, so a
    // controller published later is the one asked.
    QPointer<AppController> app = publishedController();
    // Throwing fails the task the coordinator awaits instead of dereferencing null.
    if (!app) throw std::logic_error("The application controller is gone.");
    co_await app->prepareForUpdate(std::move(action), automatic);
}

/// The feed key option as the configuration reads it: "KEYID:BASE64".
std::optional<std::string> keyOption(const AppOptions& options) {
    // An empty key means no key option at all.
    if (options.updateKey.isEmpty()) return std::nullopt;
    // A key that already contains a colon is taken as complete; otherwise the id is prefixed, so
    // id "k1" and key "abc" give "k1:abc".
    if (options.updateKey.contains(QLatin1Char(':'))) return options.updateKey.toStdString();
    return (options.updateKeyId + QLatin1Char(':') + options.updateKey).toStdString();
}

// Prefers the visual parent of a Quick item. It falls back to the QObject parent for other objects
// and for items without a visual parent.
QObject* parentOf(QObject* object) {
    if (auto* item = qobject_cast<QQuickItem*>(object)) {
        if (QQuickItem* parent = item->parentItem()) return parent;
    }
    return object->parent();
}

}  // namespace

// ---- UpdateHost ----

UpdateHost::UpdateHost(QObject* parent) : QObject(parent) {
    // checkPeriod is in seconds and the timer wants milliseconds, so 300 s becomes 300000 ms.
    _timer.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(checkPeriod));
    connect(&_timer, &QTimer::timeout, this, [this] {
        // Ticks before the start-up sequence has begun do nothing. This check and the resume check
        // pass (true), while the panel's check passes (false, true).
        if (_initialized && _coordinator) detach(_coordinator->check(true), lcUpdate(), "periodic check");
    });
    // Only a GUI application reports state changes. Otherwise _resumed keeps its initial true
    // unless setMinimized changes it.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) _resume();
            else if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended) _pause();
        });
    }
}

UpdateHost::~UpdateHost() {
    _timer.stop();
    QObject::disconnect(_appConnection);
    if (_coordinator) {
        // Coordinator signals are cut first, so disposing cannot call back into a host that is
        // being destroyed.
        QObject::disconnect(_coordinator.get(), nullptr, this, nullptr);
        _coordinator->dispose();
        // A running operation's coroutine still uses the coordinator, so ownership passes to reap
        // instead of ending with the host.
        if (_coordinator->busy()) reap(std::move(_coordinator));
    }
}

void UpdateHost::start() {
    // componentComplete and an explicit start may both call this; only the first does anything.
    if (_started) return;
    _started = true;
    connect(AppScope::instance(), &AppScope::controllerChanged, this, &UpdateHost::_followController);
    // Called once by hand so a controller that is already published is picked up now; _initialize
    // relies on _controller() being set.
    _followController();
    detach(_initialize(), lcUpdate(), "building the update subsystem");
}

AppController* UpdateHost::_controller() const { return _app; }

void UpdateHost::_followController() {
    AppController* app = publishedController();
    // Returns early only when the same controller is already connected. A null controller has no
    // connection, so it is looked at again on every call.
    if (app == _app && _appConnection) return;
    QObject::disconnect(_appConnection);
    _app = app;
    if (app) _appConnection = connect(app, &AppController::changed, this, &UpdateHost::_appChanged);
    // Runs even without a controller, so the route, connectionActive and start-up checks reflect
    // the change at once.
    _appChanged();
}

QCoro::Task<void> UpdateHost::_initialize() {
    // The host can be destroyed during any co_await; self is then null, and every resume checks it
    // before touching members.
    QPointer<UpdateHost> self(this);
    try {
        const AppOptions options = AppScope::instance()->options();
        std::optional<std::string> origin;
        if (!options.updateOrigin.isEmpty()) origin = options.updateOrigin.toStdString();
        // An empty origin or key is passed as nullopt rather than as empty text.
        UpdateConfig config = UpdateConfig::production(origin, keyOption(options));

        auto adapter = std::make_shared<DesktopUpdaterAdapter>();
        InstalledIdentity identity = co_await adapter->identity();
        if (!self) co_return;
        UpdateCapabilities capabilities = co_await adapter->capabilities();
        if (!self) co_return;

        AppController* app = _controller();
        // Read after the awaits, so a controller published in the meantime is the one used.
        if (!app) throw std::logic_error("No application controller has been published.");
        auto store = UpdateStore::open(app->store()->preferences());

        UpdateRepository::Options repositoryOptions;
        // Certificates from each configured PEM file are added; a file that yields none adds
        // nothing.
        for (const QString& file : options.caFiles)
            repositoryOptions.caCertificates += QSslCertificate::fromPath(file, QSsl::Pem);
        repositoryOptions.updateDirectory = UpdateCoordinator::updateDirectoryIn(appSupportDir());
        // The route is asked for on each request, so every request follows the controller's state
        // at that moment; once the host is gone it fails as unsettled.
        auto route = [self]() -> std::string {
            if (!self) throw UpdateFailure(kUnsettled);
            return self->proxyRoute();
        };
        auto repository = std::make_shared<UpdateRepository>(config, identity, store, route, repositoryOptions);

        // One condition guards both prompting and unattended installs, and it is false once the
        // host is gone.
        const UpdateCondition idleNow = [self] { return self && self->idle(); };
        auto coordinator = std::make_unique<UpdateCoordinator>(UpdateCoordinator::Options{
            .store = store,
            .adapter = adapter,
            .identity = identity,
            .repository = repository,
            .prepareManual =
                [](std::function<QCoro::Task<void>()> action) {
                    // false marks the user-started path; the automatic path below passes true.
                    return prepareThroughController(std::move(action), false);
                },
            .canPrompt = idleNow,
            .prepareAutomatic =
                [](std::function<QCoro::Task<void>()> action) {
                    return prepareThroughController(std::move(action), true);
                },
            .canAutoInstall = idleNow,
            .capabilities = capabilities,
        });

        // Published only after everything is built, so QML never sees a partly built coordinator.
        // The connect follows, so every later change reaches _changed.
        _coordinator = std::move(coordinator);
        connect(_coordinator.get(), &UpdateCoordinator::changed, this, &UpdateHost::_changed);
        Q_EMIT coordinatorChanged();
        // Called once by hand to take in state the coordinator already holds.
        _changed();
        // May begin start-up at once when the controller is already settled. The timer starts
        // either way, and its ticks are ignored until then.
        _initializeWhenReady();
        _timer.start();
    } catch (...) {
        if (!self) co_return;
        qCWarning(lcUpdate) << "updates are unavailable:" << currentErrorText();
        // The host then stays without a coordinator for good, and every operation below checks for
        // one.
        _unavailableMessage = QString::fromLatin1(kUnavailable);
        Q_EMIT unavailableMessageChanged();
    }
}

void UpdateHost::_initializeWhenReady() {
    if (_initialized || !_coordinator) return;
    AppController* app = _controller();
    // Waits while booting or connecting; disconnected, connected and error all let start-up begin.
    // Each controller change retries through _appChanged.
    if (!app || app->phase() == AuthPhase::booting || app->connection().status == ConnectionStatus::connecting) return;
    // Set before the detach, so a controller change during start-up cannot begin a second
    // sequence.
    _initialized = true;
    Q_EMIT initializedChanged();
    detach(_startUp(), lcUpdate(), "start-up update sequence");
}

QCoro::Task<void> UpdateHost::_startUp() {
    QPointer<UpdateHost> self(this);
    // The failure is held until startupFinished is set, so a failed start still ends the waiting
    // state. It is then rethrown to the detach that runs this task.
    std::exception_ptr failure;
    try {
        co_await _coordinator->initialize();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    _startupFinished = true;
    Q_EMIT initializedChanged();
    if (failure) std::rethrow_exception(failure);
}

bool UpdateHost::connectionActive() const {
    AppController* app = _controller();
    if (!app) return false;
    const ConnectionStatus status = app->connection().status;
    // connecting already counts as active.
    return status == ConnectionStatus::connected || status == ConnectionStatus::connecting;
}

bool UpdateHost::idle() const {
    AppController* app = _controller();
    // All conditions must hold; any one failing holds back prompts and unattended installs.
    if (!_onScreen || !_resumed || _dialogOpen || !app) return false;
    if (app->phase() == AuthPhase::booting || app->preparingUpdate()) return false;
    if (app->connection().status != ConnectionStatus::disconnected) return false;
    // On a root page only: nothing pushed on the page stack.
    if (!_navigator) return false;
    // Read by property name, so a navigator without a depth property never counts as idle. A depth
    // of 0 or 1 counts as a root page.
    const QVariant depth = _navigator->property("depth");
    return depth.isValid() && depth.toInt() <= 1;
}

std::string UpdateHost::proxyRoute() const {
    Route route = routeOf(_controller());
    // Callers see the reason as the UpdateFailure message.
    if (route.missing) throw UpdateFailure(route.missing);
    return route.value;
}

void UpdateHost::_appChanged() {
    _initializeWhenReady();
    const Route now = routeOf(_controller());
    // Every failed route collapses to "unavailable", so moving from one reason to the other is not
    // a route change.
    const QString route = now.missing ? QStringLiteral("unavailable") : QString::fromStdString(now.value);
    // _lastRoute starts empty, so the first controller change always counts as a route change.
    if (route != _lastRoute) {
        _lastRoute = route;
        // A request that started on the old route must not finish on the new one.
        if (_coordinator) _coordinator->routeChanged();
    }
    const bool active = connectionActive();
    if (active != _connectionActive) {
        _connectionActive = active;
        Q_EMIT connectionActiveChanged();
    }
    // Every controller change, whether or not the route moved, lets the coordinator reconsider a
    // prompt, since idle() may now be true.
    if (_coordinator) detach(_coordinator->considerPrompt(), lcUpdate(), "prompt");
}

void UpdateHost::_changed() {
    if (!_coordinator) return;
    const bool wasOpen = open();
    const bool required = _coordinator->requiredVersion().has_value();
    // Told before the content is disabled, so that the focused item is still the user's.
    if (required && !_required) Q_EMIT focusIn();
    _setRequired(required);
    // Only when the whole dialog goes. Moving from the required panel to the optional one keeps
    // focus inside.
    if (wasOpen && !open()) Q_EMIT focusBack();
    if (_coordinator->promptPending()) {
        // Consumed before show, so the prompt is used up even when show does nothing because a
        // panel is already open.
        _coordinator->consumePrompt();
        show();
    }
}

void UpdateHost::_setRequired(bool required) {
    if (required != _required) {
        _required = required;
        // dialogOpen, required and open share openChanged, so one emission covers all three.
        Q_EMIT openChanged();
    }
    // The controller drops a running or starting connection when an update becomes required.
    if (AppController* app = _controller()) app->setUpdateRequired(required);
}

void UpdateHost::setNavigator(QObject* navigator) {
    if (_navigator == navigator) return;
    _navigator = navigator;
    Q_EMIT navigatorChanged();
}

void UpdateHost::setOnScreen(bool onScreen) {
    if (_onScreen == onScreen) return;
    _onScreen = onScreen;
    Q_EMIT onScreenChanged();
}

void UpdateHost::setMinimized(bool minimized) {
    if (_minimized == minimized) return;
    _minimized = minimized;
    Q_EMIT minimizedChanged();
    // Minimising pauses the same way the application going to the background does.
    if (minimized) _pause();
    else _resume();
}

void UpdateHost::_resume() {
    _resumed = true;
    // Every return to the foreground triggers a check, but only once start-up has begun.
    if (_initialized && _coordinator) detach(_coordinator->check(true), lcUpdate(), "check on return");
}

void UpdateHost::_pause() { _resumed = false; }

void UpdateHost::show() {
    // Nothing while the required panel shows, so the optional panel never stacks on it.
    if (open()) return;
    _dialogOpen = true;
    // focusIn comes before openChanged, while the focused item is still the user's.
    Q_EMIT focusIn();
    Q_EMIT openChanged();
}

void UpdateHost::close() {
    // The required panel cannot be dismissed.
    if (!_dialogOpen || _required) return;
    if (_coordinator && _coordinator->phase() == UpdatePhase::preparingInstall) return;
    // Every way of dismissing the panel snoozes prompts and unattended installs.
    if (_coordinator) detach(_coordinator->later(), lcUpdate(), "later");
    _dialogOpen = false;
    Q_EMIT openChanged();
    // Sent after openChanged, once the panel is gone.
    Q_EMIT focusBack();
}

void UpdateHost::check() {
    // (false, true) marks a user-asked check, unlike the (true) of the timer and resume checks.
    if (_coordinator) detach(_coordinator->check(false, true), lcUpdate(), "check");
}

void UpdateHost::download() {
    if (_coordinator) detach(_coordinator->download(), lcUpdate(), "download");
}

void UpdateHost::install() {
    if (_coordinator) detach(_coordinator->install(false), lcUpdate(), "install");
}

void UpdateHost::cancelDownload() {
    if (_coordinator) _coordinator->cancelDownload();
}

void UpdateHost::openManualDownload() {
    if (_coordinator) detach(_coordinator->openManualDownload(), lcUpdate(), "manual download");
}

void UpdateHost::updateNow() {
    if (_coordinator) detach(_coordinator->updateNow(), lcUpdate(), "required update");
}

void UpdateHost::setAutomaticInstall(bool enabled) {
    if (_coordinator) detach(_coordinator->setAutomaticInstall(enabled), lcUpdate(), "automatic install choice");
}

QString UpdateHost::checkTimeText(const QDateTime& time) {
    // An invalid time gives empty text; a valid one is converted to local time first.
    if (!time.isValid()) return {};
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString UpdateHost::megabytesText(qint64 bytes) {
    // 1048576 is 1024 × 1024, so 12900000 bytes gives "12.3 MB".
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

// ---- UpdateScope ----

UpdateScope& UpdateScope::registry() {
    static auto* scope = new UpdateScope;  // lives as long as the process
    return *scope;
}

// The object is the attached object's parent, so it is destroyed with it.
UpdateScopeAttached* UpdateScope::qmlAttachedProperties(QObject* object) { return new UpdateScopeAttached(object); }

UpdateHost* UpdateScope::of(QObject* object) {
    for (QObject* o = object; o; o = parentOf(o)) {
        // false keeps the walk from creating attached objects on ancestors that have none; the
        // first non-null provide wins.
        auto* attached = qobject_cast<UpdateScopeAttached*>(qmlAttachedPropertiesObject<UpdateScope>(o, false));
        if (attached && attached->provide()) return attached->provide();
    }
    return nullptr;
}

UpdateScopeAttached::UpdateScopeAttached(QObject* attachee) : QObject(attachee), _attachee(attachee) {
    // The answer changes when the view moves in the tree or a host comes or goes.
    if (auto* item = qobject_cast<QQuickItem*>(attachee)) {
        connect(item, &QQuickItem::parentChanged, this, &UpdateScopeAttached::_lookUp);
        connect(item, &QQuickItem::windowChanged, this, &UpdateScopeAttached::_lookUp);
    }
    // Any provider change anywhere reruns every lookup, since a nearer host may now exist.
    connect(&UpdateScope::registry(), &UpdateScope::providersChanged, this, &UpdateScopeAttached::_lookUp);
    // Run once so of() is correct from the start.
    _lookUp();
}

void UpdateScopeAttached::setProvide(UpdateHost* host) {
    if (_provide == host) return;
    _provide = host;
    Q_EMIT provideChanged();
    // Tells every attached object, this one included, to look up again.
    Q_EMIT UpdateScope::registry().providersChanged();
}

void UpdateScopeAttached::_lookUp() {
    UpdateHost* found = UpdateScope::of(_attachee);
    // ofChanged is sent only when the host found is different.
    if (found == _of) return;
    _of = found;
    Q_EMIT ofChanged();
}

}  // namespace vantrel::ui
