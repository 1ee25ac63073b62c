import QtQuick
import QtQuick.Controls.Basic
import Vantrel.Theme
import Vantrel.Components

// A square icon-only button with a tooltip that is also its accessible name.
Pressable {
    id: root
    property string icon: ""
    property string tooltip: ""
    property real boxSize: 36
    property real iconSize: 18
    property color color: Theme.textMuted

    pressedScale: 0.9
    hoverColor: Theme.hover
    radius: 10
    semanticLabel: tooltip
    opacity: active ? 1 : 0.45
    implicitWidth: boxSize
    implicitHeight: boxSize

    VtIcon {
        anchors.centerIn: parent
        icon: root.icon
        size: root.iconSize
        color: root.color
    }

    ToolTip.visible: hovered && tooltip !== ""
    ToolTip.text: tooltip
    ToolTip.delay: Theme.tooltipDelay
}
