import QtQuick
import Vantrel.Theme
import Vantrel.Components

// One sidebar entry: icon and label; the selected one is tinted with the accent colour.
Pressable {
    id: root
    property string iconName: ""
    property bool selected: false

    implicitHeight: 44
    radius: 12
    pressedScale: 0.98
    hoverColor: selected ? "transparent" : Theme.hover
    checkable: false
    Accessible.checkable: true
    Accessible.checked: selected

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
