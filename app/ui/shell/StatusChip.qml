import QtQuick
import QtQuick.Controls.Basic
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.App
import Vantrel.Components

// The connection status as a coloured dot; the full form adds the status text and the exit
// address, the compact form shows the text as the dot's tooltip.
Item {
    id: root
    property bool compact: false

    readonly property var connection: AppScope.view ? AppScope.view.connection : ({})
    readonly property string status: connection.status || "disconnected"
    readonly property color dotColor: status === "error" ? Theme.danger
                                    : status === "connected" ? Theme.success
                                    : status === "connecting" ? Theme.accent : Theme.textFaint
    readonly property string label: status === "error" ? I18n.tr("Failed")
                                  : status === "connected" ? I18n.tr("Connected")
                                  : status === "connecting" ? I18n.tr("Connecting…") : I18n.tr("Not connected")
    readonly property string address: status === "connected" ? (connection.ip || "") : ""

    implicitWidth: compact ? 28 : 220
    implicitHeight: compact ? 28 : 40
    Accessible.role: Accessible.StaticText
    Accessible.name: address !== "" ? label + " " + address : label

    Rectangle {
        anchors.fill: parent
        visible: !root.compact
        radius: 12
        color: root.status === "connected" ? Theme.toneFill("success") : Theme.cardSurface
        border.width: 1
        border.color: Theme.hairline
        Behavior on color { ColorAnimation { duration: 250 } }
    }

    Rectangle {
        id: ring
        width: 16
        height: 16
        radius: 8
        x: root.compact ? (root.width - width) / 2 : 12
        anchors.verticalCenter: parent.verticalCenter
        color: Qt.rgba(root.dotColor.r, root.dotColor.g, root.dotColor.b, 0.18)
        Behavior on color { ColorAnimation { duration: 250 } }
        Rectangle {
            anchors.centerIn: parent
            width: 8
            height: 8
            radius: 4
            color: root.dotColor
            Behavior on color { ColorAnimation { duration: 250 } }
        }
        MouseArea {
            id: hover
            anchors.fill: parent
            anchors.margins: -6
            hoverEnabled: root.compact
        }
        ToolTip.visible: root.compact && hover.containsMouse
        ToolTip.text: root.label
        ToolTip.delay: Theme.tooltipDelay
    }

    Column {
        visible: !root.compact
        anchors.left: ring.right
        anchors.leftMargin: 10
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        VtText {
            width: parent.width
            text: root.label
            textStyle: "small"
            color: Theme.textPrimary
            elide: Text.ElideRight
        }
        VtText {
            width: parent.width
            visible: root.address !== ""
            text: root.address
            textStyle: "micro"
            mono: true
            elide: Text.ElideRight
        }
    }
}
