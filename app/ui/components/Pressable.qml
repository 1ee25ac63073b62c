import QtQuick
import Vantrel.Theme
import Vantrel.Components

// Touch and pointer behaviour shared by every tappable component. Enabled only with an
// action; children go into the scaled body.
Item {
    id: root
    default property alias content: body.data
    property var action: null
    property real pressedScale: 0.97
    property color hoverColor: "transparent"
    property real radius: 0
    property string semanticLabel: ""

    readonly property bool active: typeof action === "function"
    readonly property bool hovered: active && mouse.containsMouse
    readonly property bool pressed: active && mouse.pressed

    function tap() {
        if (!active)
            return
        // Desktop has no selection-click haptic: nothing to request.
        action()
    }

    implicitWidth: body.children.length > 0 ? body.children[0].implicitWidth : 0
    implicitHeight: body.children.length > 0 ? body.children[0].implicitHeight : 0
    activeFocusOnTab: active

    Accessible.role: active ? Accessible.Button : Accessible.NoRole
    Accessible.name: semanticLabel
    Accessible.focusable: active
    Accessible.onPressAction: tap()
    Keys.onSpacePressed: tap()
    Keys.onReturnPressed: tap()
    Keys.onEnterPressed: tap()

    Rectangle {
        id: hoverFill
        anchors.fill: parent
        radius: root.radius
        color: root.hoverColor
        opacity: root.hovered ? 1 : 0
        visible: root.hoverColor.a > 0
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }

    Item {
        id: body
        anchors.fill: parent
        scale: root.pressed ? root.pressedScale : 1.0
        Behavior on scale {
            NumberAnimation {
                duration: root.pressed ? 90 : 220
                easing.type: root.pressed ? Easing.OutQuad : Easing.OutBack
                easing.overshoot: 1.4
            }
        }
    }

    Rectangle {
        // Keyboard focus ring.
        anchors.fill: parent
        anchors.margins: -3
        radius: root.radius + 3
        color: "transparent"
        border.width: 2
        border.color: Theme.accentLight
        opacity: root.activeFocus ? 0.8 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: root.active
        hoverEnabled: true
        cursorShape: root.active ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.tap()
    }
}
