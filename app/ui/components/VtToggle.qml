import QtQuick
import Vantrel.Theme
import Vantrel.Components

// An on/off switch that keeps no state: a tap emits `toggled` with the negated value and the
// owner decides. Shown to assistive technology as a check box named by `text`. It wraps a
// Pressable because the template's own `toggled()` signal takes no value.
FocusScope {
    id: root
    property bool checked: false
    property string text: ""
    readonly property alias hovered: button.hovered
    readonly property alias pressed: button.pressed
    signal toggled(bool checked)

    implicitWidth: 44
    implicitHeight: 26
    opacity: enabled ? 1 : 0.5
    activeFocusOnTab: false

    Pressable {
        id: button
        objectName: "button"
        anchors.fill: parent
        focus: true
        text: root.text
        pressedScale: 0.92
        radius: height / 2
        Accessible.role: Accessible.CheckBox
        Accessible.checkable: true
        Accessible.checked: root.checked
        onClicked: root.toggled(!root.checked)

        Rectangle {
            id: track
            anchors.fill: parent
            radius: height / 2
            color: root.checked ? Theme.accent : Theme.trackOff
            border.width: 1
            border.color: root.checked ? "transparent" : Theme.hairline
            Behavior on color { ColorAnimation { duration: Theme.toggleDuration } }
        }
        Rectangle {
            id: knob
            width: button.height - 6
            height: width
            radius: width / 2
            y: 3
            x: root.checked ? button.width - width - 3 : 3
            color: root.checked ? "white" : Theme.textSecondary
            Behavior on x { NumberAnimation { duration: Theme.knobDuration; easing.type: Easing.OutBack; easing.overshoot: 1.2 } }
            Behavior on color { ColorAnimation { duration: Theme.toggleDuration } }
        }
    }
}
