import QtQuick
import QtTest
import Vantrel.Components

// The fallbacks need no flag files; the image case reads a fixture folder, so neither depends
// on whether the shipped flags were generated.
Item {
    id: root
    width: 400
    height: 100
    readonly property url fixtures: Qt.resolvedUrl("data/flags/")

    VtFlag { id: none; width: 40 }
    VtFlag { id: missing; x: 50; width: 40; code: "zz"; folder: root.fixtures }
    VtFlag { id: present; x: 100; width: 40; code: "xx"; folder: root.fixtures }
    VtFlag { id: outside; x: 150; width: 40; code: "../flags/xx"; folder: root.fixtures }
    VtFlag { id: nowhere; x: 200; width: 40; code: "xx"; folder: "file:///nonexistent/flags/" }

    TestCase {
        name: "Flag"
        when: windowShown

        function test_withoutACodeTheGlobe() {
            compare(none.shows, "globe")
            compare(none.height, 28)
        }

        function test_unloadableImageShowsThePlainBox_data() {
            return [
                { tag: "no such code", flag: missing },
                { tag: "no flags folder", flag: nowhere },
                // A code never reaches outside the flags folder, even where the file exists.
                { tag: "path in the code", flag: outside },
            ]
        }
        function test_unloadableImageShowsThePlainBox(data) {
            compare(data.flag.shows, "box")
        }

        function test_existingImageIsShown() {
            compare(outside.loadable, false)
            compare(present.shows, "image")
        }
    }
}
