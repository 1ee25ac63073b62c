import QtQuick
import Vantrel.Theme
import Vantrel.Components

// An inline text link in the light accent colour, with an optional trailing icon.
Pressable {
    id: root
    property string trailingIcon: ""
    property real fontSize: 13.5

    pressedScale: 0.96
    implicitWidth: row.implicitWidth
    implicitHeight: Math.max(row.implicitHeight, 20)

    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        spacing: 5
        VtText {
            text: root.text
            color: Theme.accentLight
            size: root.fontSize
            weight: 500
            letterSpacing: 0
            Accessible.ignored: true
            anchors.verticalCenter: parent.verticalCenter
        }
        VtIcon {
            visible: root.trailingIcon !== ""
            icon: root.trailingIcon
            size: Math.round(root.fontSize)
            color: Theme.accentLight
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
