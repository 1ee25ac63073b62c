import QtQuick
import Vantrel.Theme
import Vantrel.Components

// An on/off switch that keeps no state: a tap reports the negated value.
Pressable {
    id: root
    property bool value: false
    property var changeAction: null

    action: typeof changeAction === "function" ? function() { root.changeAction(!root.value) } : null
    pressedScale: 0.92
    radius: height / 2
    implicitWidth: 44
    implicitHeight: 26
    opacity: active ? 1 : 0.5
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: value

    Rectangle {
        id: track
        anchors.fill: parent
        radius: height / 2
        color: root.value ? Theme.accent : Qt.rgba(1, 1, 1, 0.10)
        border.width: 1
        border.color: root.value ? "transparent" : Theme.hairline
        Behavior on color { ColorAnimation { duration: 220 } }
    }
    Rectangle {
        id: knob
        width: root.height - 6
        height: width
        radius: width / 2
        y: 3
        x: root.value ? root.width - width - 3 : 3
        color: root.value ? "white" : Theme.textSecondary
        Behavior on x { NumberAnimation { duration: 260; easing.type: Easing.OutBack; easing.overshoot: 1.2 } }
        Behavior on color { ColorAnimation { duration: 220 } }
    }
}
