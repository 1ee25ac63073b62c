import QtQuick
import QtTest
import Vantrel.Components

Item {
    id: root
    width: 600
    height: 400
    property int taps: 0
    property var reported: []

    VtButton { id: withAction; y: 0; label: "Go"; action: function() { root.taps++ } }
    VtButton { id: idle; y: 60; label: "Idle" }
    VtButton { id: idleSuccess; y: 120; label: "Verified"; variant: "success" }
    VtToggle { id: toggle; y: 180; value: true; changeAction: function(v) { root.reported.push(v) } }
    VtToggle { id: idleToggle; y: 220; value: false }

    TestCase {
        name: "Buttons"
        when: windowShown

        function init() { root.taps = 0; root.reported = [] }

        function test_actionAndOpacity_data() {
            return [
                { tag: "with action", button: withAction, opacity: 1, taps: 1 },
                { tag: "no action", button: idle, opacity: 0.5, taps: 0 },
                { tag: "success without action", button: idleSuccess, opacity: 1, taps: 0 },
            ]
        }
        function test_actionAndOpacity(data) {
            compare(data.button.opacity, data.opacity)
            mouseClick(data.button)
            compare(root.taps, data.taps)
            compare(data.button.active, data.taps > 0)
        }

        function test_toggleReportsNegatedValueAndKeepsNoState() {
            mouseClick(toggle)
            compare(root.reported, [false])
            compare(toggle.value, true)
            mouseClick(idleToggle)
            compare(root.reported, [false])
        }

        function test_keyboardActivates() {
            withAction.forceActiveFocus()
            keyClick(Qt.Key_Space)
            compare(root.taps, 1)
        }
    }
}
