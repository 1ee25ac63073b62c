#pragma once
// The single owner of application state: sign-in, memberships, targets, settings and the one
// proxy connection. Screens read its properties and call its operations; it tells them about
// every change through one notification (`changed`).
#include "data/models.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class VantrelApi;
class ProxyEngine;
class PersistentStore;
class Completion;

enum class AuthPhase { booting, signedIn, signedOut };
const char* nameOf(AuthPhase phase);

/// Tunables and seams of the controller; the defaults are the product's.
struct ControllerOptions {
    /// The splash is shown at least this long.
    std::chrono::milliseconds splashMinimum{500};
    /// Period of the exit re-check while connected.
    std::chrono::milliseconds exitCheckInterval{15000};
    /// The geo catalog to load in the background (default: the shipped asset).
    std::optional<std::filesystem::path> catalogPath;
    /// Whether this start must not connect on its own (first start after an update).
    /// Default: the update store's answer, which consuming clears.
    std::function<bool()> consumeRestartSuppression;
};

class AppController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Reached through AppScope")

    Q_PROPERTY(QString phase READ phaseName NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(QString connectionStatus READ connectionStatusName NOTIFY changed)
    Q_PROPERTY(QString exitIp READ exitIp NOTIFY changed)
    Q_PROPERTY(QString exitCountry READ exitCountry NOTIFY changed)
    Q_PROPERTY(QString connectionError READ connectionError NOTIFY changed)
    Q_PROPERTY(QString membershipsError READ membershipsErrorText NOTIFY changed)
    Q_PROPERTY(QString activeMembershipId READ activeMembershipIdText NOTIFY changed)
    Q_PROPERTY(bool canConnect READ canConnect NOTIFY changed)
    Q_PROPERTY(bool canSwitchMembership READ canSwitchMembership NOTIFY changed)
    Q_PROPERTY(bool hasWorkspaceGroups READ hasWorkspaceGroups NOTIFY changed)
    Q_PROPERTY(bool updateRequired READ updateRequired NOTIFY changed)
    Q_PROPERTY(bool preparingUpdate READ preparingUpdate NOTIFY changed)
    Q_PROPERTY(bool restoreFailed READ restoreFailed NOTIFY changed)

public:
    AppController(std::shared_ptr<VantrelApi> api, std::shared_ptr<ProxyEngine> engine,
                  std::shared_ptr<PersistentStore> store, ControllerOptions options = {}, QObject* parent = nullptr);
    ~AppController() override;

    // Public state (changed only by the controller's own operations).
    const std::shared_ptr<VantrelApi>& api() const { return _api; }
    const std::shared_ptr<PersistentStore>& store() const { return _store; }
    const std::shared_ptr<ProxyEngine>& engine() const { return _engine; }
    AuthPhase phase() const { return _phase; }
    /// The boot has read a stored session and signs in with it once the splash has been held.
    bool restoringSession() const { return _phase == AuthPhase::booting && _sessionFound; }
    const std::optional<Session>& session() const { return _session; }
    const std::optional<std::vector<MembershipPtr>>& memberships() const { return _memberships; }
    const std::vector<Workspace>& workspaces() const { return _workspaces; }
    const OptText& membershipsError() const { return _membershipsError; }
    const OptText& activeMembershipId() const { return _activeMembershipId; }
    const std::map<std::string, TargetPtr>& targets() const { return _targets; }
    const std::vector<ResidentialTargetPtr>& recentTargets() const { return _recentTargets; }
    const ProxySettings& settings() const { return _settings; }
    const ProxyConnection& connection() const { return _connection; }
    bool updateRequired() const { return _updateRequired; }
    bool preparingUpdate() const { return _preparingUpdate; }
    bool restoreFailed() const { return _restoreFailed; }

    // Derived values.
    MembershipPtr activeMembership() const;
    std::vector<MembershipPtr> usableMemberships() const;
    bool canSwitchMembership() const;
    bool hasWorkspaceGroups() const;
    bool canConnect() const { return !_updateRequired && !_preparingUpdate && !_restoreFailed; }

    /// Completes when boot has finished (routing and any connect on launch included).
    QCoro::Task<void> booted();

    // Session, memberships, targets and settings.
    QCoro::Task<void> signIn(Session session);
    QCoro::Task<void> signOut();
    /// The new list; empty when the load failed or was overtaken.
    QCoro::Task<std::vector<MembershipPtr>> reloadMemberships();
    QCoro::Task<void> selectMembership(std::string id);
    QCoro::Task<void> setTarget(std::string membershipId, TargetPtr target);
    QCoro::Task<void> updateSettings(ProxySettings settings);
    QCoro::Task<void> setLanguage(OptText code);
    /// The stored target for the membership, fitted to its plan; null when none is stored.
    TargetPtr targetFor(const std::string& membershipId) const;
    /// `targetFor`, else the random location for residential plans (null for ISP plans).
    TargetPtr currentTarget(const Membership& membership) const;

    // The connection.
    QCoro::Task<void> connect();
    QCoro::Task<void> disconnect();
    QCoro::Task<void> newIp();
    QCoro::Task<void> recheckExit();
    void setUpdateRequired(bool required);
    /// Tears the connection down and restores the desktop's settings, then runs `job`.
    /// Throws std::logic_error "Automatic updates wait until Vantrel is disconnected." or
    /// "An update is already being prepared."; a failed restore or job is passed on.
    QCoro::Task<void> prepareForUpdate(std::function<QCoro::Task<void>()> job, bool automatic = false);
    /// Called on exit: restores the desktop's settings; a failure cancels the exit.
    QCoro::Task<void> shutdown();
    /// Ends the controller: no more notifications, exit watch and rejections off, engine cleared.
    void dispose();

    // For QML.
    QString phaseName() const { return QString::fromLatin1(nameOf(_phase)); }
    bool signedIn() const { return _phase == AuthPhase::signedIn; }
    QString connectionStatusName() const;
    QString exitIp() const;
    QString exitCountry() const;
    QString connectionError() const;
    QString membershipsErrorText() const;
    QString activeMembershipIdText() const;
    Q_INVOKABLE void connectLater();
    Q_INVOKABLE void disconnectLater();
    Q_INVOKABLE void newIpLater();

Q_SIGNALS:
    /// Every state change.
    void changed();
    /// The boot found a stored session, while the splash is still held (`restoringSession`).
    void sessionFound();

private:
    void _notify();
    QCoro::Task<void> _boot();
    QCoro::Task<void> _routeAfterAuth(OptText preferred);
    QCoro::Task<void> _setActive(OptText id);
    QCoro::Task<void> _expireSession();
    QCoro::Task<void> _clearSession();
    void _refreshUser(Session bootSession);
    TargetPtr _fit(const std::string& membershipId, const TargetPtr& target) const;

    QCoro::Task<void> _run(std::string membershipId, TargetPtr target, bool keepSid = false);
    QCoro::Task<void> _connectJob(int g, std::string membershipId, TargetPtr target, bool keepSid);
    QCoro::Task<std::optional<ExitInfo>> _checkExitQuietly();
    QCoro::Task<void> _disconnectJob(int g);
    QCoro::Task<void> _rejectionJob(int g);
    QCoro::Task<void> _prepareJob(std::function<QCoro::Task<void>()> job);
    QCoro::Task<void> _serial(std::function<QCoro::Task<void>()> job);
    void _watchExit(bool on);
    void _onRejected();
    QString _rejectedMessage() const;
    void _setConnection(ProxyConnection connection);

    std::shared_ptr<VantrelApi> _api;
    std::shared_ptr<ProxyEngine> _engine;
    std::shared_ptr<PersistentStore> _store;
    ControllerOptions _options;

    AuthPhase _phase = AuthPhase::booting;
    std::optional<Session> _session;
    std::optional<std::vector<MembershipPtr>> _memberships;
    std::vector<Workspace> _workspaces;
    OptText _membershipsError;
    OptText _activeMembershipId;
    std::map<std::string, TargetPtr> _targets;
    std::vector<ResidentialTargetPtr> _recentTargets;
    ProxySettings _settings;
    ProxyConnection _connection = ProxyConnection::idle();
    bool _updateRequired = false;
    bool _preparingUpdate = false;
    bool _restoreFailed = false;

    int _sessionGeneration = 0;
    int _loadGeneration = 0;
    int _connectionGeneration = 0;
    std::optional<GatewayEndpoint> _lastEndpoint;
    bool _rejected = false;
    std::shared_ptr<Completion> _queueTail;
    QPointer<QTimer> _exitTimer;
    bool _exitCheckBusy = false;
    QMetaObject::Connection _rejections;
    bool _disposed = false;
    bool _sessionFound = false;
    std::shared_ptr<Completion> _bootDone;
};

}  // namespace vantrel
