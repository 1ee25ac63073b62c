import QtQuick
import QtTest
import Vantrel.Theme

// Sizes between whole pixels render at that size, not rounded to the next pixel.
Item {
    id: root
    width: 800
    height: 300
    readonly property string sample: "Browse from anywhere 1111.11 GB"

    Component { id: text; VtText { text: root.sample } }

    TestCase {
        name: "Text"
        when: windowShown

        function widthAt(size, mono) {
            return createTemporaryObject(text, root, { size: size, mono: mono }).implicitWidth
        }

        function test_halfSizesLieBetweenTheWholeOnes_data() {
            return [
                { tag: "sans 14.5", size: 14.5, mono: false },
                { tag: "sans 13.5", size: 13.5, mono: false },
                { tag: "sans 10.5", size: 10.5, mono: false },
                { tag: "mono 12.5", size: 12.5, mono: true },
            ]
        }
        function test_halfSizesLieBetweenTheWholeOnes(data) {
            if (!Theme.hasHalfFace(data.mono))
                skip("bundled fonts not built")
            const below = widthAt(data.size - 0.5, data.mono)
            const half = widthAt(data.size, data.mono)
            const above = widthAt(data.size + 0.5, data.mono)
            verify(below < half && half < above, below + " < " + half + " < " + above)
            // Half way, give or take the letter spacing's rounding.
            fuzzyCompare(half, (below + above) / 2, (above - below) * 0.1)
        }

        function test_fontSetFromOutsideIsAPlainPixelSize() {
            const t = createTemporaryObject(Qt.createComponent("data/OverriddenText.qml"), root)
            verify(t !== null)
            compare(t.pixelSized.font.family, Theme.sansFamily)
            compare(t.pixelSized.font.pixelSize, 13)
            compare(t.pixelSized.implicitWidth, t.reference.implicitWidth)
            compare(t.otherFamily.font.family, "DejaVu Sans")
            compare(t.otherFamily.font.pixelSize, 15)  // 14.5 rounded, not doubled
        }
    }
}
