import QtQuick
import QtQuick.Templates as T
import Vantrel.Theme
import Vantrel.Components

// An on/off switch that keeps no state: a tap emits `toggled` with the negated value and the
// owner decides. Qt's check box template makes it a check box named by `text` whose checked
// state assistive technology reads (a Pressable would always be announced as a push button).
// It wraps the template because the template's own `toggled()` signal takes no value.
FocusScope {
    id: root
    property bool checked: false
    property string text: ""
    readonly property alias hovered: box.hovered
    readonly property alias pressed: box.pressed
    signal toggled(bool checked)

    implicitWidth: 44
    implicitHeight: 26
    opacity: enabled ? 1 : 0.5
    activeFocusOnTab: false

    T.CheckBox {
        id: box
        objectName: "button"
        anchors.fill: parent
        focus: true
        focusPolicy: Qt.TabFocus
        hoverEnabled: true
        padding: 0
        spacing: 0
        text: root.text
        checked: root.checked
        // A tap leaves the state as it is; the owner sets `checked`.
        nextCheckState: function() { return root.checked ? Qt.Checked : Qt.Unchecked }
        Accessible.name: text
        Accessible.ignored: !visible
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        onClicked: root.toggled(!root.checked)

        indicator: null
        contentItem: Item {
            scale: box.pressed ? 0.92 : 1.0
            Behavior on scale {
                NumberAnimation {
                    duration: box.pressed ? Theme.pressInDuration : Theme.pressOutDuration
                    easing.type: box.pressed ? Easing.OutQuad : Easing.OutBack
                    easing.overshoot: 1.4
                }
            }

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
                width: parent.height - 6
                height: width
                radius: width / 2
                y: 3
                x: root.checked ? parent.width - width - 3 : 3
                color: root.checked ? "white" : Theme.textSecondary
                Behavior on x { NumberAnimation { duration: Theme.knobDuration; easing.type: Easing.OutBack; easing.overshoot: 1.2 } }
                Behavior on color { ColorAnimation { duration: Theme.toggleDuration } }
            }
        }

        HoverHandler {
            enabled: box.enabled
            cursorShape: Qt.PointingHandCursor
        }

        Rectangle {
            // Keyboard focus ring.
            anchors.fill: parent
            anchors.margins: -3
            z: 10
            radius: height / 2
            color: "transparent"
            border.width: 2
            border.color: Theme.accentLight
            opacity: box.visualFocus ? 0.8 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: Theme.hoverDuration } }
        }
    }
}
