import QtQuick
import Vantrel.Theme
import Vantrel.Components

// An inline text link in the light accent colour, with an optional trailing icon.
Pressable {
    id: root
    property string label: ""
    property string trailingIcon: ""
    property real fontSize: 13.5

    pressedScale: 0.96
    semanticLabel: label
    implicitWidth: row.implicitWidth
    implicitHeight: Math.max(row.implicitHeight, 20)

    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        spacing: 5
        Text {
            text: root.label
            color: Theme.accentLight
            font.family: Theme.sansFamily
            font.pixelSize: Math.round(root.fontSize)
            font.weight: 500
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
