/*
 * Implements the instance's D-Bus object. Each scriptable slot first checks that the caller runs
 * as the same user. It then hands a coroutine to `_answer`, which defers the D-Bus reply and later
 * sends the coroutine's map, or an error reply built from what it threw. Every command coroutine
 * first awaits `_ready`: the host handed over by `setHost` (through the `_hostSet` completion),
 * then the controller's boot. So calls that arrive between `registerOn` and `setHost` wait rather
 * than fail. `_running` counts commands whose answer is still pending, and `commandFinished` fires
 * after each one is sent.
 */
#include "desktop/client_service.h"

#include "data/api.h"
#include "data/format.h"
#include "desktop/instance_host.h"
#include "platform/completion.h"
#include "platform/logging.h"
#include "proxy/proxy_engine.h"
#include "state/app_controller.h"

#include <QCoroSignal>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDateTime>
#include <QPointer>

#include <unistd.h>

namespace vantrel::desktop {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Skips empty values, so the status map omits a key instead of carrying "" for it.
void put(QVariantMap& map, const char* key, const QString& value) {
    if (!value.isEmpty()) map.insert(QLatin1String(key), value);
}

/// Why connecting is not possible now, or empty when it is.
QString whyNotConnectable(const AppController& c) {
    // Checks run in order and the first that fails gives the reason, e.g. a signed-in user whose
    // memberships failed to load gets that load error, not the missing-plan text.
    if (c.phase() != AuthPhase::signedIn) return QStringLiteral("Not signed in. Sign in first with --sign-in.");
    if (c.membershipsError()) return q(*c.membershipsError());
    const MembershipPtr active = c.activeMembership();
    if (!active) return QStringLiteral("No plan is chosen. Choose one in the Vantrel window first.");
    if (!active->usable()) return QStringLiteral("The chosen plan is not active.");
    // A controller that cannot connect but reports no connection error falls back to the update
    // message.
    if (!c.canConnect()) {
        const QString error = c.connectionError();
        return error.isEmpty() ? QStringLiteral("Vantrel cannot connect until it has been updated.") : error;
    }
    return {};
}

/// The connection's error, or a general one when it has none.
QString failureOf(const AppController& c) {
    const QString error = c.connectionError();
    return error.isEmpty() ? QStringLiteral("Could not connect. Try again.") : error;
}

bool equalsIgnoringCase(const std::string& a, const QString& b) {
    return QString::compare(q(a), b, Qt::CaseInsensitive) == 0;
}

}  // namespace

// Builds the map that every successful command returns; keys whose value is empty are left out
// through `put`.
QVariantMap statusMap(InstanceHost& host) {
    const AppController& c = host.controller();
    QVariantMap map;
    map.insert(QStringLiteral("running"), true);
    map.insert(QStringLiteral("pid"), static_cast<qlonglong>(::getpid()));
    map.insert(QStringLiteral("window"), host.hasWindow());
    map.insert(QStringLiteral("windowVisible"), host.windowVisible());
    map.insert(QStringLiteral("phase"), c.phaseName());
    map.insert(QStringLiteral("signedIn"), c.signedIn());
    if (c.session()) put(map, "user", q(c.session()->user.email));
    const ProxyConnection& connection = c.connection();
    map.insert(QStringLiteral("status"), c.connectionStatusName());
    if (const MembershipPtr active = c.activeMembership()) {
        put(map, "plan", q(active->displayName()));
        put(map, "membershipId", q(active->id));
        // Prefers the live connection's target when that connection belongs to the active plan,
        // else the target stored for the plan.
        const TargetPtr target =
            connection.target && connection.membershipId == active->id ? connection.target : c.currentTarget(*active);
        if (target) put(map, "location", describeTarget(target).title);
    }
    put(map, "exitIp", c.exitIp());
    put(map, "exitCountry", c.exitCountry());
    if (connection.since) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(connection.since->time_since_epoch());
        // The start time goes through milliseconds since the epoch to an ISO 8601 string in UTC.
        put(map, "since", QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::UTC).toString(Qt::ISODate));
    }
    put(map, "error", c.connectionError());
    // The local proxy address is reported only while connected and only when the engine has a
    // port.
    if (const auto port = c.engine()->port(); port && connection.status == ConnectionStatus::connected)
        put(map, "proxy", QStringLiteral("127.0.0.1:%1").arg(*port));
    return map;
}

QCoro::Task<TargetPtr> resolveLocation(AppController& controller, MembershipPtr membership, QString text) {
    // Input is trimmed first, so " Any " still picks the random residential location.
    const QString wanted = text.trimmed();
    if (membership->type() == ProductType::residential) {
        if (wanted.compare(QStringLiteral("random"), Qt::CaseInsensitive) == 0 ||
            wanted.compare(QStringLiteral("any"), Qt::CaseInsensitive) == 0) {
            TargetPtr random = ResidentialTarget::random();
            co_return random;
        }
        // Only the first geo hit is used; an empty result becomes a CommandError that `_answer`
        // returns as the command's failure message.
        const std::vector<GeoSearchResult> hits = co_await controller.api()->searchGeo(wanted.toStdString());
        if (hits.empty()) throw CommandError(QStringLiteral("No place or carrier matches \"%1\".").arg(wanted));
        const GeoSearchResult& hit = hits.front();
        std::optional<GeoAsn> asn;
        if (hit.asn) asn = *hit.asn;
        TargetPtr target = std::make_shared<const ResidentialTarget>(hit.country, hit.region, hit.city, asn);
        co_return target;
    }
    const std::vector<IspIp> ips = co_await controller.api()->ispIps(membership->id);
    // Rule order outranks address order: for "us", an address whose country is "US" wins over an
    // earlier one whose carrier is "Plus", because the carrier test (a substring match) runs last.
    const std::vector<std::function<bool(const IspIp&)>> rules{
        [&](const IspIp& ip) { return equalsIgnoringCase(ip.id, wanted); },
        [&](const IspIp& ip) { return equalsIgnoringCase(ip.country, wanted); },
        [&](const IspIp& ip) { return ip.city && equalsIgnoringCase(*ip.city, wanted); },
        [&](const IspIp& ip) { return q(ip.isp).contains(wanted, Qt::CaseInsensitive); },
    };
    // Every address is tried against one rule before the next rule is tried.
    for (const auto& rule : rules)
        for (const IspIp& ip : ips)
            if (rule(ip)) {
                TargetPtr target = std::make_shared<const IspTarget>(ip);
                co_return target;
            }
    throw CommandError(QStringLiteral("No address of this plan matches \"%1\".").arg(wanted));
}

// Ids are tried across all usable plans before any name, so an id wins over another plan whose
// name happens to equal the text; plans that are not usable are never returned.
MembershipPtr findPlan(const AppController& controller, const QString& text) {
    const auto usable = controller.usableMemberships();
    for (const auto& m : usable)
        if (q(m->id) == text) return m;
    for (const auto& m : usable)
        if (equalsIgnoringCase(m->displayName(), text) || equalsIgnoringCase(m->name, text)) return m;
    return nullptr;
}

// `_hostSet` is the completion that `setHost` finishes and `_ready` awaits.
ClientService::ClientService(QObject* parent) : QObject(parent), _hostSet(std::make_shared<Completion>()) {}

ClientService::~ClientService() {
    // `_bus` is set only by a successful `registerOn`, so nothing is withdrawn from a bus this
    // object never claimed.
    if (!_bus) return;
    _bus->unregisterService(QLatin1String(serviceName));
    _bus->unregisterObject(QLatin1String(objectPath));
}

bool ClientService::registerOn(QDBusConnection bus) {
    if (!bus.isConnected()) return false;
    // The object is exported before the name is claimed, so a caller who sees the name also finds
    // the object; when the claim fails, the export is undone.
    if (!bus.registerObject(QLatin1String(objectPath), this, QDBusConnection::ExportScriptableSlots)) return false;
    if (!bus.registerService(QLatin1String(serviceName))) {
        bus.unregisterObject(QLatin1String(objectPath));
        return false;
    }
    _bus = bus;
    return true;
}

void ClientService::setHost(InstanceHost* host) {
    _host = host;
    // A null host does not finish the completion, so waiting commands keep waiting.
    if (host) _hostSet->finish();
}

bool ClientService::_callerAllowed() {
    // Calls made directly from C++ are not checked.
    if (!calledFromDBus()) return true;
    // A session bus belongs to one user, but a bus address can be handed to anyone who can
    // reach the socket: check who is on the other end.
    const QDBusReply<uint> uid = connection().interface()->serviceUid(message().service());
    // A failed uid lookup (an invalid reply) counts as a different user.
    if (uid.isValid() && uid.value() == ::getuid()) return true;
    sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Only the user who runs Vantrel may command it."));
    return false;
}

QCoro::Task<InstanceHost*> ClientService::_ready() {
    // Both waits happen on every command, so the first commands after start are held until the
    // controller has booted.
    co_await _hostSet->wait();
    co_await _host->controller().booted();
    co_return _host;
}

void ClientService::_answer(QCoro::Task<QVariantMap> work) {
    // The slot's own return value is not sent; the reply goes out later from the coroutine below.
    setDelayedReply(true);
    ++_running;
    // The call message and connection are copied in because the QDBusContext accessors only hold
    // them while the slot runs; the QPointer lets the reply go out even if the service is
    // destroyed meanwhile.
    [](QPointer<ClientService> self, QDBusMessage call, QDBusConnection bus,
       QCoro::Task<QVariantMap> task) -> QCoro::Task<void> {
        QDBusMessage reply;
        try {
            QVariantMap result = co_await std::move(task);
            reply = call.createReply(QVariant(result));
        } catch (const CommandError& e) {
            qCWarning(lcDesktop) << call.member() << "refused:" << e.message();
            reply = call.createErrorReply(QLatin1String(failedError), e.message());
        } catch (const ApiException& e) {
            qCWarning(lcDesktop) << call.member() << "failed at the service:" << QString::fromStdString(e.message());
            reply = call.createErrorReply(QLatin1String(failedError), QString::fromStdString(e.message()));
        } catch (...) {
            qCWarning(lcDesktop) << call.member() << "failed:" << currentErrorText();
            reply = call.createErrorReply(QLatin1String(failedError),
                                          QStringLiteral("Vantrel could not carry out the command."));
        }
        bus.send(reply);
        // The counter and signal are skipped when the service no longer exists, but the reply has
        // already been sent.
        if (!self) co_return;
        --self->_running;
        Q_EMIT self->commandFinished();
    }(this, message(), connection(), std::move(work));
}

bool ClientService::Activate() {
    if (!_callerAllowed()) return false;
    // False both before the host is set and when the host has no window.
    return _host && _host->showWindow();
}

QVariantMap ClientService::Status() {
    // The empty map is never sent: either `_answer` deferred the reply or `_callerAllowed` already
    // sent a refusal.
    if (_callerAllowed()) _answer(_status());
    return {};
}

QVariantMap ClientService::Connect(const QString& location, const QString& plan) {
    if (_callerAllowed()) _answer(_connect(location, plan));
    return {};
}

QVariantMap ClientService::Disconnect() {
    if (_callerAllowed()) _answer(_disconnect());
    return {};
}

QVariantMap ClientService::NewIp() {
    if (_callerAllowed()) _answer(_newIp());
    return {};
}

QVariantMap ClientService::SignIn(const QString& apiKey) {
    if (_callerAllowed()) _answer(_signIn(apiKey));
    return {};
}

QVariantMap ClientService::SignOut() {
    if (_callerAllowed()) _answer(_signOut());
    return {};
}

bool ClientService::Quit() {
    if (!_callerAllowed()) return false;
    if (!_host) {
        sendErrorReply(QLatin1String(failedError), QStringLiteral("Vantrel is still starting."));
        return false;
    }
    setDelayedReply(true);
    // The reply carries the flag that `requestExit` passes to its callback, so the caller learns
    // whether the desktop settings were restored; the message and connection are copied for the
    // same reason as in `_answer`.
    _host->requestExit([call = message(), bus = connection()](bool restored) { bus.send(call.createReply(restored)); });
    return false;
}

QCoro::Task<QVariantMap> ClientService::_status() {
    InstanceHost* host = co_await _ready();
    QVariantMap map = statusMap(*host);
    co_return map;
}

QCoro::Task<QVariantMap> ClientService::_connect(QString location, QString plan) {
    InstanceHost* host = co_await _ready();
    AppController& c = host->controller();
    // A plan is chosen only when signed in; otherwise `whyNotConnectable` reports the sign-in
    // problem.
    if (!plan.trimmed().isEmpty() && c.signedIn()) {
        const MembershipPtr chosen = findPlan(c, plan.trimmed());
        if (!chosen) throw CommandError(QStringLiteral("No active plan matches \"%1\".").arg(plan.trimmed()));
        // The selection is awaited before the checks, so they judge the newly chosen plan.
        co_await c.selectMembership(chosen->id);
    }
    const QString refusal = whyNotConnectable(c);
    if (!refusal.isEmpty()) throw CommandError(refusal);
    const MembershipPtr membership = c.activeMembership();
    if (!location.trimmed().isEmpty()) {
        TargetPtr target = co_await resolveLocation(c, membership, location);
        // As a choice in the picker: stored, and a live connection moves there at once.
        co_await c.setTarget(membership->id, target);
    }
    // Passes only when a target was just set or one is already stored for the plan.
    if (!c.currentTarget(*membership))
        throw CommandError(QStringLiteral("This plan has no address chosen yet: name one with --location."));
    const ConnectionStatus status = c.connection().status;
    // A connection counts as live only for this plan; a live connection of another plan takes the
    // `connect()` path.
    const bool live = (status == ConnectionStatus::connected || status == ConnectionStatus::connecting) &&
                      c.connection().membershipId == membership->id;
    if (!live) {
        co_await c.connect();
    } else {
        // Another caller's connect may be under way: its outcome is this command's.
        while (c.connection().status == ConnectionStatus::connecting) co_await qCoro(&c, &AppController::changed);
    }
    // Any final status other than connected fails with the connection's error or the general text.
    if (c.connection().status != ConnectionStatus::connected) throw CommandError(failureOf(c));
    QVariantMap map = statusMap(*host);
    co_return map;
}

QCoro::Task<QVariantMap> ClientService::_disconnect() {
    InstanceHost* host = co_await _ready();
    AppController& c = host->controller();
    co_await c.disconnect();
    // A disconnect also fails when the desktop's proxy settings could not be restored, even if the
    // connection is down.
    if (c.restoreFailed() || c.connection().status != ConnectionStatus::disconnected) throw CommandError(failureOf(c));
    QVariantMap map = statusMap(*host);
    co_return map;
}

QCoro::Task<QVariantMap> ClientService::_newIp() {
    InstanceHost* host = co_await _ready();
    AppController& c = host->controller();
    // Refused up front when there is no connection to renew.
    if (c.connection().status != ConnectionStatus::connected) throw CommandError(QStringLiteral("Not connected."));
    co_await c.newIp();
    if (c.connection().status != ConnectionStatus::connected) throw CommandError(failureOf(c));
    QVariantMap map = statusMap(*host);
    co_return map;
}

QCoro::Task<QVariantMap> ClientService::_signIn(QString apiKey) {
    InstanceHost* host = co_await _ready();
    AppController& c = host->controller();
    const QString key = apiKey.trimmed();
    // The key's form is checked before the service is contacted, and a signed-in user is refused
    // before verification.
    if (!apiKeyPattern().match(key).hasMatch())
        throw CommandError(QStringLiteral("That is not an API key: it has 32 to 128 letters and digits."));
    if (c.signedIn()) throw CommandError(QStringLiteral("Already signed in. Sign out first with --sign-out."));
    // A rejected key surfaces as an ApiException, whose message `_answer` passes back to the
    // caller.
    Session session = co_await c.api()->verifyApiKey(key.toStdString());
    co_await c.signIn(session);
    QVariantMap map = statusMap(*host);
    co_return map;
}

QCoro::Task<QVariantMap> ClientService::_signOut() {
    InstanceHost* host = co_await _ready();
    AppController& c = host->controller();
    co_await c.signOut();
    // Signing out fails when the desktop's settings could not be restored.
    if (c.restoreFailed()) throw CommandError(failureOf(c));
    QVariantMap map = statusMap(*host);
    co_return map;
}

}  // namespace vantrel::desktop
