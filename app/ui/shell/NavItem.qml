import QtQuick
import Vantrel.Theme
import Vantrel.Components

// One sidebar entry: icon and label; the selected one is tinted with the accent colour.
NavTab {
    id: root
    property string iconName: ""
    readonly property real radius: 12

    implicitHeight: 44

    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: Theme.hover
        opacity: root.hovered && !root.selected ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 220 } }
    }

    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: Theme.toneFill("info")
        opacity: root.selected ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 220 } }
    }
    Row {
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        VtIcon {
            icon: root.iconName
            size: 18
            color: root.selected ? Theme.accentLight : Theme.textMuted
            anchors.verticalCenter: parent.verticalCenter
            Behavior on color { ColorAnimation { duration: 220 } }
        }
        VtText {
            text: root.text
            textStyle: "body"
            color: root.selected ? Theme.textPrimary : Theme.textMuted
            anchors.verticalCenter: parent.verticalCenter
            Behavior on color { ColorAnimation { duration: 220 } }
        }
    }
}
