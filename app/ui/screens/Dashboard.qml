import QtQuick
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.App
import Vantrel.Links
import Vantrel.Components
import Vantrel.Screens

// The connect dashboard of the active membership: hero, location, the Non-Geo note, stats,
// the team note and the renewal line. Empty when there is no active membership.
Column {
    id: root
    property real heroSize: 120
    // The location picker is docked beside the dashboard: the card's tap has nowhere to go.
    property bool locationDocked: false
    // The Atmosphere the dashboard lies on directly, if any (the power button copies it).
    property Item atmosphere: null
    signal openLocation()
    signal openSettings()

    readonly property var view: AppScope.view
    readonly property var membership: view ? view.activeMembership : ({})
    readonly property bool hasMembership: membership.id !== undefined && membership.id !== ""
    readonly property var target: view ? view.currentTarget : ({})
    readonly property var connection: view ? view.connection : ({})
    readonly property string status: view ? view.shownStatus : "disconnected"
    readonly property bool connected: status === "connected"
    readonly property bool residential: membership.type === "residential"

    // The power button's tap.
    function toggle() {
        if (status === "connected" || status === "connecting")
            view.disconnect()
        else if (target.none === true)
            requestLocation()
        else
            view.connect()
    }
    function requestLocation() {
        if (!locationDocked)
            openLocation()
    }

    spacing: 12
    visible: hasMembership

    FadeSlideIn {
        width: parent.width
        delay: 0
        Hero {
            width: parent.width
            size: root.heroSize
            atmosphere: root.atmosphere
            status: root.status
            address: root.connected ? (root.connection.ip || "") : ""
            sinceMs: root.connected ? (root.connection.sinceMs || 0) : 0
            errorMessage: root.connection.status === "error" ? (root.connection.error || "") : ""
            noTarget: root.target.none === true
            countryCode: {
                const code = root.connected && root.connection.country ? root.connection.country
                                                                        : (root.target.countryCode || "")
                return code.toLowerCase()
            }
            newIpAvailable: root.residential && root.connected
            onPowerClicked: root.toggle()
            onNewIpClicked: root.view.newIp()
        }
    }

    FadeSlideIn {
        width: parent.width
        delay: 80
        LocationCard {
            width: parent.width
            membership: root.membership
            target: root.target
            onClicked: root.requestLocation()
        }
    }

    FadeSlideIn {
        width: parent.width
        delay: 120
        visible: root.residential && root.membership.pool === "nonGeo"
        Rectangle {
            width: parent.width
            implicitHeight: noteText.implicitHeight + 20
            radius: 12
            color: Theme.toneFill("neutral")
            border.width: 1
            border.color: Theme.hairline
            VtIcon {
                id: lockIcon
                x: 14
                y: 12
                icon: "lock"
                size: 15
                color: Theme.textMuted
            }
            VtText {
                id: noteText
                x: lockIcon.x + lockIcon.width + 10
                y: 10
                width: parent.width - x - 14
                text: { I18n.code; return I18n.tr("Non-Geo plans use random IPs worldwide. Upgrade to Country Geo or Full Geo to pick a location.") }
                textStyle: "small"
                wrapMode: Text.Wrap
            }
        }
    }

    FadeSlideIn {
        width: parent.width
        delay: 140
        StatsCard {
            width: parent.width
            membership: root.membership
            settings: root.view ? root.view.settings : ({})
            onOpenSettings: root.openSettings()
        }
    }

    FadeSlideIn {
        width: parent.width
        delay: 200
        Column {
            width: parent.width
            spacing: 10
            topPadding: 2
            VtText {
                visible: root.membership.team === true
                width: parent.width
                text: { I18n.code; return I18n.trf("Traffic uses {team}’s plan and wallet.", { team: root.membership.workspaceName || "" }) }
                textStyle: "small"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            RenewalLine {
                id: renewal
                width: parent.width
                membership: root.membership
                linkShown: Links.showPurchaseLinks
                onOpenClicked: Links.openExternal(renewal, root.membership.dashboardUrl)
            }
        }
    }
}
