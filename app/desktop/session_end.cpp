/*
 * Registers the program as a GNOME session client and turns the manager's end-of-session signals
 * into the caller's exit path. Registration is asynchronous. Only once its reply gives the client
 * path are the three signals connected and responses possible. _ending keeps EndSession and Stop
 * from starting the exit twice.
 */
#include "desktop/session_end.h"

#include "platform/logging.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace vantrel::desktop {

namespace {

const QString manager = QStringLiteral("org.gnome.SessionManager");
const QString managerPath = QStringLiteral("/org/gnome/SessionManager");
const QString clientInterface = QStringLiteral("org.gnome.SessionManager.ClientPrivate");

}  // namespace

SessionEnd::SessionEnd(QDBusConnection bus, QString appId, EndSession endSession, QObject* parent)
    : QObject(parent), _bus(std::move(bus)), _appId(std::move(appId)), _onEnd(std::move(endSession)) {
    // Without the manager on the bus, the object stays unregistered and no slot is ever connected.
    if (_bus.isConnected() && _bus.interface()->isServiceRegistered(manager)) _register();
}

SessionEnd::~SessionEnd() {
    if (_clientPath.isEmpty() || !_bus.isConnected()) return;
    auto call = QDBusMessage::createMethodCall(manager, managerPath, manager, QStringLiteral("UnregisterClient"));
    call << QVariant::fromValue(QDBusObjectPath(_clientPath));
    // Waits at most 2000 ms for the manager's reply.
    _bus.call(call, QDBus::Block, 2000);
}

void SessionEnd::_register() {
    // The session manager hands a started program its id through the environment, once.
    const QString startupId = qEnvironmentVariable("DESKTOP_AUTOSTART_ID");
    // Unset so that processes started from this one do not inherit the id.
    qunsetenv("DESKTOP_AUTOSTART_ID");
    auto call = QDBusMessage::createMethodCall(manager, managerPath, manager, QStringLiteral("RegisterClient"));
    call << _appId << startupId;
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            qCWarning(lcDesktop) << "not registered with the session manager:" << reply.error().message();
            return;
        }
        // _clientPath becomes non-empty only here, and both _respond and the destructor check for
        // that.
        _clientPath = reply.value().path();
        _bus.connect(manager, _clientPath, clientInterface, QStringLiteral("QueryEndSession"), this,
                     SLOT(_queryEndSession(uint)));
        _bus.connect(manager, _clientPath, clientInterface, QStringLiteral("EndSession"), this,
                     SLOT(_endSession(uint)));
        _bus.connect(manager, _clientPath, clientInterface, QStringLiteral("Stop"), this, SLOT(_stop()));
    });
}

void SessionEnd::_respond(bool ok) {
    if (_clientPath.isEmpty()) return;
    auto call =
        QDBusMessage::createMethodCall(manager, _clientPath, clientInterface, QStringLiteral("EndSessionResponse"));
    // The answer is ok with an empty reason. It is sent without waiting for any reply.
    call << ok << QString();
    _bus.send(call);
}

void SessionEnd::_queryEndSession(uint) { _respond(true); }

void SessionEnd::_endSession(uint) {
    if (_ending) return;
    _ending = true;
    // The response goes out only when done runs, after the exit path has reached it. Until then
    // the manager keeps waiting.
    _onEnd([this] { _respond(true); });
}

void SessionEnd::_stop() {
    if (_ending) return;
    _ending = true;
    // Stop expects no response, so done does nothing.
    _onEnd([] {});
}

}  // namespace vantrel::desktop
