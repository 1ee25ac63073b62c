/*
 * Turns AppController state into the values QML binds to. Each controller change, each found
 * session and each language switch runs _refresh. _refresh rebuilds every value from scratch,
 * compares it with the stored copy through assign, and emits that value's signal only on a
 * difference. Values grouped under one signal (the membership list, the active membership, the
 * connection) fire it once when any of them differs. membershipMap builds the map both for the
 * list and for the active membership. The invokable operations only hand controller tasks to
 * detach and change no stored value themselves.
 */
#include "controller_view.h"

#include "data/format.h"
#include "i18n/i18n.h"
#include "state/app_controller.h"

#include "platform/detach.h"

#include <QCoroTask>

#include <chrono>

namespace vantrel {

namespace {

// Text helpers; an empty OptText becomes a null QString.
QString q(const std::string& s) { return QString::fromStdString(s); }
QString q(const OptText& s) { return s ? QString::fromStdString(*s) : QString(); }

// Milliseconds since the epoch as a double, the number type QML works with; 1.5 s after the epoch
// gives 1500.0.
double epochMs(DateTime t) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

// Fixed English labels, not passed through translation; a value outside the enum gives an empty
// string.
QString poolLabel(ResidentialPool pool) {
    switch (pool) {
        case ResidentialPool::full: return QStringLiteral("Full Geo");
        case ResidentialPool::country: return QStringLiteral("Country Geo");
        case ResidentialPool::nonGeo: return QStringLiteral("Non-Geo");
    }
    return {};
}

// Stores the value only when it differs and reports whether it did. Maps and lists compare deeply,
// so a rebuild with equal content counts as unchanged.
template <typename T>
bool assign(T& field, T value) {
    if (field == value) return false;
    field = std::move(value);
    return true;
}

}  // namespace

// Every key is set unconditionally, so keys that do not fit the plan type still appear, holding
// empty text, false or 0.
QVariantMap ControllerView::membershipMap(const Membership& m) {
    QVariantMap map;
    map[QStringLiteral("id")] = q(m.id);
    map[QStringLiteral("name")] = q(m.name);
    map[QStringLiteral("displayName")] = q(m.displayName());
    map[QStringLiteral("hasWorkspace")] = m.workspace.has_value();
    map[QStringLiteral("workspaceId")] = m.workspace ? q(m.workspace->id) : QString();
    map[QStringLiteral("workspaceName")] = m.workspace ? q(m.workspace->name) : QString();
    map[QStringLiteral("workspacePersonal")] = m.workspace && m.workspace->personal;
    map[QStringLiteral("team")] = m.workspace && !m.workspace->personal;
    map[QStringLiteral("status")] = QString::fromLatin1(nameOf(m.status));
    map[QStringLiteral("usable")] = m.usable();
    map[QStringLiteral("canManage")] = m.canManage();
    map[QStringLiteral("dashboardUrl")] = q(m.dashboardUrl);
    map[QStringLiteral("type")] = QString::fromLatin1(nameOf(m.type()));
    map[QStringLiteral("productLabel")] = productLabel(m.type());
    map[QStringLiteral("expiresAtMs")] = epochMs(m.expiresAt);

    // Pool fields come only from a ResidentialMembership, and ipCount and countries only from an
    // IspMembership; otherwise they stay empty or 0.
    const auto* residential = dynamic_cast<const ResidentialMembership*>(&m);
    const auto* isp = dynamic_cast<const IspMembership*>(&m);
    map[QStringLiteral("pool")] = residential ? QString::fromLatin1(nameOf(residential->pool)) : QString();
    map[QStringLiteral("poolLabel")] = residential ? poolLabel(residential->pool) : QString();
    map[QStringLiteral("ipCount")] = isp ? static_cast<double>(isp->ipCount) : 0.0;
    QStringList countries;
    if (isp)
        for (const auto& code : isp->countries) countries.append(q(code));
    map[QStringLiteral("countries")] = countries;

    // trafficTotal drops decimals (formatBytes with 0 digits), so 100e9 bytes shows as "100 GB",
    // while trafficLeft uses the default digits.
    const auto traffic = trafficLeft(m);
    map[QStringLiteral("hasTraffic")] = traffic.has_value();
    map[QStringLiteral("trafficLeft")] = traffic ? formatBytes(traffic->left) : QString();
    map[QStringLiteral("trafficTotal")] = traffic ? formatBytes(traffic->total, 0) : QString();
    map[QStringLiteral("trafficFraction")] = traffic ? traffic->ratio : 0.0;

    // An expired plan shows "Expired" with its date, in the danger tone. Otherwise the line uses
    // the renewal date when known, else the expiry date, as a relative phrase plus formatDate's
    // text, for example "Renews tomorrow · " and the date. The warning tone applies only while the
    // status is expiring.
    QString renewal;
    QString tone = QStringLiteral("muted");
    if (m.status == MembershipStatus::expired) {
        renewal = trf(QStringLiteral("Expired {date}"), {{QStringLiteral("date"), formatDate(m.expiresAt)}});
        tone = QStringLiteral("danger");
    } else {
        const DateTime date = m.renewsAt ? *m.renewsAt : m.expiresAt;
        renewal = trf(m.renewsAt ? QStringLiteral("Renews {when}") : QStringLiteral("Expires {when}"),
                      {{QStringLiteral("when"), relativeDays(date)}}) +
                  QStringLiteral(" · ") + formatDate(date);
        if (m.status == MembershipStatus::expiring) tone = QStringLiteral("warning");
    }
    map[QStringLiteral("renewalText")] = renewal;
    map[QStringLiteral("renewalTone")] = tone;
    // A usable plan gets no link; members who can manage it get "Renew", the others "Open in
    // panel".
    map[QStringLiteral("renewalLink")] = m.usable()      ? QString()
                                         : m.canManage() ? vantrel::tr(QStringLiteral("Renew"))
                                                         : vantrel::tr(QStringLiteral("Open in panel"));
    return map;
}

// The connections are made before the first _refresh, and that call fills every value before QML
// first reads it; signals emitted during it have no receivers yet.
ControllerView::ControllerView(AppController& controller, QObject* parent) : QObject(parent), _controller(&controller) {
    QObject::connect(&controller, &AppController::changed, this, &ControllerView::_refresh);
    QObject::connect(&controller, &AppController::sessionFound, this, &ControllerView::_refresh);
    // Texts in the maps (dates, renewal lines, labels) follow the language.
    QObject::connect(&I18n::instance(), &I18n::codeChanged, this, &ControllerView::_refresh);
    _refresh();
}

// The QPointer turns null once the controller is destroyed, and refreshing then stops.
void ControllerView::_refresh() {
    if (!_controller) return;
    const AppController& c = *_controller;

    if (assign(_phase, QString::fromLatin1(nameOf(c.phase())))) Q_EMIT phaseChanged();
    if (assign(_restoringSession, c.restoringSession())) Q_EMIT restoringSessionChanged();

    // The list is empty both before loading and when loading found no memberships;
    // membershipsLoaded tells the two apart.
    QVariantList memberships;
    if (c.memberships())
        for (const auto& m : *c.memberships()) memberships.append(membershipMap(*m));
    QVariantList workspaces;
    for (const auto& w : c.workspaces())
        workspaces.append(QVariantMap{{QStringLiteral("id"), q(w.id)},
                                      {QStringLiteral("name"), q(w.name)},
                                      {QStringLiteral("role"), q(w.role)},
                                      {QStringLiteral("personal"), w.personal}});
    // assign comes first in each || so it always runs. With listChanged first, a true value would
    // short-circuit and leave the later fields stale. All four share membershipsChanged, which is
    // emitted once.
    bool listChanged = assign(_membershipsLoaded, c.memberships().has_value());
    listChanged = assign(_memberships, memberships) || listChanged;
    listChanged = assign(_workspaces, workspaces) || listChanged;
    listChanged = assign(_hasWorkspaceGroups, c.hasWorkspaceGroups()) || listChanged;
    if (listChanged) Q_EMIT membershipsChanged();

    if (assign(_membershipsError, q(c.membershipsError()))) Q_EMIT membershipsErrorChanged();

    // The id and the map change together under one signal; the map is empty when there is no
    // active membership.
    const MembershipPtr active = c.activeMembership();
    bool activeChanged = assign(_activeMembershipId, active ? q(active->id) : QString());
    activeChanged = assign(_activeMembership, active ? membershipMap(*active) : QVariantMap()) || activeChanged;
    if (activeChanged) Q_EMIT activeMembershipChanged();

    if (assign(_canSwitchMembership, c.canSwitchMembership())) Q_EMIT canSwitchMembershipChanged();
    if (assign(_canConnect, c.canConnect())) Q_EMIT canConnectChanged();

    // Without a session the map is empty, so name, email and initial read as undefined in QML.
    QVariantMap user;
    if (c.session()) {
        const User& u = c.session()->user;
        const QString name = q(u.name);
        user[QStringLiteral("name")] = name;
        user[QStringLiteral("email")] = q(u.email);
        // A fixed letter when no name is known.
        user[QStringLiteral("initial")] =
            name.trimmed().isEmpty() ? QStringLiteral("V") : name.trimmed().left(1).toUpper();
    }
    if (assign(_user, user)) Q_EMIT userChanged();

    // sinceMs is 0 when no start time is known.
    const ProxyConnection& conn = c.connection();
    QVariantMap connection{
        {QStringLiteral("status"), QString::fromLatin1(nameOf(conn.status))},
        {QStringLiteral("membershipId"), q(conn.membershipId)},
        {QStringLiteral("ip"), q(conn.ip)},
        {QStringLiteral("country"), q(conn.country)},
        {QStringLiteral("error"), q(conn.error)},
        {QStringLiteral("sinceMs"), conn.since ? epochMs(*conn.since) : 0.0},
    };
    bool connectionChanged = assign(_connection, connection);
    const bool error = conn.status == ConnectionStatus::error;
    // shownStatus carries the real status only when the connection belongs to the active
    // membership or is an error. A connection of another membership reads as "disconnected" on the
    // active one's screens.
    const bool ours = active && conn.membershipId && *conn.membershipId == active->id;
    connectionChanged = assign(_shownStatus, ours || error ? QString::fromLatin1(nameOf(conn.status))
                                                           : QStringLiteral("disconnected")) ||
                        connectionChanged;
    if (connectionChanged) Q_EMIT this->connectionChanged();

    // Without an active membership the map holds only none: true.
    QVariantMap target{{QStringLiteral("none"), true}};
    if (active) {
        // none follows whether the controller returned a target at all. Title and subtitle come
        // from describeTarget, which also covers a null target.
        const TargetPtr t = c.currentTarget(*active);
        const TargetDescription d = describeTarget(t);
        target[QStringLiteral("none")] = t == nullptr;
        target[QStringLiteral("kind")] = QString::fromLatin1(nameOf(active->type()));
        target[QStringLiteral("title")] = d.title;
        target[QStringLiteral("subtitle")] = d.subtitle;
        QString code, countryName;
        bool random = false;
        // Residential targets give a translated country name and the random flag; ISP targets give
        // only the address's country code. Codes are lower-cased, so "DE" becomes "de".
        if (auto r = std::dynamic_pointer_cast<const ResidentialTarget>(t)) {
            random = r->isRandom();
            if (r->country) {
                code = q(r->country->code);
                countryName = vantrel::tr(q(r->country->name));
            }
        } else if (auto i = std::dynamic_pointer_cast<const IspTarget>(t)) {
            code = q(i->ip.country);
        }
        target[QStringLiteral("random")] = random;
        target[QStringLiteral("countryCode")] = code.toLower();
        target[QStringLiteral("countryName")] = countryName;
    }
    if (assign(_currentTarget, target)) Q_EMIT currentTargetChanged();

    // The TTL goes out as a double and the bypass rules as a string list.
    const ProxySettings& s = c.settings();
    QVariantMap settings{
        {QStringLiteral("sessionMode"), QString::fromLatin1(nameOf(s.sessionMode))},
        {QStringLiteral("ttlSeconds"), static_cast<double>(s.ttlSeconds)},
        {QStringLiteral("strict"), s.strict},
        {QStringLiteral("autoConnect"), s.autoConnect},
        {QStringLiteral("language"), q(s.language)},
        {QStringLiteral("bypassList"),
         [&] {
             QStringList rules;
             for (const auto& rule : s.bypassList) rules.append(q(rule));
             return rules;
         }()},
    };
    if (assign(_settings, settings)) Q_EMIT settingsChanged();
}

// The view goes into the coroutine frame as a QPointer so it can be checked after the await.
// membershipSelected fires only if the view and the controller still exist and the requested id is
// the active one, so a failed or overtaken selection emits nothing.
void ControllerView::selectMembership(const QString& id) {
    if (!_controller) return;
    detach(
        [](QPointer<ControllerView> self, QString id) -> QCoro::Task<void> {
            co_await self->_controller->selectMembership(id.toStdString());
            if (self && self->_controller && self->_controller->activeMembershipId() == id.toStdString())
                Q_EMIT self->membershipSelected(id);
        }(this, id),
        lcUi(), "selecting a membership");
}

// The controller is copied into the coroutine frame as a QPointer parameter rather than captured
// by reference.
void ControllerView::reloadMemberships() {
    if (!_controller) return;
    detach([](QPointer<AppController> c) -> QCoro::Task<void> { co_await c->reloadMemberships(); }(_controller), lcUi(),
           "reloading the memberships");
}

// The controller's task goes to detach with the UI log category and a short name of the operation.
// Nothing starts when the controller is gone.
void ControllerView::connect() {
    if (_controller) detach(_controller->connect(), lcUi(), "connect");
}

void ControllerView::disconnect() {
    if (_controller) detach(_controller->disconnect(), lcUi(), "disconnect");
}

void ControllerView::newIp() {
    if (_controller) detach(_controller->newIp(), lcUi(), "new IP");
}

void ControllerView::signOut() {
    if (_controller) detach(_controller->signOut(), lcUi(), "sign-out");
}

}  // namespace vantrel
