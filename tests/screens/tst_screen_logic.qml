import QtQuick
import QtTest
import Vantrel.Screens

// The decisions behind the shell, the plans list, the home screen and the login form.
TestCase {
    name: "ScreenLogic"

    function membership(id, fields) {
        const m = { id: id, name: id, status: "active", type: "residential", pool: "full",
                    hasWorkspace: false, workspaceId: "", workspaceName: "", expiresAtMs: 0,
                    hasTraffic: false, ipCount: 0 }
        for (const k in fields)
            m[k] = fields[k]
        return m
    }
    function ids(list) { return list.map(m => m.id) }

    function test_gate_data() {
        return [
            { tag: "booting", phase: "booting", loaded: false, error: false, active: false, width: 800, gate: "splash" },
            { tag: "signed out", phase: "signedOut", loaded: true, error: false, active: true, width: 800, gate: "login" },
            { tag: "loading", phase: "signedIn", loaded: false, error: false, active: false, width: 800, gate: "loadingPlans" },
            { tag: "first load failed", phase: "signedIn", loaded: false, error: true, active: false, width: 800, gate: "choosePlan" },
            { tag: "no active plan", phase: "signedIn", loaded: true, error: false, active: false, width: 800, gate: "choosePlan" },
            { tag: "later failure keeps shell", phase: "signedIn", loaded: true, error: true, active: true, width: 800, gate: "wide" },
            { tag: "599 compact", phase: "signedIn", loaded: true, error: false, active: true, width: 599, gate: "compact" },
            { tag: "600 wide", phase: "signedIn", loaded: true, error: false, active: true, width: 600, gate: "wide" },
        ]
    }
    function test_gate(d) {
        compare(ScreenLogic.gate(d.phase, d.loaded, d.error, d.active, d.width), d.gate)
    }

    function test_shownStatus_data() {
        return [
            { tag: "own connected", status: "connected", conn: "a", active: "a", shown: "connected" },
            { tag: "other plan connected", status: "connected", conn: "b", active: "a", shown: "disconnected" },
            { tag: "other plan connecting", status: "connecting", conn: "b", active: "a", shown: "disconnected" },
            { tag: "error of any plan", status: "error", conn: "b", active: "a", shown: "error" },
            { tag: "no active plan", status: "connected", conn: "", active: "", shown: "disconnected" },
        ]
    }
    function test_shownStatus(d) {
        compare(ScreenLogic.shownStatus(d.status, d.conn, d.active), d.shown)
    }

    function test_ungroupedSplitAndExpiredOrder() {
        const list = [
            membership("old", { status: "expired", expiresAtMs: 1000 }),
            membership("a", { status: "active" }),
            membership("susp", { status: "suspended" }),
            membership("new", { status: "expired", expiresAtMs: 3000 }),
            membership("b", { status: "expiring" }),
            membership("mid", { status: "expired", expiresAtMs: 2000 }),
        ]
        const groups = ScreenLogic.planGroups(list, [], false)
        compare(groups.length, 1)
        compare(groups[0].id, "all")
        compare(groups[0].grouped, false)
        compare(ids(groups[0].usable), ["a", "b"])
        compare(ids(groups[0].inactive), ["susp"])
        compare(ids(groups[0].expired), ["new", "mid", "old"])
    }

    function test_legacyPersonalGroupFirst() {
        const workspaces = [{ id: "w1", name: "Acme", personal: false }, { id: "w2", name: "Beta", personal: false }]
        const list = [
            membership("x", { hasWorkspace: true, workspaceId: "w2" }),
            membership("loose", {}),
            membership("y", { hasWorkspace: true, workspaceId: "w1", status: "expired" }),
        ]
        const groups = ScreenLogic.planGroups(list, workspaces, true)
        compare(groups.map(g => g.id), ["legacy-personal", "w1", "w2"])
        compare(groups[0].name, "Personal")
        compare(ids(groups[0].usable), ["loose"])
        // A workspace whose plans are all expired has no usable plan.
        compare(groups[1].usable.length, 0)
        compare(ids(groups[1].expired), ["y"])
        compare(ids(groups[2].usable), ["x"])
    }

    function test_personalWorkspaceTakesPlansWithoutWorkspace() {
        const workspaces = [{ id: "p", name: "Mine", personal: true }, { id: "t", name: "Team", personal: false }]
        const list = [membership("loose", {}), membership("own", { hasWorkspace: true, workspaceId: "p" }),
                      membership("team", { hasWorkspace: true, workspaceId: "t" })]
        const groups = ScreenLogic.planGroups(list, workspaces, true)
        compare(groups.map(g => g.id), ["p", "t"])
        compare(groups[0].name, "Personal")
        compare(ids(groups[0].usable), ["loose", "own"])
        compare(groups[1].name, "Team")
    }

    function test_heroSizes_data() {
        return [
            { tag: "narrow body clamps up", w: 200, h: 700, size: 96 },
            { tag: "wide body clamps down", w: 600, h: 700, size: 144 },
            { tag: "in between", w: 360, h: 700, size: 360 * 0.34 },
            { tag: "short body caps at 100", w: 360, h: 559, size: 100 },
            { tag: "exactly 560 high", w: 600, h: 560, size: 144 },
        ]
    }
    function test_heroSizes(d) {
        fuzzyCompare(ScreenLogic.homeHeroSize(d.w, d.h), d.size, 0.001)
    }
    function test_wideHeroSize() {
        compare(ScreenLogic.wideHeroSize(640), 150)
        compare(ScreenLogic.wideHeroSize(639), 112)
    }

    readonly property string formMessage: "That doesn't look like a Vantrel API key. Copy it again from your dashboard."
    function test_keyForm_data() {
        return [
            { tag: "empty", text: "", error: "Paste your API key to continue." },
            { tag: "blanks only", text: "   \t", error: "Paste your API key to continue." },
            { tag: "31 letters", text: "a".repeat(31), error: formMessage },
            { tag: "32 letters and digits", text: "a1".repeat(16), error: "" },
            { tag: "128", text: "Z".repeat(128), error: "" },
            { tag: "129", text: "Z".repeat(129), error: formMessage },
            { tag: "dash", text: "a".repeat(20) + "-" + "b".repeat(20), error: formMessage },
            { tag: "spaces around are trimmed", text: "  " + "k".repeat(40) + "\n", error: "" },
            { tag: "control character", text: "k".repeat(20) + "\u0007" + "k".repeat(20), error: formMessage },
            { tag: "non-ASCII letter", text: "é" + "k".repeat(40), error: formMessage },
            { tag: "megabytes of clipboard", text: "k".repeat(2000000), error: formMessage },
        ]
    }
    function test_keyForm(d) {
        compare(ScreenLogic.keyFormError(d.text), d.error)
    }

    function test_pasteDetection_data() {
        return [
            { tag: "paste into empty field", text: "k".repeat(40), last: 0, paste: true },
            { tag: "typed last character", text: "k".repeat(40), last: 39, paste: false },
            { tag: "grew by exactly 20", text: "k".repeat(40), last: 20, paste: false },
            { tag: "grew by 21", text: "k".repeat(40), last: 19, paste: true },
            { tag: "pasted garbage", text: "not a key at all, but long enough!", last: 0, paste: false },
        ]
    }
    function test_pasteDetection(d) {
        compare(ScreenLogic.isPastedKey(d.text, d.last), d.paste)
    }

    function test_locationCard_data() {
        return [
            { tag: "non-geo", m: membership("n", { pool: "nonGeo" }), t: { none: false, random: true, title: "Random location", subtitle: "Worldwide · best available", countryCode: "" },
              title: "Random location", subtitle: "Worldwide · Non-Geo plan", icon: "globe", trailing: "lock", tappable: false },
            { tag: "ISP without address", m: membership("i", { type: "isp", pool: "", ipCount: 5 }), t: { none: true },
              title: "Choose an IP", subtitle: "5 ISP proxies on this plan", icon: "server", trailing: "change", tappable: true },
            { tag: "country pool", m: membership("c", { pool: "country" }), t: { none: false, title: "Germany", subtitle: "Any city", countryCode: "de", countryName: "Germany" },
              title: "Germany", subtitle: "Country-level · Country Geo plan", icon: "flag", trailing: "change", tappable: true },
            { tag: "full city", m: membership("f", {}), t: { none: false, title: "Munich", subtitle: "Bavaria, Germany", countryCode: "de" },
              title: "Munich", subtitle: "Bavaria, Germany", icon: "flag", trailing: "change", tappable: true },
            { tag: "full random", m: membership("r", {}), t: { none: false, random: true, title: "Random location", subtitle: "Worldwide · best available", countryCode: "" },
              title: "Random location", subtitle: "Worldwide · best available", icon: "globe", trailing: "change", tappable: true },
        ]
    }
    function test_locationCard(d) {
        const card = ScreenLogic.locationCard(d.m, d.t)
        compare(card.title, d.title)
        compare(card.subtitle, d.subtitle)
        compare(card.icon, d.icon)
        compare(card.trailing, d.trailing)
        compare(card.tappable, d.tappable)
        compare(card.label, d.m.type === "isp" ? "ISP PROXY" : "LOCATION")
    }

    function test_statsCard() {
        const sticky = { sessionMode: "sticky", ttlSeconds: 600 }
        let card = ScreenLogic.statsCard(membership("r", { hasTraffic: true, trafficLeft: "1.5 GB", trafficTotal: "10 GB", trafficFraction: 0.15 }), sticky)
        compare(card.first.value, "1.5 GB / 10 GB")
        fuzzyCompare(card.first.fraction, 0.15, 1e-9)
        compare(card.second.value, "10 min")
        compare(card.second.detail, "Sticky IP")
        verify(card.second.tappable)

        card = ScreenLogic.statsCard(membership("r", {}), { sessionMode: "rotating", ttlSeconds: 600 })
        compare(card.first.value, "—")
        compare(card.first.detail, "Usage not available yet")
        compare(card.first.fraction, -1)
        compare(card.second.value, "Rotating")
        compare(card.second.detail, "New IP per request")

        card = ScreenLogic.statsCard(membership("i", { type: "isp" }), sticky)
        compare([card.first.label, card.first.value, card.first.detail], ["Bandwidth", "Unlimited", "No traffic cap"])
        compare([card.second.label, card.second.value, card.second.detail], ["IP", "Sticky", "Same City and ASN"])
        verify(!card.second.tappable)
    }

    TextMetrics { id: metrics; font.pixelSize: 15; font.weight: Font.DemiBold }

    function test_titleFitting() {
        const font = metrics.font
        const name = "Residential Pro"
        const workspace = "Marketing Team Europe"

        let fit = ScreenLogic.fitMembershipTitle(name, "", font, 10, 1)
        compare([fit.name, fit.workspace, fit.shortened], [name, "", false])

        fit = ScreenLogic.fitMembershipTitle(name, workspace, font, 2000, 1)
        compare([fit.name, fit.workspace, fit.shortened], [name, workspace, false])

        // Room for the name and a few characters of the workspace: the workspace loses its end.
        metrics.text = name + " (Mark…)"
        fit = ScreenLogic.fitMembershipTitle(name, workspace, font, metrics.advanceWidth + 2, 1)
        compare(fit.name, name)
        verify(fit.shortened)
        verify(fit.workspace.endsWith("…"), fit.workspace)
        verify(fit.workspace.length > 1 && fit.workspace.length < workspace.length, fit.workspace)
        verify(workspace.startsWith(fit.workspace.slice(0, -1)))

        // Not even the name and " (…)" fit: the name is shortened and the bracket holds the ellipsis.
        metrics.text = "Resi…"
        fit = ScreenLogic.fitMembershipTitle(name, workspace, font, metrics.advanceWidth + 30, 1)
        compare(fit.workspace, "…")
        verify(fit.name.endsWith("…") && fit.name.length < name.length, fit.name)

        // A second line gives the whole title room.
        metrics.text = name + " (" + workspace + ")"
        fit = ScreenLogic.fitMembershipTitle(name, workspace, font, metrics.advanceWidth * 0.7, 2)
        compare(fit.shortened, false)
    }

    function test_uptime() {
        verify(/^· \d\d:\d\d:\d\d$/.test(ScreenLogic.uptimeText(Date.now() - 5000)))
        // A start in the future (the clock went back) counts as zero.
        compare(ScreenLogic.uptimeText(Date.now() + 60000), "· 00:00:00")
    }
}
