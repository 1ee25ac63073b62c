import QtQuick
import Vantrel.Theme
import Vantrel.Components

// A small fully rounded status or category label in a tone.
Rectangle {
    id: root
    property string text: ""
    property string tone: "neutral"
    property string icon: ""
    property bool dense: false

    readonly property color foreground: Theme.toneForeground(tone)
    implicitHeight: dense ? 20 : 24
    implicitWidth: row.implicitWidth + (dense ? 14 : 18)
    radius: height / 2
    color: Theme.toneFill(tone)
    border.width: 1
    border.color: Theme.toneBorder(tone)
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        VtIcon {
            visible: root.icon !== ""
            icon: root.icon
            size: root.dense ? 11 : 13
            strokeWidth: 2
            color: root.foreground
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: root.text
            color: root.foreground
            font.family: Theme.sansFamily
            font.pixelSize: root.dense ? 11 : 12
            font.weight: 600
            font.letterSpacing: 0
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
