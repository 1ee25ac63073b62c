#pragma once
// The application controller as the screens see it: plain values (maps and lists) that QML
// binds to, each with its own change signal that fires only when the value really changed,
// so that one controller notification does not rebuild whole screens or restart their
// entrance animations.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace vantrel {

class AppController;
class Membership;

/// Read-only view of the controller for QML, with the operations screens call.
///
/// A membership map has: id, name, displayName, hasWorkspace, workspaceId, workspaceName,
/// workspacePersonal, team (a non-personal workspace), status ("active", "expiring", "expired",
/// "suspended"), usable, canManage, dashboardUrl, type ("residential" | "isp"), productLabel,
/// pool ("full" | "country" | "nonGeo" | ""), poolLabel ("Full Geo" ... or ""), ipCount,
/// countries (an ISP plan's lower-case country codes, in order),
/// expiresAtMs, hasTraffic, trafficLeft, trafficTotal (texts), trafficFraction (0..1),
/// renewalText, renewalTone ("danger" | "warning" | "muted"), renewalLink ("" | "Renew" |
/// "Open in panel", translated).
class ControllerView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Reached through AppScope.view")

    Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
    /// Still booting, with a stored session to sign in with once the splash has been held.
    Q_PROPERTY(bool restoringSession READ restoringSession NOTIFY restoringSessionChanged)
    Q_PROPERTY(bool membershipsLoaded READ membershipsLoaded NOTIFY membershipsChanged)
    Q_PROPERTY(QVariantList memberships READ memberships NOTIFY membershipsChanged)
    Q_PROPERTY(QVariantList workspaces READ workspaces NOTIFY membershipsChanged)
    Q_PROPERTY(bool hasWorkspaceGroups READ hasWorkspaceGroups NOTIFY membershipsChanged)
    Q_PROPERTY(QString membershipsError READ membershipsError NOTIFY membershipsErrorChanged)
    Q_PROPERTY(QString activeMembershipId READ activeMembershipId NOTIFY activeMembershipChanged)
    /// The active membership's map; empty when there is none.
    Q_PROPERTY(QVariantMap activeMembership READ activeMembership NOTIFY activeMembershipChanged)
    Q_PROPERTY(bool canSwitchMembership READ canSwitchMembership NOTIFY canSwitchMembershipChanged)
    /// {name, email, initial}
    Q_PROPERTY(QVariantMap user READ user NOTIFY userChanged)
    /// {status, membershipId, ip, country, error, sinceMs (0 when unknown)}
    Q_PROPERTY(QVariantMap connection READ connection NOTIFY connectionChanged)
    /// The status the active membership's screens show ("disconnected", "connecting", ...).
    Q_PROPERTY(QString shownStatus READ shownStatus NOTIFY connectionChanged)
    /// Current target of the active membership: {none, kind ("residential" | "isp"), random,
    /// title, subtitle, countryCode, countryName}; none is true for an ISP plan without an
    /// address (and when there is no active membership).
    Q_PROPERTY(QVariantMap currentTarget READ currentTarget NOTIFY currentTargetChanged)
    /// {sessionMode ("sticky" | "rotating"), ttlSeconds, strict, autoConnect, language ("" when
    /// automatic), bypassList (texts)}
    Q_PROPERTY(QVariantMap settings READ settings NOTIFY settingsChanged)
    Q_PROPERTY(bool canConnect READ canConnect NOTIFY canConnectChanged)

public:
    explicit ControllerView(AppController& controller, QObject* parent = nullptr);

    QString phase() const { return _phase; }
    bool restoringSession() const { return _restoringSession; }
    bool membershipsLoaded() const { return _membershipsLoaded; }
    QVariantList memberships() const { return _memberships; }
    QVariantList workspaces() const { return _workspaces; }
    bool hasWorkspaceGroups() const { return _hasWorkspaceGroups; }
    QString membershipsError() const { return _membershipsError; }
    QString activeMembershipId() const { return _activeMembershipId; }
    QVariantMap activeMembership() const { return _activeMembership; }
    bool canSwitchMembership() const { return _canSwitchMembership; }
    QVariantMap user() const { return _user; }
    QVariantMap connection() const { return _connection; }
    QString shownStatus() const { return _shownStatus; }
    QVariantMap currentTarget() const { return _currentTarget; }
    QVariantMap settings() const { return _settings; }
    bool canConnect() const { return _canConnect; }

    /// The map of one membership (see the class comment).
    static QVariantMap membershipMap(const Membership& membership);

    // Operations; each runs detached and reports failures through the controller's state.
    /// Selects the membership; `membershipSelected(id)` follows when it became the active one.
    Q_INVOKABLE void selectMembership(const QString& id);
    Q_INVOKABLE void reloadMemberships();
    Q_INVOKABLE void connect();
    Q_INVOKABLE void disconnect();
    Q_INVOKABLE void newIp();
    Q_INVOKABLE void signOut();

Q_SIGNALS:
    void phaseChanged();
    void restoringSessionChanged();
    void membershipsChanged();
    void membershipsErrorChanged();
    void activeMembershipChanged();
    void canSwitchMembershipChanged();
    void userChanged();
    void connectionChanged();
    void currentTargetChanged();
    void settingsChanged();
    void canConnectChanged();
    /// A selection made through `selectMembership` took effect.
    void membershipSelected(const QString& id);

private:
    void _refresh();

    QPointer<AppController> _controller;
    QString _phase;
    bool _restoringSession = false;
    bool _membershipsLoaded = false;
    QVariantList _memberships;
    QVariantList _workspaces;
    bool _hasWorkspaceGroups = false;
    QString _membershipsError;
    QString _activeMembershipId;
    QVariantMap _activeMembership;
    bool _canSwitchMembership = false;
    QVariantMap _user;
    QVariantMap _connection;
    QString _shownStatus;
    QVariantMap _currentTarget;
    QVariantMap _settings;
    bool _canConnect = false;
};

}  // namespace vantrel
