import QtQuick
import QtQuick.Controls.Basic
import Vantrel.Theme
import Vantrel.Components

// A square icon-only button with a tooltip that is also its accessible name. Its `icon` is an
// icon name, so it wraps a Pressable instead of being one (the template's `icon` is taken).
FocusScope {
    id: root
    property string icon: ""
    property string tooltip: ""
    property real boxSize: 36
    property real iconSize: 18
    property color color: Theme.textMuted
    readonly property alias hovered: button.hovered
    readonly property alias pressed: button.pressed
    signal clicked()

    implicitWidth: boxSize
    implicitHeight: boxSize
    opacity: enabled ? 1 : 0.45
    activeFocusOnTab: false

    Pressable {
        id: button
        objectName: "button"
        anchors.fill: parent
        focus: true
        text: root.tooltip
        pressedScale: 0.9
        hoverColor: Theme.hover
        radius: 10
        onClicked: root.clicked()

        VtIcon {
            anchors.centerIn: parent
            icon: root.icon
            size: root.iconSize
            color: root.color
        }

        ToolTip.visible: hovered && root.tooltip !== ""
        ToolTip.text: root.tooltip
        ToolTip.delay: Theme.tooltipDelay
    }
}
