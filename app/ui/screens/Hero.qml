import QtQuick
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components

// The top of the dashboard: the power button, the headline, the subline and, while
// connected, the DNS and system-proxy pills.
Item {
    id: root
    // The shown status: "disconnected", "connecting", "connected" or "error".
    property string status: "disconnected"
    // Exit address and connection start (ms since the epoch, 0 when unknown); connected only.
    property string address: ""
    property double sinceMs: 0
    property string errorMessage: ""
    property bool noTarget: false
    property string countryCode: ""
    property bool newIpAvailable: false
    property real size: 120
    // The Atmosphere right under the hero, if any.
    property Item atmosphere: null

    signal powerClicked()
    signal newIpClicked()

    readonly property bool connected: status === "connected"
    readonly property string headline: {
        I18n.code
        switch (status) {
        case "connecting": return I18n.tr("Connecting…")
        case "connected": return I18n.tr("Connected")
        case "error": return I18n.tr("Connection failed")
        default: return I18n.tr("Not connected")
        }
    }
    // What the subline shows; its key changes whenever its content does.
    readonly property var subline: {
        I18n.code
        if (connected && address !== "")
            return { kind: "address", address: address, code: countryCode, sinceMs: sinceMs, newIp: newIpAvailable }
        if (status === "connecting")
            return { kind: "text", text: I18n.tr("Securing your route through Vantrel") }
        if (status === "error")
            return { kind: "error", text: errorMessage }
        return { kind: "text", text: noTarget ? I18n.tr("Pick an IP to get started")
                                              : I18n.tr("Tap to route this device through Vantrel") }
    }

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: root.width

        Item { width: 1; height: 0.05 * root.size }

        PowerButton {
            anchors.horizontalCenter: parent.horizontalCenter
            size: root.size
            atmosphere: root.atmosphere
            status: root.status
            onClicked: root.powerClicked()
        }

        Item { width: 1; height: 0.12 * root.size }

        VtSwitcher {
            id: headlineSwitch
            width: parent.width
            height: implicitHeight
            fillWidth: true
            duration: Theme.changeDuration
            key: root.headline + "|" + root.status
            sourceComponent: VtText {
                textStyle: "title"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                // Assigned once: the leaving headline keeps its own text and colour.
                Component.onCompleted: {
                    text = root.headline
                    color = root.connected ? Theme.success : Theme.textPrimary
                }
            }
        }

        Item { width: 1; height: 6 }

        VtSwitcher {
            id: sublineSwitch
            width: parent.width
            height: Math.max(30, implicitHeight)
            fillWidth: true
            duration: Theme.changeDuration
            key: JSON.stringify(root.subline)
            sourceComponent: Item {
                id: slot
                // A snapshot of the subline at creation, so that the leaving one stays as it was.
                property var line: ({})
                Component.onCompleted: line = root.subline
                implicitHeight: Math.max(30, line.kind === "address" ? addressRow.height : message.implicitHeight)

                VtText {
                    id: message
                    visible: slot.line.kind !== "address"
                    width: parent.width
                    anchors.verticalCenter: parent.verticalCenter
                    text: slot.line.text || ""
                    textStyle: "bodyMuted"
                    color: slot.line.kind === "error" ? Theme.danger : Theme.textMuted
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    maximumLineCount: 4
                    elide: Text.ElideRight
                }

                Row {
                    id: addressRow
                    visible: slot.line.kind === "address"
                    anchors.centerIn: parent
                    spacing: 8
                    readonly property real others: flag.width + (uptimeLoader.active ? uptimeLoader.width + spacing : 0)
                        + (newIp.visible ? newIp.width + spacing : 0) + spacing

                    VtFlag {
                        id: flag
                        code: slot.line.code || ""
                        width: 20
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    VtText {
                        id: addressText
                        text: slot.line.address || ""
                        textStyle: "body"
                        mono: true
                        color: Theme.textSecondary
                        width: Math.min(implicitWidth, slot.width - addressRow.others)
                        elide: Text.ElideMiddle
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Loader {
                        id: uptimeLoader
                        active: (slot.line.sinceMs || 0) > 0
                        visible: active
                        anchors.verticalCenter: parent.verticalCenter
                        sourceComponent: Uptime { sinceMs: slot.line.sinceMs }
                    }
                    VtIconButton {
                        id: newIp
                        visible: slot.line.newIp === true
                        icon: "refresh"
                        tooltip: { I18n.code; return I18n.tr("New IP") }
                        boxSize: 28
                        iconSize: 15
                        anchors.verticalCenter: parent.verticalCenter
                        onClicked: root.newIpClicked()
                    }
                }
            }
        }

        // The pills take their room gradually as they fade in.
        Item {
            id: pills
            width: parent.width
            height: root.connected ? pillRow.height + 12 : 0
            opacity: root.connected ? 1 : 0
            visible: height > 0.5
            clip: true
            Behavior on height { NumberAnimation { duration: 350; easing.type: Easing.OutCubic } }
            Behavior on opacity { NumberAnimation { duration: 350 } }

            Row {
                id: pillRow
                y: 12
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 8
                VtPill {
                    text: { I18n.code; return I18n.tr("DNS via Vantrel") }
                    tone: "success"
                    icon: "shieldCheck"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                VtPill {
                    text: { I18n.code; return I18n.tr("System proxy") }
                    tone: "neutral"
                    icon: "lock"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }
}
