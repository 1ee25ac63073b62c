#pragma once
// The running instance on the session bus: a second start of the program and the command line
// reach it here. Only callers of the same user are served; no answer ever holds the API key
// or a gateway password.
#include "data/models.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <stdexcept>

namespace vantrel {
class AppController;
class Completion;
class Membership;
}  // namespace vantrel

namespace vantrel::desktop {

class InstanceHost;

/// Well-known name, object path and interface of the instance.
inline constexpr const char* serviceName = "org.vantrel.Client";
inline constexpr const char* objectPath = "/org/vantrel/Client";
inline constexpr const char* interfaceName = "org.vantrel.Client1";
/// The D-Bus error of a command that could not be carried out; its message says why.
inline constexpr const char* failedError = "org.vantrel.Client1.Error.Failed";

/// A command that could not be carried out, with a message for the user.
class CommandError : public std::runtime_error {
public:
    explicit CommandError(const QString& message) : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

/// The state a caller may see: running, pid, window, windowVisible, phase, signedIn, user
/// (e-mail), plan, membershipId, status, location, exitIp, exitCountry, since (ISO 8601),
/// error, proxy ("127.0.0.1:port" while connected). Empty values are left out.
QVariantMap statusMap(InstanceHost& host);

/// The target that `text` names for the membership: "random" or "any" is the random location
/// of a residential plan, any other text the first hit of the geo search; for an ISP plan the
/// address whose id, country code or city equals the text, else whose carrier contains it.
/// Throws CommandError when nothing matches.
QCoro::Task<TargetPtr> resolveLocation(AppController& controller, MembershipPtr membership, QString text);

/// The usable plan whose id equals `text`, else whose name does (ignoring case); null when none.
MembershipPtr findPlan(const AppController& controller, const QString& text);

/// The exported object. Register it, then claim the name, then hand it the host: calls that
/// come before the host wait for it.
class ClientService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vantrel.Client1")

public:
    explicit ClientService(QObject* parent = nullptr);
    ~ClientService() override;

    /// Exports the object on `bus` and claims the well-known name. False when another process
    /// owns the name (or the bus refused); the object is then withdrawn again.
    bool registerOn(QDBusConnection bus);
    void setHost(InstanceHost* host);
    /// Commands being carried out now.
    int commandsRunning() const { return _running; }

public Q_SLOTS:
    /// Shows and raises the window; false when this instance has none.
    Q_SCRIPTABLE bool Activate();
    Q_SCRIPTABLE QVariantMap Status();
    /// Connects a plan: the one whose id or name is `plan`, else the active one; first at
    /// `location` when that is not empty.
    Q_SCRIPTABLE QVariantMap Connect(const QString& location, const QString& plan);
    Q_SCRIPTABLE QVariantMap Disconnect();
    Q_SCRIPTABLE QVariantMap NewIp();
    /// Verifies the key with the service and signs in with it.
    Q_SCRIPTABLE QVariantMap SignIn(const QString& apiKey);
    Q_SCRIPTABLE QVariantMap SignOut();
    /// Ends the instance after restoring the desktop's settings; answers whether they were.
    Q_SCRIPTABLE bool Quit();

Q_SIGNALS:
    /// A command's answer has been sent.
    void commandFinished();

private:
    bool _callerAllowed();
    void _answer(QCoro::Task<QVariantMap> work);
    QCoro::Task<InstanceHost*> _ready();
    QCoro::Task<QVariantMap> _status();
    QCoro::Task<QVariantMap> _connect(QString location, QString plan);
    QCoro::Task<QVariantMap> _disconnect();
    QCoro::Task<QVariantMap> _newIp();
    QCoro::Task<QVariantMap> _signIn(QString apiKey);
    QCoro::Task<QVariantMap> _signOut();

    InstanceHost* _host = nullptr;
    std::shared_ptr<Completion> _hostSet;
    std::optional<QDBusConnection> _bus;
    int _running = 0;
};

}  // namespace vantrel::desktop
