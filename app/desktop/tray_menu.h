#pragma once
// What the tray icon shows: its state and its menu, worked out from the controller alone so
// that the D-Bus side only exports it.
#include <QString>

#include <vector>

namespace vantrel {
class AppController;
}

namespace vantrel::desktop {

/// The controller's state as far as the tray shows it.
struct TrayState {
    bool signedIn = false;
    bool hasPlan = false;        ///< an active, usable plan
    bool canConnect = false;     ///< the controller allows connecting (no update or restore pending)
    bool restoreFailed = false;  ///< a disconnect must be retried
    QString status;              ///< "disconnected", "connecting", "connected", "error"
    QString location;            ///< the current target's title
    QString exitIp;
    QString exitCountry;
};

TrayState trayStateOf(const AppController& controller);

/// The menu's items; their ids are fixed so that an open menu keeps meaning the same thing.
enum class TrayItem : int {
    status = 1,
    location,
    exitAddress,
    separatorConnection,
    connect,
    disconnect,
    newIp,
    separatorWindow,
    open,
    quit,
};

struct TrayEntry {
    TrayItem id;
    QString label;  ///< empty for a separator
    bool enabled = true;
    bool visible = true;
    bool separator = false;
};

/// Every item in menu order, hidden ones included.
std::vector<TrayEntry> trayMenu(const TrayState& state);
/// The icon's state: "connected", "connecting", "error" or "disconnected".
QString trayIconState(const TrayState& state);
/// The tool tip's line ("Connected · 203.0.113.7 (DE)").
QString trayToolTip(const TrayState& state);

}  // namespace vantrel::desktop
