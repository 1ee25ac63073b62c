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

        function widthAt(size, mono, sample) {
            const props = { size: size, mono: mono }
            if (sample !== undefined)
                props.text = sample
            return createTemporaryObject(text, root, props).implicitWidth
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

        // Whatever face draws them, the glyphs of a 14.5 text are no smaller than those of the
        // 14 one and no larger than those of the 15 one. Characters the bundled face lacks come
        // from a fallback face at the pixel size asked of the doubled-em copy (29): twice too big.
        function test_halfSizeTextsOfEveryScriptLieBetweenTheWholeSizes_data() {
            return [
                { tag: "Latin with accents", sample: "São Paulo, Kraków, Zürich", mono: false },
                { tag: "Cyrillic", sample: "Москва", mono: false },
                { tag: "Japanese", sample: "接続できませんでした", mono: false },
                { tag: "Korean", sample: "연결할 수 없습니다", mono: false },
                { tag: "Chinese", sample: "无法加载您的套餐", mono: false },
                { tag: "Latin and Japanese", sample: "Vantrel アカウントを接続", mono: false },
                { tag: "Greek", sample: "Αθήνα", mono: false },
                { tag: "mono, Japanese", sample: "東京 203.0.113.7", mono: true },
            ]
        }
        function test_halfSizeTextsOfEveryScriptLieBetweenTheWholeSizes(data) {
            const below = widthAt(14, data.mono, data.sample)
            const half = widthAt(14.5, data.mono, data.sample)
            const above = widthAt(15, data.mono, data.sample)
            verify(below > 0)
            verify(below <= half && half <= above, below + " <= " + half + " <= " + above)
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
