import QtQuick
import QtTest
import Vantrel.Theme
import Vantrel.Components

Item {
    id: root
    width: 800
    height: 600

    Component {
        id: atmosphere
        Atmosphere { }
    }

    TestCase {
        name: "Atmosphere"
        when: windowShown

        function test_hueIsTakenAtOnceThenAnimates() {
            const a = createTemporaryObject(atmosphere, root, { active: true, intensity: 1.3 })
            const halo = findChild(a, "halo")
            verify(Qt.colorEqual(halo.hue, Theme.success))  // first hue without animation
            fuzzyCompare(halo.intensity, 1.3 * 0.85, 1e-9)

            a.active = false
            compare(halo.intensity, 1.3)
            verify(!Qt.colorEqual(halo.hue, Theme.accent))  // on its way over 900 ms
            tryVerify(function() { return Qt.colorEqual(halo.hue, Theme.accent) }, 3000)
        }

        function test_haloDriftsWithTheClock() {
            const a = createTemporaryObject(atmosphere, root)
            const halo = findChild(a, "halo")
            const start = halo.phase
            tryVerify(function() { return halo.phase !== start }, 2000)
            verify(halo.phase >= 0 && halo.phase < 1)
        }
    }
}
