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
    Component {
        id: glow
        SoftGlow { x: 100; y: 100; width: 0; height: 0; color: "#2B7FFF"; radius: 20; spread: 30; strength: 1 }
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

        // Under the grid, at the top, the halo tints the page; far below it nothing shows.
        function tint(image, x, y) {
            const c = image.pixel(x, y)
            return c.b - c.r
        }

        function test_haloIsDrawnOnceAndMovedAfterwards() {
            const a = createTemporaryObject(atmosphere, root, { active: false })
            const halo = findChild(a, "halo")
            halo.phase = 0  // set outside a tick: shown at once
            waitForRendering(a)
            tryVerify(function() { return halo.gradients() === 1 }, 2000)
            const before = grabImage(a)
            verify(tint(before, 336, 4) > 0.05)
            compare(tint(before, 336, 590), 0)

            halo.phase = 0.5
            tryVerify(function() { return !grabImage(a).equals(before) }, 2000)
            compare(halo.gradients(), 1)  // a move draws no new gradient

            a.active = true  // the hue animates: each new hue is a new gradient
            tryVerify(function() { return halo.gradients() > 1 }, 2000)
        }

        function test_glowIsCentredAndItsStrengthIsAnOpacity() {
            const g = createTemporaryObject(glow, root)
            waitForRendering(g)
            tryVerify(function() { return g.textures() === 1 }, 2000)
            let image = grabImage(root)
            verify(tint(image, 100, 100) > 0.5)  // full colour over the core
            verify(tint(image, 100, 135) > 0)    // fading
            compare(tint(image, 100, 160), 0)    // past radius + spread
            const before = tint(image, 100, 100)

            g.strength = 0.5
            tryVerify(function() { return tint(grabImage(root), 100, 100) < before - 0.2 }, 2000)
            compare(g.textures(), 1)  // the same texture, drawn at half opacity

            g.spread = 50
            tryVerify(function() { return tint(grabImage(root), 100, 160) > 0 }, 2000)
            compare(g.textures(), 2)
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
