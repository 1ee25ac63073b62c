import QtQuick
import Vantrel.Theme
import Vantrel.Components

// One line saying that a list has nothing to show: centred and muted.
Item {
    id: root
    property string text: ""

    implicitHeight: label.implicitHeight + 32
    implicitWidth: label.implicitWidth

    VtText {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, root.width)
        textStyle: "bodyMuted"
        text: root.text
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
    }
}
