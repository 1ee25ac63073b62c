import QtQuick
import QtTest
import Vantrel.Components

Item {
    id: root
    width: 400
    height: 100

    VtFlag { id: none; width: 40 }
    VtFlag { id: missing; x: 50; width: 40; code: "zz" }
    VtFlag { id: present; x: 100; width: 40; code: "de" }
    VtFlag { id: outside; x: 150; width: 40; code: "../brand/vantrel-glyph" }

    TestCase {
        name: "Flag"
        when: windowShown

        function test_states() {
            compare(none.shows, "globe")
            compare(none.height, 28)
            tryCompare(missing, "shows", "box")
            tryCompare(present, "shows", "image")
            // A code never reaches outside the flags folder.
            compare(outside.loadable, false)
            compare(outside.shows, "box")
        }
    }
}
