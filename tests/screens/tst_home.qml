import QtQuick
import QtTest
import Vantrel.Screens

// The home screen's own views: what the power button runs in each status and where it takes
// taps, the hero's subline and pills by status, and the stats card's layout and tap.
Item {
    id: top
    width: 520
    height: 900

    Component {
        id: buttonComponent
        PowerButton { size: 100 }
    }
    Component {
        id: heroComponent
        Hero { width: 360; size: 100 }
    }
    Component {
        id: statsComponent
        StatsCard {}
    }
    Component {
        id: locationComponent
        LocationCard { width: 360 }
    }
    SignalSpy { id: spy }

    function watch(target, signalName) {
        spy.target = null
        spy.signalName = signalName
        spy.target = target
        spy.clear()
    }

    TestCase {
        name: "Home"
        when: windowShown

        // Texts currently shown under `root` (leaving switcher slots have faded out by then).
        function shownTexts(root) {
            const found = []
            const walk = (item, shown) => {
                for (let i = 0; i < item.children.length; ++i) {
                    const child = item.children[i]
                    const visible = shown && child.visible && child.opacity > 0.5
                    if (visible && child.text !== undefined && child.text !== "" && child.font !== undefined)
                        found.push(child.text)
                    walk(child, visible)
                }
            }
            walk(root, true)
            return found
        }

        function test_power_button_by_status_data() {
            return [
                { tag: "disconnected", status: "disconnected", name: "Connect", arc: false, rings: false },
                { tag: "connecting", status: "connecting", name: "Disconnect", arc: true, rings: false },
                { tag: "connected", status: "connected", name: "Disconnect", arc: false, rings: true },
                { tag: "error", status: "error", name: "Connect", arc: false, rings: false },
            ]
        }
        function test_power_button_by_status(data) {
            // Built in another state first, so that the status arrives as a change.
            const button = createTemporaryObject(buttonComponent, top, { status: data.status === "connecting" ? "error" : "connecting" })
            button.status = data.status
            compare(button.text, data.name)
            compare(button.Accessible.name, data.name)

            const arc = findChild(button, "arc")
            tryCompare(arc, "visible", data.arc)
            compare(arc.spinning, data.arc, "the arc turns only while connecting")

            // The first ring starts at once; the second waits for half a cycle.
            tryCompare(findChild(button, "ring0"), "visible", data.rings)
            tryCompare(findChild(button, "ring1"), "visible", data.rings, 3000)
        }

        function test_taps_count_on_the_disc_only() {
            const button = createTemporaryObject(buttonComponent, top)
            top.watch(button, "clicked")
            mouseClick(button, button.width / 2, button.height / 2)
            compare(spy.count, 1)
            mouseClick(button, 4, 4)
            mouseClick(button, button.width - 4, button.height - 4)
            compare(spy.count, 1)
        }

        function test_emphasis_curve() {
            // cubic-bezier(0.16, 1, 0.3, 1), reference values solved independently.
            const button = createTemporaryObject(buttonComponent, top)
            const table = [[0, 0], [0.1, 0.49439], [0.25, 0.82562], [0.5, 0.97178], [0.9, 0.99988], [1, 1]]
            for (const [x, y] of table)
                fuzzyCompare(button.emphasis(x), y, 1e-3, "x = " + x)
        }

        function test_hero_subline_data() {
            return [
                { tag: "idle", status: "disconnected", shows: "Tap to route this device through Vantrel", pills: false },
                { tag: "no target", status: "disconnected", noTarget: true, shows: "Pick an IP to get started", pills: false },
                { tag: "connecting", status: "connecting", shows: "Securing your route through Vantrel", pills: false },
                { tag: "failed", status: "error", errorMessage: "The gateway refused the login.", shows: "The gateway refused the login.", pills: false },
                { tag: "connected", status: "connected", address: "203.0.113.7", shows: "203.0.113.7", newIp: false, pills: true },
                { tag: "connected, residential", status: "connected", address: "203.0.113.7", shows: "203.0.113.7", newIp: true, pills: true },
            ]
        }
        function test_hero_subline(data) {
            const hero = createTemporaryObject(heroComponent, top, {
                status: "disconnected", noTarget: data.noTarget === true, errorMessage: data.errorMessage || "",
                address: data.address || "", newIpAvailable: data.newIp === true, sinceMs: Date.now()
            })
            hero.status = data.status
            tryVerify(() => shownTexts(hero).indexOf(data.shows) >= 0, 2000, JSON.stringify(shownTexts(hero)))
            wait(400)
            const texts = shownTexts(hero)
            compare(texts.filter(t => t === data.shows).length, 1, JSON.stringify(texts))
            compare(texts.indexOf("DNS via Vantrel") >= 0, data.pills, JSON.stringify(texts))
            if (data.address) {
                verify(texts.some(t => /^· \d\d:\d\d:\d\d$/.test(t)), "uptime shown: " + JSON.stringify(texts))
                const newIp = findChild(hero, "button")  // the icon button's inner Pressable
                compare(newIp !== null && newIp.visible && newIp.parent.visible, data.newIp)
            }
        }

        function test_stats_layout_and_session_tap_data() {
            const residential = { type: "residential", pool: "full", hasTraffic: true, trafficLeft: "1 GB", trafficTotal: "5 GB", trafficFraction: 0.2 }
            return [
                { tag: "residential, wide", membership: residential, width: 300, sideBySide: true, opens: true },
                { tag: "residential, narrow", membership: residential, width: 299, sideBySide: false, opens: true },
                { tag: "isp", membership: { type: "isp", pool: "", ipCount: 3 }, width: 360, sideBySide: true, opens: false },
            ]
        }
        function test_stats_layout_and_session_tap(data) {
            const card = createTemporaryObject(statsComponent, top, {
                width: data.width, membership: data.membership, settings: { sessionMode: "sticky", ttlSeconds: 600 }
            })
            const stats = card.children.length ? findStats(card) : []
            compare(stats.length, 2)
            compare(stats[0].y === stats[1].y, data.sideBySide)
            verify(stats[1].x + stats[1].width <= data.width - card.padding * 2 + 0.5, "second stat inside the card")

            top.watch(card, "openSettings")
            mouseClick(stats[1], 10, 10)
            compare(spy.count, data.opens ? 1 : 0)
        }
        function findStats(root) {
            const found = []
            const walk = item => {
                for (let i = 0; i < item.children.length; ++i) {
                    const child = item.children[i]
                    if (child.tappable !== undefined && child.fraction !== undefined)
                        found.push(child)
                    else
                        walk(child)
                }
            }
            walk(root)
            return found
        }

        function test_location_card_tap_data() {
            return [
                { tag: "non-geo", membership: { type: "residential", pool: "nonGeo" }, target: { none: false, random: true }, taps: 0 },
                { tag: "isp without address", membership: { type: "isp", pool: "", ipCount: 4 }, target: { none: true }, taps: 1 },
            ]
        }
        function test_location_card_tap(data) {
            const card = createTemporaryObject(locationComponent, top, { membership: data.membership, target: data.target })
            top.watch(card, "clicked")
            mouseClick(card, card.width / 2, card.height / 2)
            compare(spy.count, data.taps)
        }
    }
}
