import QtQuick
import QtQuick.Templates as T
import Vantrel.Theme
import Vantrel.Components

// Touch, pointer and keyboard behaviour shared by every tappable component. Qt's button
// template brings focus, Space activation and the Button role named by `text`; it is tappable
// exactly while enabled. Children go into the scaled body.
T.AbstractButton {
    id: root
    default property alias content: body.data
    property real pressedScale: 0.97
    property color hoverColor: "transparent"
    property real radius: 0

    implicitWidth: body.children.length > 0 ? body.children[0].implicitWidth : 0
    implicitHeight: body.children.length > 0 ? body.children[0].implicitHeight : 0
    padding: 0
    spacing: 0
    hoverEnabled: true
    // Reachable with Tab; a click does not take focus away from a text field.
    focusPolicy: Qt.TabFocus

    // The template announces itself as a push button whatever Accessible.role says (Qt 6.4):
    // controls with another role derive from the matching template instead.
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.focusable: enabled
    // Hidden controls (a back button that is not shown) stay out of the tree.
    Accessible.ignored: !visible
    // Desktop has no selection-click haptic: nothing to request before `clicked`.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        radius: root.radius
        color: root.hoverColor
        opacity: root.hovered ? 1 : 0
        visible: root.hoverColor.a > 0
        Behavior on opacity { NumberAnimation { duration: Theme.hoverDuration } }
    }

    contentItem: Item {
        id: body
        scale: root.pressed ? root.pressedScale : 1.0
        Behavior on scale {
            NumberAnimation {
                duration: root.pressed ? Theme.pressInDuration : Theme.pressOutDuration
                easing.type: root.pressed ? Easing.OutQuad : Easing.OutBack
                easing.overshoot: 1.4
            }
        }
    }

    HoverHandler {
        enabled: root.enabled
        cursorShape: Qt.PointingHandCursor
    }

    Rectangle {
        // Keyboard focus ring, only for focus that came from the keyboard.
        anchors.fill: parent
        anchors.margins: -3
        z: 10
        radius: root.radius + 3
        color: "transparent"
        border.width: 2
        border.color: Theme.accentLight
        opacity: root.visualFocus ? 0.8 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: Theme.hoverDuration } }
    }
}
