/*
 * Turns the controller's state into what the tray shows: its menu entries, its icon state and its
 * tool tip line. trayStateOf copies the needed values from the AppController into a TrayState
 * once. trayMenu, trayIconState and trayToolTip then work from that copy alone, calling tr or trf
 * on each call so the texts follow the language current at that moment.
 */
#include "desktop/tray_menu.h"

#include "data/format.h"
#include "i18n/i18n.h"
#include "state/app_controller.h"

namespace vantrel::desktop {

namespace {

// Being signed out wins over any status. Any status not listed, including "disconnected" and an
// empty one, reads "Not connected".
QString statusText(const TrayState& s) {
    if (!s.signedIn) return tr(QStringLiteral("Not signed in"));
    if (s.status == QLatin1String("connected")) return tr(QStringLiteral("Connected"));
    if (s.status == QLatin1String("connecting")) return tr(QStringLiteral("Connecting…"));
    if (s.status == QLatin1String("error")) return tr(QStringLiteral("Connection failed"));
    return tr(QStringLiteral("Not connected"));
}

QString exitText(const TrayState& s) {
    QString address = s.exitIp;
    if (!s.exitCountry.isEmpty()) address += QStringLiteral(" (%1)").arg(s.exitCountry);
    return trf(QStringLiteral("Exit address {ip}"), {{QStringLiteral("ip"), address}});
}

}  // namespace

TrayState trayStateOf(const AppController& c) {
    TrayState s;
    s.signedIn = c.signedIn();
    s.canConnect = c.canConnect();
    s.restoreFailed = c.restoreFailed();
    s.status = c.connectionStatusName();
    s.exitIp = c.exitIp();
    s.exitCountry = c.exitCountry();
    // The location is only worked out for a usable active plan. The live connection's target is
    // preferred when it belongs to that plan; otherwise the controller's current target for the
    // plan is used.
    if (const MembershipPtr active = c.activeMembership(); active && active->usable()) {
        s.hasPlan = true;
        const ProxyConnection& connection = c.connection();
        const TargetPtr target =
            connection.target && connection.membershipId == active->id ? connection.target : c.currentTarget(*active);
        if (target) s.location = describeTarget(target).title;
    }
    return s;
}

// Entries are listed as id, label, enabled, visible, separator. Hidden entries stay in the list
// with visible false, so each id keeps its place.
std::vector<TrayEntry> trayMenu(const TrayState& s) {
    const bool connected = s.status == QLatin1String("connected");
    const bool live = connected || s.status == QLatin1String("connecting");
    std::vector<TrayEntry> menu;
    menu.push_back({TrayItem::status, statusText(s), false});
    menu.push_back({TrayItem::location, tr(QStringLiteral("Location")) + QStringLiteral(": ") + s.location, false,
                    s.signedIn && s.hasPlan && !s.location.isEmpty()});
    menu.push_back({TrayItem::exitAddress, exitText(s), false, connected && !s.exitIp.isEmpty()});
    menu.push_back({TrayItem::separatorConnection, {}, true, s.signedIn, true});
    // Connect shows only while signed in, neither connected nor connecting, and with no failed
    // restore. It is enabled only with a plan the controller allows connecting with. A failed
    // restore hides it and shows Disconnect, so that the disconnect can be retried.
    menu.push_back({TrayItem::connect, tr(QStringLiteral("Connect")), s.hasPlan && s.canConnect,
                    s.signedIn && !live && !s.restoreFailed});
    menu.push_back({TrayItem::disconnect, tr(QStringLiteral("Disconnect")), true, live || s.restoreFailed});
    // New IP shows whenever there is a plan, but can only be chosen while connected.
    menu.push_back({TrayItem::newIp, tr(QStringLiteral("New IP")), connected, s.signedIn && s.hasPlan});
    menu.push_back({TrayItem::separatorWindow, {}, true, true, true});
    menu.push_back({TrayItem::open, tr(QStringLiteral("Open Vantrel"))});
    menu.push_back({TrayItem::quit, tr(QStringLiteral("Quit Vantrel"))});
    return menu;
}

// Any status other than the three named ones, an empty one included, gives the "disconnected"
// icon.
QString trayIconState(const TrayState& s) {
    if (s.status == QLatin1String("connected") || s.status == QLatin1String("connecting") ||
        s.status == QLatin1String("error"))
        return s.status;
    return QStringLiteral("disconnected");
}

// The address is added in the same form as exitText uses, but only while connected and only when
// an exit IP is known.
QString trayToolTip(const TrayState& s) {
    QString text = statusText(s);
    if (s.status == QLatin1String("connected") && !s.exitIp.isEmpty())
        text += QStringLiteral(" · ") + s.exitIp +
                (s.exitCountry.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(s.exitCountry));
    return text;
}

}  // namespace vantrel::desktop
