import QtQuick
import QtTest
import Vantrel.Components

Item {
    id: root
    width: 600
    height: 400
    property int taps: 0
    property var reported: []

    VtButton { id: enabledButton; y: 0; text: "Go"; onClicked: root.taps++ }
    VtButton { id: disabledButton; y: 60; text: "Idle"; enabled: false; onClicked: root.taps++ }
    VtButton { id: disabledSuccess; y: 120; text: "Verified"; variant: "success"; enabled: false; onClicked: root.taps++ }
    VtToggle { id: toggle; y: 180; text: "Launch at login"; checked: true; onToggled: checked => root.reported.push(checked) }
    VtToggle { id: disabledToggle; y: 220; checked: false; enabled: false; onToggled: checked => root.reported.push(checked) }
    VtIconButton { id: iconButton; y: 260; icon: "x"; tooltip: "Close"; onClicked: root.taps++ }
    Component { id: button; VtButton { y: 320 } }

    TestCase {
        name: "Buttons"
        when: windowShown

        function init() { root.taps = 0; root.reported = [] }

        function test_tapsAndOpacity_data() {
            return [
                { tag: "enabled", button: enabledButton, opacity: 1, taps: 1 },
                { tag: "disabled", button: disabledButton, opacity: 0.5, taps: 0 },
                { tag: "disabled success", button: disabledSuccess, opacity: 1, taps: 0 },
                { tag: "icon button", button: iconButton, opacity: 1, taps: 1 },
            ]
        }
        function test_tapsAndOpacity(data) {
            compare(data.button.opacity, data.opacity)
            mouseClick(data.button)
            compare(root.taps, data.taps)
        }

        function test_sizeFollowsTheLabelWithAnAnimation() {
            const wide = createTemporaryObject(button, root, { text: "Disconnect from Berlin" }).width
            const b = createTemporaryObject(button, root, { text: "Go" })
            const label = findChild(b, "label")
            b.text = "Disconnect from Berlin"
            verify(b.width < wide)
            // On its way the label is not cut short with an ellipsis.
            verify(!label.truncated)
            tryCompare(b, "width", wide)
            verify(!label.truncated)
            b.large = true
            verify(b.height < 52)
            tryCompare(b, "height", 52)
        }

        function test_toggleReportsNegatedValueAndKeepsNoState() {
            mouseClick(toggle)
            compare(root.reported, [false])
            compare(toggle.checked, true)
            mouseClick(disabledToggle)
            compare(root.reported, [false])
        }

        function test_keyboardActivates_data() {
            return [
                { tag: "space", key: Qt.Key_Space },
                { tag: "return", key: Qt.Key_Return },
                { tag: "enter", key: Qt.Key_Enter },
            ]
        }
        function test_keyboardActivates(data) {
            enabledButton.forceActiveFocus()
            keyClick(data.key)
            compare(root.taps, 1)
            toggle.forceActiveFocus()
            keyClick(data.key)
            compare(root.reported, [false])
        }

        function test_tabReachesOnlyEnabledControls() {
            enabledButton.forceActiveFocus()
            keyClick(Qt.Key_Tab)
            // The disabled button, success button and toggle are skipped.
            verify(toggle.activeFocus)
            keyClick(Qt.Key_Tab)
            verify(iconButton.activeFocus)
        }

        function test_accessibleNames_data() {
            return [
                { tag: "button", node: enabledButton, name: "Go" },
                { tag: "icon button", node: findChild(iconButton, "button"), name: "Close" },
                { tag: "toggle", node: findChild(toggle, "button"), name: "Launch at login" },
            ]
        }
        function test_accessibleNames(data) {
            compare(data.node.Accessible.name, data.name)
        }

        function test_toggleCheckStateFollowsTheOwnerOnly() {
            // What assistive technology reads as checked is the owner's value, tap or not.
            const box = findChild(toggle, "button")
            verify(box.checked)
            mouseClick(toggle)
            verify(box.checked)
            toggle.checked = false
            verify(!box.checked)
            mouseClick(toggle)
            verify(!box.checked)
            compare(root.reported, [false, true])
            toggle.checked = true
        }
    }
}
