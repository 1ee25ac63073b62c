import QtQuick
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components

// The dense pill for a membership's status ("active", "expiring", "expired", "suspended").
VtPill {
    id: root
    property string status: "active"
    dense: true
    tone: status === "active" ? "success" : status === "expiring" ? "warning" : "danger"
    text: {
        I18n.code  // re-translate on a language change
        return status === "active" ? I18n.tr("Active")
        : status === "expiring" ? I18n.tr("Expiring soon")
        : status === "expired" ? I18n.tr("Expired")
        : status === "suspended" ? I18n.tr("Suspended") : ""
    }
}
