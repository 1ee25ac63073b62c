import QtQuick
import Vantrel.Theme
import Vantrel.Components

// A small capsule caption above a title: accent dot and upper-cased text.
Rectangle {
    id: root
    property string text: ""

    implicitHeight: 24
    implicitWidth: row.implicitWidth + 20
    radius: height / 2
    color: Theme.toneFill("info")
    border.width: 1
    border.color: Theme.toneBorder("info")
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 7
        Rectangle {
            width: 6
            height: 6
            radius: 3
            color: Theme.accent
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: root.text.toUpperCase()
            color: Theme.accentLight
            font.family: Theme.sansFamily
            font.pixelSize: 11
            font.weight: 600
            font.letterSpacing: 1.2
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
