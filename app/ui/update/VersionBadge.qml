import QtQuick
import Vantrel.Theme

// A version in the monospaced style on a rounded background in the colours of a tone.
Rectangle {
    id: root
    property string text: ""
    property string tone: "neutral"

    implicitWidth: label.implicitWidth + 20
    implicitHeight: 28
    radius: 8
    color: Theme.toneFill(tone)
    border.width: 1
    border.color: Theme.toneBorder(tone)
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    VtText {
        id: label
        anchors.centerIn: parent
        text: root.text
        mono: true
        textStyle: "small"
        weight: 600
        color: Theme.toneForeground(root.tone)
        Accessible.ignored: true
    }
}
