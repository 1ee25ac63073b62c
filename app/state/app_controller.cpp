/*
 * Runs the application's state from boot to shutdown. Boot reads the stored values, holds the
 * splash, signs in, picks a membership and may connect. Every connect, disconnect, rejection and
 * update preparation runs one at a time through the `_serial` chain of Completions. Each of these
 * operations bumps `_connectionGeneration`, so older queued jobs return early and older results
 * are dropped. Session and membership loads use `_sessionGeneration` and `_loadGeneration` in the
 * same way. Every change reaches screens through `_notify`, which stays silent once the controller
 * is disposed.
 */
#include "state/app_controller.h"

#include "data/api.h"
#include "data/format.h"
#include "data/geo_catalog.h"
#include "data/store.h"
#include "i18n/i18n.h"
#include "platform/completion.h"
#include "platform/detach.h"
#include "platform/logging.h"
#include "proxy/proxy_engine.h"
#include "proxy/system_proxy.h"
#include "update/update_store.h"

#include <QCoroTimer>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace vantrel {

namespace {

/// A connect that ended without an exit address; the message is already translated.
class ConnectFailure : public std::runtime_error {
public:
    // Keeps the QString beside what(), so `_connectJob` shows the translated text as given instead
    // of converting it back from std::string.
    explicit ConnectFailure(const QString& message) : std::runtime_error(message.toStdString()), message(message) {}
    QString message;
};

// A zero or negative duration returns at once without a timer; otherwise the coroutine waits on
// one single-shot timer.
QCoro::Task<void> sleepFor(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) co_return;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire up to 5 % early
    timer.start(duration);
    co_await timer;
}

// Sets only status, membership, target and error; every other field keeps a default
// ProxyConnection's value, so an error never carries an old IP or country.
ProxyConnection statusOnly(ConnectionStatus status, OptText membershipId, TargetPtr target,
                           OptText error = std::nullopt) {
    ProxyConnection c;
    c.status = status;
    c.membershipId = std::move(membershipId);
    c.target = std::move(target);
    c.error = std::move(error);
    return c;
}

// True only for a residential target with a country; `_connectJob` uses it to choose between its
// no-exit messages.
bool isResidentialWithCountry(const TargetPtr& target) {
    auto residential = std::dynamic_pointer_cast<const ResidentialTarget>(target);
    return residential && residential->country.has_value();
}

}  // namespace

const char* nameOf(AuthPhase phase) {
    switch (phase) {
        case AuthPhase::booting: return "booting";
        case AuthPhase::signedIn: return "signedIn";
        case AuthPhase::signedOut: return "signedOut";
    }
    // Reached only for a value outside the enumerators.
    return "booting";
}

AppController::AppController(std::shared_ptr<VantrelApi> api, std::shared_ptr<ProxyEngine> engine,
                             std::shared_ptr<PersistentStore> store, ControllerOptions options, QObject* parent)
    : QObject(parent),
      _api(std::move(api)),
      _engine(std::move(engine)),
      _store(std::move(store)),
      _options(std::move(options)),
      _queueTail(std::make_shared<Completion>()),
      _bootDone(std::make_shared<Completion>()) {
    // The tail must start finished, or the first `_serial` job would wait forever.
    _queueTail->finish();
    if (!_options.consumeRestartSuppression) {
        auto preferences = _store->preferences();
        // When no suppression check is supplied, the default reads the update store through the
        // preferences fetched here.
        _options.consumeRestartSuppression = [preferences] {
            return UpdateStore::consumeRestartSuppression(preferences);
        };
    }
    // Kept as a handle so both the destructor and dispose() can cut the connection.
    _rejections = QObject::connect(_engine.get(), &ProxyEngine::rejections, this, &AppController::_onRejected);
    // Boot runs without being awaited; `booted()` completes when it has ended.
    detach(_boot(), lcState(), "start-up");
}

AppController::~AppController() {
    _disposed = true;
    QObject::disconnect(_rejections);
    // The QPointer reads null once the timer is gone, so only a live timer is deleted.
    if (_exitTimer) delete _exitTimer.data();
}

void AppController::_notify() {
    if (!_disposed) Q_EMIT changed();
}

// ---- derived values -------------------------------------------------------------------------

MembershipPtr AppController::activeMembership() const {
    // Null before memberships load, when none is active, or when the stored id matches no loaded
    // membership.
    if (!_memberships || !_activeMembershipId) return nullptr;
    for (const auto& m : *_memberships)
        if (m->id == *_activeMembershipId) return m;
    return nullptr;
}

std::vector<MembershipPtr> AppController::usableMemberships() const {
    std::vector<MembershipPtr> result;
    if (!_memberships) return result;
    for (const auto& m : *_memberships)
        if (m->usable()) result.push_back(m);
    return result;
}

bool AppController::hasWorkspaceGroups() const {
    // Two or more workspaces count even if all are personal; a single one counts only when it is
    // not personal.
    if (_workspaces.size() >= 2) return true;
    return std::any_of(_workspaces.begin(), _workspaces.end(), [](const Workspace& w) { return !w.personal; });
}

// Example: one usable membership and one personal workspace gives false; a second usable
// membership or any non-personal workspace makes it true.
bool AppController::canSwitchMembership() const { return usableMemberships().size() >= 2 || hasWorkspaceGroups(); }

// ---- boot -----------------------------------------------------------------------------------

QCoro::Task<void> AppController::booted() { co_await _bootDone->wait(); }

// Order: start the catalog load, recover the engine, start all store reads, await each, hold the
// splash, then sign in, route and maybe auto-connect. Each read failure is logged and leaves that
// value as it was.
QCoro::Task<void> AppController::_boot() {
    try {
        // The catalog is needed only when the user opens a picker; never wait for it here.
        auto catalogPath = _options.catalogPath;
        // The path is a parameter, not a capture, so the coroutine frame owns its copy after the
        // temporary lambda is gone.
        detach(
            [](std::optional<std::filesystem::path> path) -> QCoro::Task<void> {
                co_await GeoCatalog::load(std::move(path));
            }(catalogPath),
            lcState(), "loading the location catalog");

        // Taken before the recovery and the reads, so the splash minimum counts their time too.
        const auto started = std::chrono::steady_clock::now();

        try {
            // A failure sets `_restoreFailed`, which blocks canConnect and the auto-connect below
            // until a disconnect succeeds.
            co_await _engine->recover();
        } catch (...) {
            qCWarning(lcState) << "restoring the desktop's proxy settings failed:" << currentErrorText();
            _restoreFailed = true;
            _connection = statusOnly(
                ConnectionStatus::error, std::nullopt, nullptr,
                tr("Could not restore network settings. Disconnect and retry before updating.").toStdString());
        }

        // False by default, so a throwing check still allows the auto-connect.
        bool suppressAutoConnect = false;
        try {
            suppressAutoConnect = _options.consumeRestartSuppression();
        } catch (...) {
            // An unreadable update state must not keep the user from their connection.
            qCWarning(lcState) << "reading the update state failed:" << currentErrorText();
        }

        // All five reads are started before any is awaited, so they are in flight together.
        auto sessionRead = _store->readSession();
        auto settingsRead = _store->readSettings();
        auto activeRead = _store->readActiveMembership();
        auto targetsRead = _store->readTargets();
        auto recentRead = _store->readRecentTargets();
        std::optional<Session> stored;
        // Whatever cannot be read is started without.
        try {
            stored = co_await std::move(sessionRead);
            if (stored) {
                // As soon as the splash has been held the user and the memberships (four
                // requests) are asked for at once: connect to the service meanwhile (no key is
                // sent before then), and let the screens prepare the shell.
                _api->warmUp(4);
                _sessionFound = true;
                // Emitted while `_phase` is still booting, so `restoringSession()` reads true for
                // listeners.
                if (!_disposed) Q_EMIT sessionFound();
            }
        } catch (...) {
            qCWarning(lcState) << "reading the session failed:" << currentErrorText();
        }
        try {
            _settings = co_await std::move(settingsRead);
        } catch (...) {
            // A stored member of the wrong type: go on with the defaults, as start-up does.
            qCWarning(lcState) << "reading the settings failed:" << currentErrorText();
            _settings = ProxySettings{};
        }
        try {
            // On failure no membership is preferred, and routing may still pick the only usable
            // one.
            _activeMembershipId = co_await std::move(activeRead);
        } catch (...) {
            qCWarning(lcState) << "reading the active membership failed:" << currentErrorText();
        }
        try {
            _targets = co_await std::move(targetsRead);
        } catch (...) {
            qCWarning(lcState) << "reading the locations failed:" << currentErrorText();
        }
        try {
            _recentTargets = co_await std::move(recentRead);
        } catch (...) {
            qCWarning(lcState) << "reading the recent locations failed:" << currentErrorText();
        }

        // Rounded up so a fraction never shortens the hold. Example: splashMinimum 500 ms and
        // 120.3 ms elapsed gives 121 ms, so it sleeps 379 ms.
        const auto elapsed = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        if (elapsed < _options.splashMinimum) co_await sleepFor(_options.splashMinimum - elapsed);

        // This path finishes `_bootDone` itself and returns, so the finish at the end is not
        // reached twice.
        if (!stored) {
            _phase = AuthPhase::signedOut;
            _notify();
            _bootDone->finish();
            co_return;
        }

        // The API gets the session before the phase changes, so listeners reacting to the notify
        // make requests with it.
        _api->useSession(stored);
        _session = stored;
        _phase = AuthPhase::signedIn;
        _notify();

        // Runs in the background; boot does not wait for the user's profile.
        _refreshUser(*stored);

        co_await _routeAfterAuth(_activeMembershipId);

        // Connects only if the update store allows it, no restore failed, the setting is on,
        // routing left a membership active, and no sign-out happened meanwhile.
        if (!suppressAutoConnect && !_restoreFailed && _settings.autoConnect && activeMembership() &&
            _phase == AuthPhase::signedIn) {
            co_await connect();
        }
    } catch (...) {
        // Boot must always end; whatever failed shows in the state it left.
        qCWarning(lcState) << "start-up failed:" << currentErrorText();
        // Only a boot still in the booting phase is moved to signed out; a signed-in state stays
        // as it is.
        if (_phase == AuthPhase::booting) {
            _phase = AuthPhase::signedOut;
            _notify();
        }
    }
    _bootDone->finish();
}

// Stores the fetched user only if the controller is alive, not disposed, and still signed in with
// the same API key; a sign-out or new sign-in meanwhile drops the result.
void AppController::_refreshUser(Session bootSession) {
    detach(
        [](QPointer<AppController> self, Session boot) -> QCoro::Task<void> {
            // Read before the first await, while self is alive; the shared_ptr keeps the API alive
            // through the request.
            auto api = self->_api;
            User user = co_await api->me();
            if (!self || self->_disposed) co_return;
            if (!self->_session || self->_session->apiKey != boot.apiKey) co_return;
            self->_session = boot.copyWith(user);
            co_await self->_store->writeSession(self->_session);
            // Checked again because the controller may be gone after the write.
            if (self) self->_notify();
        }(QPointer<AppController>(this), std::move(bootSession)),
        lcState(), "refreshing the user");
}

// Keeps the preferred membership if usable, else the only usable one, else none. Example: usable
// [A] gives A; usable [A, B] with no preference gives none. A failed load changes nothing.
QCoro::Task<void> AppController::_routeAfterAuth(OptText preferred) {
    // Captured before the reload so that a sign-out or new sign-in during the reload stops the
    // routing.
    const int sessionGeneration = _sessionGeneration;
    co_await reloadMemberships();
    if (_phase != AuthPhase::signedIn || sessionGeneration != _sessionGeneration || _membershipsError) co_return;
    auto usable = usableMemberships();
    const bool found = preferred && std::any_of(usable.begin(), usable.end(),
                                                [&](const MembershipPtr& m) { return m->id == *preferred; });
    OptText id = found ? preferred : (usable.size() == 1 ? OptText(usable.front()->id) : std::nullopt);
    co_await _setActive(id);
}

// Memory and the notification come first, so screens see the choice before the store write
// finishes; a write failure propagates to the caller.
QCoro::Task<void> AppController::_setActive(OptText id) {
    _activeMembershipId = id;
    _notify();
    co_await _store->writeActiveMembership(id);
}

// ---- session ----------------------------------------------------------------------------------

QCoro::Task<void> AppController::signIn(Session session) {
    // Bumped first so routing, reloads and user refreshes from an earlier session drop their
    // results.
    ++_sessionGeneration;
    _api->useSession(session);
    _memberships.reset();
    _workspaces.clear();
    _membershipsError.reset();
    _session = session;
    _phase = AuthPhase::signedIn;
    co_await _store->writeSession(session);
    _notify();
    co_await _routeAfterAuth(std::nullopt);
}

QCoro::Task<void> AppController::signOut() {
    // Bumped before the disconnect so loads for this session are overtaken at once;
    // `_clearSession` bumps it again.
    ++_sessionGeneration;
    co_await disconnect();
    co_await _clearSession();
}

// Like signOut without the early bump; reached when the API answers unauthorized.
QCoro::Task<void> AppController::_expireSession() {
    co_await disconnect();
    co_await _clearSession();
}

// Clears memory, starts both store writes, awaits both even if the first fails, notifies, then
// rethrows the first failure. The sign-out in memory holds even when the preferences cannot be
// written.
QCoro::Task<void> AppController::_clearSession() {
    ++_sessionGeneration;
    // Also overtakes any membership load still in flight.
    ++_loadGeneration;
    _api->useSession(std::nullopt);
    _workspaces.clear();
    _session.reset();
    _memberships.reset();
    _membershipsError.reset();
    _phase = AuthPhase::signedOut;
    auto removeSession = _store->writeSession(std::nullopt);
    auto clearActive = _setActive(std::nullopt);
    std::exception_ptr error;
    try {
        co_await std::move(removeSession);
    } catch (...) {
        error = std::current_exception();
    }
    try {
        co_await std::move(clearActive);
    } catch (...) {
        if (!error) error = std::current_exception();
    }
    _notify();
    if (error) std::rethrow_exception(error);
}

// ---- memberships --------------------------------------------------------------------------------

QCoro::Task<std::vector<MembershipPtr>> AppController::reloadMemberships() {
    // If the session changes or a newer reload starts while this one waits, its result is dropped
    // and an empty list returned.
    const int sessionGeneration = _sessionGeneration;
    const int loadGeneration = ++_loadGeneration;
    _membershipsError.reset();
    _notify();
    auto current = [this, sessionGeneration, loadGeneration] {
        return !_disposed && _phase == AuthPhase::signedIn && sessionGeneration == _sessionGeneration &&
               loadGeneration == _loadGeneration;
    };

    std::optional<MembershipCatalog> catalog;
    std::exception_ptr failure;
    try {
        // Kept instead of thrown, so the staleness check runs before any error is shown.
        catalog = co_await _api->memberships();
    } catch (...) {
        failure = std::current_exception();
    }
    // A stale result changes nothing, whether it succeeded or failed.
    if (!current()) co_return std::vector<MembershipPtr>{};

    if (catalog) {
        _memberships = catalog->memberships;
        _workspaces = catalog->workspaces;
        // An active membership that is no longer usable is disconnected and cleared; staleness is
        // checked again because the disconnect waits in the queue.
        if (_activeMembershipId) {
            auto usable = usableMemberships();
            const bool stillUsable = std::any_of(usable.begin(), usable.end(),
                                                 [&](const MembershipPtr& m) { return m->id == *_activeMembershipId; });
            if (!stillUsable) {
                co_await disconnect();
                if (!current()) co_return std::vector<MembershipPtr>{};
                co_await _setActive(std::nullopt);
            }
        }
        _notify();
        // A copy: QCoro's return_value moves from any lvalue it is given.
        std::vector<MembershipPtr> result = *_memberships;
        co_return result;
    }

    // Unauthorized expires the session; network and rate-limit errors show the API's own message;
    // any other error shows a generic one.
    bool unauthorized = false;
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException& e) {
        qCWarning(lcState) << "loading the memberships failed:" << e.what();
        if (e.code() == ApiErrorCode::unauthorized) unauthorized = true;
        else if (e.code() == ApiErrorCode::network || e.code() == ApiErrorCode::rateLimited)
            _membershipsError = e.message();
        else _membershipsError = tr("Could not load your memberships.").toStdString();
    } catch (...) {
        qCWarning(lcState) << "loading the memberships failed:" << currentErrorText();
        _membershipsError = tr("Could not load your memberships.").toStdString();
    }
    // co_await is not allowed in a catch handler, so the expiry is flagged there and awaited here.
    if (unauthorized) {
        co_await _expireSession();
        co_return std::vector<MembershipPtr>{};
    }
    _notify();
    co_return std::vector<MembershipPtr>{};
}

// Ignores unusable ids. A connection on another membership is dropped first, and the id is checked
// again, since the list or session may change during the disconnect.
QCoro::Task<void> AppController::selectMembership(std::string id) {
    const int sessionGeneration = _sessionGeneration;
    // id is a coroutine parameter that lives in the frame, so the reference stays valid across the
    // awaits.
    auto isUsable = [this, &id] {
        auto usable = usableMemberships();
        return std::any_of(usable.begin(), usable.end(), [&](const MembershipPtr& m) { return m->id == id; });
    };
    if (!isUsable()) co_return;
    if (_connection.status != ConnectionStatus::disconnected && _connection.membershipId != id) co_await disconnect();
    if (sessionGeneration == _sessionGeneration && isUsable()) {
        co_await _setActive(id);
    }
}

// ---- targets and settings -----------------------------------------------------------------------

TargetPtr AppController::_fit(const std::string& membershipId, const TargetPtr& target) const {
    // Only a residential target for a residential membership with that id is clamped to the plan's
    // pool; any other case returns the target unchanged.
    auto residential = std::dynamic_pointer_cast<const ResidentialTarget>(target);
    if (!residential || !_memberships) return target;
    for (const auto& m : *_memberships) {
        if (m->id != membershipId) continue;
        auto plan = std::dynamic_pointer_cast<const ResidentialMembership>(m);
        if (!plan) return target;
        return clampTarget(residential, plan->pool);
    }
    return target;
}

TargetPtr AppController::targetFor(const std::string& membershipId) const {
    auto it = _targets.find(membershipId);
    if (it == _targets.end() || !it->second) return nullptr;
    return _fit(membershipId, it->second);
}

TargetPtr AppController::currentTarget(const Membership& membership) const {
    // Residential plans fall back to a new random location on each call; other plans without a
    // stored target get null, and connect() then does nothing.
    if (auto target = targetFor(membership.id)) return target;
    if (membership.type() == ProductType::residential) return ResidentialTarget::random();
    return nullptr;
}

QCoro::Task<void> AppController::setTarget(std::string membershipId, TargetPtr target) {
    auto fitted = _fit(membershipId, target);
    auto targets = _targets;
    targets[membershipId] = fitted;
    _targets = std::move(targets);
    auto residential = std::dynamic_pointer_cast<const ResidentialTarget>(fitted);
    if (residential && residential->country) {
        // The new target comes first, then up to four earlier ones that differ from it. Example:
        // [A, B, C, D, E] with C chosen gives [C, A, B, D, E].
        std::vector<ResidentialTargetPtr> recent{residential};
        for (const auto& r : _recentTargets) {
            if (recent.size() >= 5) break;
            if (!sameTarget(r, residential)) recent.push_back(r);
        }
        _recentTargets = std::move(recent);
    }
    _notify();
    // Both writes start before either is awaited.
    auto writeTargets = _store->writeTargets(_targets);
    auto writeRecent = _store->writeRecentTargets(_recentTargets);
    co_await std::move(writeTargets);
    co_await std::move(writeRecent);
    // A live or pending connection on this membership reruns with the fitted target and a new sid.
    if ((_connection.status == ConnectionStatus::connected || _connection.status == ConnectionStatus::connecting) &&
        _connection.membershipId == membershipId) {
        co_await _run(membershipId, fitted);
    }
}

QCoro::Task<void> AppController::updateSettings(ProxySettings settings) {
    _settings = std::move(settings);
    _notify();
    co_await _store->writeSettings(_settings);
    // Only a connected state is rerun, with keepSid so the last endpoint's sid is reused.
    if (_connection.status == ConnectionStatus::connected && _connection.membershipId) {
        co_await _run(*_connection.membershipId, _connection.target, /*keepSid=*/true);
    }
}

QCoro::Task<void> AppController::setLanguage(OptText code) {
    _settings = _settings.copyWith({.language = [code] { return code; }});
    co_await _store->writeSettings(_settings);
    std::optional<QString> qcode;
    if (code) qcode = QString::fromStdString(*code);
    // Screens are told only after the translations are loaded.
    co_await I18n::load(qcode);
    _notify();
}

// ---- the connection -----------------------------------------------------------------------------

QCoro::Task<void> AppController::_serial(std::function<QCoro::Task<void>()> job) {
    auto previous = _queueTail;
    auto mine = std::make_shared<Completion>();
    // Swapped before waiting, so a call made while this one waits queues behind it.
    _queueTail = mine;
    co_await previous->wait();
    std::exception_ptr error;
    try {
        co_await job();
    } catch (...) {
        error = std::current_exception();
    }
    mine->finish();
    if (error) std::rethrow_exception(error);
}

// Off stops and deletes the timer; on makes one only if none exists. Each tick starts recheckExit
// without waiting, and recheckExit skips a tick while a check is still running.
void AppController::_watchExit(bool on) {
    if (!on) {
        if (_exitTimer) {
            _exitTimer->stop();
            delete _exitTimer.data();
        }
        return;
    }
    if (_exitTimer) return;
    _exitTimer = new QTimer(this);
    _exitTimer->setInterval(_options.exitCheckInterval);
    QObject::connect(_exitTimer, &QTimer::timeout, this,
                     [this] { detach(recheckExit(), lcState(), "the exit check"); });
    _exitTimer->start();
}

void AppController::_setConnection(ProxyConnection connection) { _connection = std::move(connection); }

QString AppController::_rejectedMessage() const {
    return tr("Vantrel rejected the proxy login. Check your plan is active and has traffic left.");
}

QCoro::Task<void> AppController::connect() {
    auto membership = activeMembership();
    if (!membership || !membership->usable() || _phase != AuthPhase::signedIn) co_return;
    auto target = currentTarget(*membership);
    if (!target) co_return;
    co_await _run(membership->id, target);
}

// The new generation overtakes every earlier queued job; the state shows connecting at once,
// before the job's turn comes.
QCoro::Task<void> AppController::_run(std::string membershipId, TargetPtr target, bool keepSid) {
    // Blocked while an update is required or being prepared, or after a failed restore.
    if (!canConnect()) co_return;
    const int g = ++_connectionGeneration;
    _watchExit(false);
    _setConnection(statusOnly(ConnectionStatus::connecting, membershipId, target));
    _notify();
    std::function<QCoro::Task<void>()> job = [this, g, membershipId, target, keepSid] {
        return _connectJob(g, membershipId, target, keepSid);
    };
    auto queued = _serial(std::move(job));
    std::exception_ptr failure;
    try {
        co_await std::move(queued);
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever failed inside the job, this connect does not stay "connecting".
    if (failure && g == _connectionGeneration && _connection.status == ConnectionStatus::connecting) {
        _setConnection(statusOnly(ConnectionStatus::error, std::nullopt, nullptr,
                                  tr("Could not connect. Try again.").toStdString()));
        _notify();
    }
    if (failure) std::rethrow_exception(failure);
}

// Gets credentials, builds the endpoint, applies it, and checks the exit. Success records the exit
// and starts the exit watch; any failure clears the engine and shows a message unless a newer
// operation took over.
QCoro::Task<void> AppController::_connectJob(int g, std::string membershipId, TargetPtr target, bool keepSid) {
    // A job overtaken while waiting in the queue does nothing.
    if (g != _connectionGeneration) co_return;
    std::exception_ptr failure;
    try {
        ProxyCredentials credentials = co_await _api->credentials(membershipId);
        if (g != _connectionGeneration) co_return;
        // The old sid is reused only when asked and one exists; newIp relies on getting a fresh
        // one.
        std::string sid = keepSid && _lastEndpoint && _lastEndpoint->sid ? *_lastEndpoint->sid : newSid();
        GatewayEndpoint endpoint = toEndpoint(credentials, target, _settings, sid);
        // Reset here so a rejection of an earlier connection does not count against this one.
        _rejected = false;
        // The exit check needs only the local proxy, not the desktop's settings: it starts as
        // soon as the worker forwards with the new endpoint and runs while they are written.
        std::optional<QCoro::Task<std::optional<ExitInfo>>> checking;
        // checking lives in this frame, which stays alive while apply is awaited below.
        std::function<void()> forwarding = [this, &checking] { checking.emplace(_checkExitQuietly()); };
        auto applying = _engine->apply(endpoint, std::move(forwarding));
        std::exception_ptr applyFailure;
        try {
            co_await std::move(applying);
        } catch (...) {
            applyFailure = std::current_exception();
        }
        // If the engine never called forwarding, the check starts after apply.
        if (!checking && !applyFailure) checking.emplace(_checkExitQuietly());
        std::optional<ExitInfo> exit;
        if (checking) {
            // A started check is always awaited before any apply failure is rethrown.
            exit = co_await std::move(*checking);
        }
        if (applyFailure) std::rethrow_exception(applyFailure);
        _lastEndpoint = endpoint;
        if (g != _connectionGeneration) co_return;
        // A rejection gets its own message; a target without a residential country blames the
        // gateway; a residential country is told no IP is free there.
        if (!exit) {
            if (_rejected) throw ConnectFailure(_rejectedMessage());
            if (!isResidentialWithCountry(target))
                throw ConnectFailure(tr("The Vantrel gateway did not respond. Check your plan has traffic left."));
            throw ConnectFailure(tr("No IP is available for this location right now. Try a wider area."));
        }
        ProxyConnection connected = statusOnly(ConnectionStatus::connected, membershipId, target);
        // since identifies this connection to recheckExit, which drops results once another
        // connection replaced it.
        connected.since = now();
        connected.ip = exit->ip;
        connected.country = exit->country;
        _setConnection(std::move(connected));
        _notify();
        _watchExit(true);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    // Failure path: the endpoint is forgotten and the engine cleared even if the job was
    // overtaken.
    _lastEndpoint.reset();
    try {
        co_await _engine->clear();
    } catch (...) {
        // The connect's own failure is the one shown.
        qCWarning(lcState) << "clearing after a failed connect failed:" << currentErrorText();
    }
    if (g != _connectionGeneration) co_return;

    QString message;
    bool unauthorized = false;
    try {
        // Rethrown to pick the message by type: ConnectFailure and API texts as given, system
        // proxy texts through trNative, anything else a generic text.
        std::rethrow_exception(failure);
    } catch (const ConnectFailure& e) {
        message = e.message;
        qCWarning(lcState) << "connect failed:" << message;
    } catch (const ApiException& e) {
        message = QString::fromStdString(e.message());
        unauthorized = e.code() == ApiErrorCode::unauthorized;
        qCWarning(lcState) << "connect failed:" << message;
    } catch (const SystemProxyException& e) {
        message = trNative(e.message());
        qCWarning(lcState) << "connect failed:" << e.what();
    } catch (...) {
        message = tr("Could not connect. Try again.");
        qCWarning(lcState) << "connect failed:" << currentErrorText();
    }
    if (unauthorized) {
        // Forgotten in memory even when the preferences cannot be written; the job still ends
        // in the error below.
        try {
            co_await _clearSession();
        } catch (...) {
            qCWarning(lcState) << "removing the refused session from the preferences failed:" << currentErrorText();
        }
        // Another operation may have started while the session was cleared.
        if (g != _connectionGeneration) co_return;
    }
    _setConnection(statusOnly(ConnectionStatus::error, std::nullopt, nullptr, message.toStdString()));
    _notify();
}

// Turns failures into an empty result, so `_connectJob` reaches its no-exit messages instead of
// throwing.
QCoro::Task<std::optional<ExitInfo>> AppController::_checkExitQuietly() {
    // Any failure of the check counts as no exit.
    std::optional<ExitInfo> exit;
    try {
        exit = co_await _engine->checkExit();
    } catch (...) {
        qCWarning(lcState) << "the exit check failed:" << currentErrorText();
    }
    co_return exit;
}

// The bump makes queued connect jobs skip and a running one drop its result; the exit watch stops
// before the job is queued.
QCoro::Task<void> AppController::disconnect() {
    const int g = ++_connectionGeneration;
    _watchExit(false);
    std::function<QCoro::Task<void>()> job = [this, g] { return _disconnectJob(g); };
    co_await _serial(std::move(job));
}

// Success returns to idle and clears `_restoreFailed`; a failed clear sets it, which blocks
// connects until a later disconnect succeeds.
QCoro::Task<void> AppController::_disconnectJob(int g) {
    if (g != _connectionGeneration) co_return;
    bool restored = true;
    try {
        co_await _engine->clear();
    } catch (...) {
        qCWarning(lcState) << "disconnecting failed:" << currentErrorText();
        restored = false;
    }
    if (restored) {
        _lastEndpoint.reset();
        _restoreFailed = false;
        _setConnection(ProxyConnection::idle());
    } else {
        _restoreFailed = true;
        _setConnection(statusOnly(
            ConnectionStatus::error, std::nullopt, nullptr,
            tr("Could not restore network settings. Retry disconnecting before closing Vantrel.").toStdString()));
    }
    _notify();
}

// Same membership and target without keepSid, so a new sid is made.
QCoro::Task<void> AppController::newIp() {
    if (_connection.status != ConnectionStatus::connected || !_connection.membershipId) co_return;
    co_await _run(*_connection.membershipId, _connection.target);
}

// Any rejection is recorded for a connect in progress; only a connected state is dropped at once.
// The error shows immediately, and the engine clear waits in the queue.
void AppController::_onRejected() {
    _rejected = true;
    if (_connection.status != ConnectionStatus::connected) return;
    const int g = ++_connectionGeneration;
    _watchExit(false);
    _setConnection(statusOnly(ConnectionStatus::error, std::nullopt, nullptr, _rejectedMessage().toStdString()));
    _notify();
    std::function<QCoro::Task<void>()> job = [this, g] { return _rejectionJob(g); };
    detach(_serial(std::move(job)), lcState(), "dropping the rejected connection");
}

// Leaves the error set by `_onRejected` in place; only the engine is cleared.
QCoro::Task<void> AppController::_rejectionJob(int g) {
    if (g != _connectionGeneration) co_return;
    _lastEndpoint.reset();
    try {
        co_await _engine->clear();
    } catch (...) {
        qCWarning(lcState) << "clearing the rejected connection failed:" << currentErrorText();
    }
}

// Applies a result only if the same connection (same since) is still connected and the IP or
// country changed; a failed check changes nothing.
QCoro::Task<void> AppController::recheckExit() {
    if (_exitCheckBusy || _connection.status != ConnectionStatus::connected) co_return;
    _exitCheckBusy = true;
    // Copied so the connection can be compared after the await.
    const ProxyConnection before = _connection;
    std::optional<ExitInfo> exit;
    try {
        exit = co_await _engine->checkExit();
    } catch (...) {
        qCWarning(lcState) << "the exit check failed:" << currentErrorText();
    }
    if (!exit || _disposed) {
        _exitCheckBusy = false;
        co_return;
    }
    if (_connection.status == ConnectionStatus::connected && _connection.since == before.since &&
        (exit->ip != _connection.ip.value_or("") || exit->country != _connection.country)) {
        _setConnection(_connection.withExit(exit->ip, exit->country));
        _notify();
    }
    _exitCheckBusy = false;
}

// Requiring an update drops a live or pending connection in the background; canConnect stays false
// until the requirement is lifted.
void AppController::setUpdateRequired(bool required) {
    if (required == _updateRequired) return;
    _updateRequired = required;
    if (required &&
        (_connection.status == ConnectionStatus::connected || _connection.status == ConnectionStatus::connecting))
        detach(disconnect(), lcState(), "disconnecting for a required update");
    _notify();
}

// The checks throw before any state changes, and callers see the error when they await.
// `_preparingUpdate` blocks new connects and is cleared even if the job fails.
QCoro::Task<void> AppController::prepareForUpdate(std::function<QCoro::Task<void>()> job, bool automatic) {
    if (automatic && _connection.status != ConnectionStatus::disconnected)
        throw std::logic_error("Automatic updates wait until Vantrel is disconnected.");
    if (_preparingUpdate) throw std::logic_error("An update is already being prepared.");
    _preparingUpdate = true;
    // No disconnect job is queued, so this bump alone keeps earlier queued connect jobs from
    // running.
    ++_connectionGeneration;
    _watchExit(false);
    _notify();
    std::exception_ptr failure;
    try {
        std::function<QCoro::Task<void>()> queuedJob = [this, job] { return _prepareJob(job); };
        co_await _serial(std::move(queuedJob));
    } catch (...) {
        failure = std::current_exception();
    }
    _preparingUpdate = false;
    _notify();
    if (failure) std::rethrow_exception(failure);
}

// If the desktop's settings cannot be restored, the job never runs and the error goes back to
// prepareForUpdate.
QCoro::Task<void> AppController::_prepareJob(std::function<QCoro::Task<void>()> job) {
    try {
        co_await _engine->clear();
    } catch (...) {
        _restoreFailed = true;
        _setConnection(
            statusOnly(ConnectionStatus::error, std::nullopt, nullptr,
                       tr("Could not restore network settings. Retry disconnecting before updating.").toStdString()));
        _notify();
        throw;
    }
    _lastEndpoint.reset();
    _restoreFailed = false;
    _setConnection(ProxyConnection::idle());
    _notify();
    // An empty function is skipped.
    if (job) co_await job();
}

// An empty job with automatic false, so it also works while connected; a failed restore throws to
// the caller.
QCoro::Task<void> AppController::shutdown() {
    std::function<QCoro::Task<void>()> nothing = []() -> QCoro::Task<void> { co_return; };
    co_await prepareForUpdate(std::move(nothing), false);
}

// Only the first call acts; the engine is held by shared_ptr so the clear can finish after the
// controller is gone.
void AppController::dispose() {
    if (_disposed) return;
    _disposed = true;
    _watchExit(false);
    QObject::disconnect(_rejections);
    auto engine = _engine;
    detach([](std::shared_ptr<ProxyEngine> e) -> QCoro::Task<void> { co_await e->clear(); }(engine), lcState(),
           "restoring the desktop's proxy settings");
}

// ---- QML accessors ------------------------------------------------------------------------------

QString AppController::connectionStatusName() const { return QString::fromLatin1(nameOf(_connection.status)); }
QString AppController::exitIp() const { return QString::fromStdString(_connection.ip.value_or("")); }
QString AppController::exitCountry() const { return QString::fromStdString(_connection.country.value_or("")); }
QString AppController::connectionError() const { return QString::fromStdString(_connection.error.value_or("")); }
QString AppController::membershipsErrorText() const { return QString::fromStdString(_membershipsError.value_or("")); }
QString AppController::activeMembershipIdText() const {
    return QString::fromStdString(_activeMembershipId.value_or(""));
}
// Start the operation without waiting, since QML cannot await a task.
void AppController::connectLater() { detach(connect(), lcState(), "connect"); }
void AppController::disconnectLater() { detach(disconnect(), lcState(), "disconnect"); }
void AppController::newIpLater() { detach(newIp(), lcState(), "new IP"); }

}  // namespace vantrel
