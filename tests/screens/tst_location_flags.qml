import QtQuick
import QtTest
import Vantrel.Components

// The flags of the picker's long lists: prepared in the background with the plain box until
// then, shared by every later flag of that code and size, and the box for a file that cannot
// be read.
Item {
    id: root
    width: 400
    height: 100
    readonly property url fixtures: Qt.resolvedUrl("../ui/data/flags/")

    Component {
        id: flagComponent
        VtFlag { folder: root.fixtures; asynchronous: true }
    }

    TestCase {
        name: "LocationFlags"
        when: windowShown

        function test_background_flag_then_shared() {
            // A size no other case uses: nothing is prepared for it yet.
            const first = createTemporaryObject(flagComponent, root, { code: "xx", width: 37 })
            compare(first.shows, "box")
            tryCompare(first, "shows", "image")
            const second = createTemporaryObject(flagComponent, root, { code: "xx", width: 37, x: 50 })
            compare(second.shows, "image")
        }

        function test_unreadable_flag_keeps_the_box_data() {
            return [
                { tag: "no such code", code: "zz", folder: root.fixtures },
                { tag: "no flags folder", code: "xx", folder: "file:///nonexistent/flags/" },
            ]
        }
        function test_unreadable_flag_keeps_the_box(data) {
            const flag = createTemporaryObject(flagComponent, root, { code: data.code, folder: data.folder, width: 28 })
            tryCompare(flag, "status", "error")
            compare(flag.shows, "box")
        }

        function test_flag_covers_its_rounded_box() {
            const flag = createTemporaryObject(flagComponent, root, { code: "xx", width: 60, asynchronous: false })
            compare(flag.shows, "image")
            waitForRendering(flag)
            const image = grabImage(flag)
            const centre = image.pixel(30, 21)
            // The fixture is one blue; the corner lies outside the rounded shape.
            verify(centre.b > 0.8 && centre.r < 0.5, String(centre))
            verify(!Qt.colorEqual(image.pixel(0, 0), centre), String(image.pixel(0, 0)))
            verify(Qt.colorEqual(image.pixel(30, 2), centre), String(image.pixel(30, 2)))
        }
    }
}
