import QtQuick
import Vantrel.Theme
import Vantrel.Components

// A text button of the update panels: the label in the light accent colour on a hover
// highlight, named by its label for assistive technology.
Pressable {
    id: root
    pressedScale: 0.96
    hoverColor: Theme.hover
    radius: 10
    opacity: enabled ? 1 : 0.45
    implicitWidth: label.implicitWidth + 28
    implicitHeight: 40

    VtText {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, root.width - 16)
        text: root.text
        color: Theme.accentLight
        size: 14
        weight: 600
        letterSpacing: -0.1
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        Accessible.ignored: true
    }
}
