import QtQuick
import QtTest
import Vantrel.Components

Item {
    id: root
    width: 600
    height: 200
    property var reported: []

    VtSegmented {
        id: seg
        width: 300
        segments: [{ value: "sticky", label: "Sticky", icon: "clock" }, { value: "rotating", label: "Rotating" },
                   { value: "off", label: "Off" }]
        value: "nothing-like-it"
        onActivated: value => root.reported.push(value)
    }

    TestCase {
        name: "Segmented"
        when: windowShown

        function segment(i) { return findChild(seg, "segment" + i) }
        function init() {
            seg.value = "nothing-like-it"
            root.reported = []
        }

        function test_unknownValueSelectsFirstAndTapReportsEvenWhenSelected() {
            compare(seg.selectedIndex, 0)
            const thumb = findChild(seg, "thumb")
            tryCompare(thumb, "x", 3)
            mouseClick(segment(0))
            compare(root.reported, ["sticky"])
            mouseClick(segment(2))
            compare(root.reported, ["sticky", "off"])
            compare(seg.selectedIndex, 0)  // the owner decides
            seg.value = "rotating"
            compare(seg.selectedIndex, 1)
            tryCompare(thumb, "x", 3 + seg.segmentWidth)
            mouseClick(segment(1))
            compare(root.reported, ["sticky", "off", "rotating"])
        }

        function test_checkedStateIsTheOwnersChoice() {
            // Segments are radio buttons for assistive technology; a tap the owner does not
            // follow leaves the selected one checked and the tapped one not.
            seg.value = "sticky"
            mouseClick(segment(2))
            verify(segment(0).checked)
            verify(!segment(2).checked)
            seg.value = "off"
            verify(!segment(0).checked)
            verify(segment(2).checked)
        }
    }
}
