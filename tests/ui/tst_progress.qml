import QtQuick
import QtTest
import Vantrel.Theme
import Vantrel.Components

Item {
    id: root
    width: 400
    height: 100

    VtProgressBar { id: bar; width: 300; fraction: 0.5 }

    TestCase {
        name: "ProgressBar"
        when: windowShown

        function test_colour_data() {
            return [
                { tag: "0.00", fraction: 0, color: Theme.danger },
                { tag: "0.10", fraction: 0.10, color: Theme.danger },
                { tag: "0.11", fraction: 0.11, color: Theme.warning },
                { tag: "0.25", fraction: 0.25, color: Theme.warning },
                { tag: "0.26", fraction: 0.26, color: Theme.accent },
                { tag: "1.00", fraction: 1, color: Theme.accent },
                { tag: "above 1", fraction: 1.7, color: Theme.accent },
                { tag: "below 0", fraction: -0.5, color: Theme.danger },
            ]
        }
        function test_colour(data) {
            bar.fraction = data.fraction
            verify(Qt.colorEqual(bar.fillColor, data.color), bar.fillColor + " vs " + data.color)
        }

        function test_aboveOneFillsTheWholeTrack() {
            bar.fraction = 3
            compare(bar.clamped, 1)
            const fill = findChild(bar, "fill")
            tryCompare(fill, "width", bar.width, 3000)
        }

        function test_growsFromZeroOnFirstDisplay() {
            const fresh = createTemporaryObject(Qt.createComponent("qrc:/Vantrel/Components/VtProgressBar.qml"), root,
                                                { width: 200, fraction: 0.8 })
            verify(fresh.shown < 0.8)
            tryCompare(fresh, "shown", 0.8, 3000)
        }
    }
}
