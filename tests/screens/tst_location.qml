import QtQuick
import QtTest
import Vantrel.Screens

// The location pickers against the shipped geo catalog, without a controller: draft rules,
// chips, recent rows, carrier and address filters, the picker's levels and debounce, keyed
// loads, and what a failed save or load leaves on screen.
Item {
    id: top
    width: 800
    height: 700

    readonly property var germany: ({ code: "de", name: "Germany" })
    readonly property var bavaria: ({ slug: "bavaria", name: "Bavaria" })
    readonly property var munich: ({ slug: "munich", name: "Munich", regionSlug: "bavaria" })
    readonly property var telekom: ({ hasAsn: true, asn: 3320, asnName: "Deutsche Telekom AG" })

    function target(parts) {
        return Object.assign({ countryCode: "", countryName: "", regionSlug: "", regionName: "", citySlug: "",
                               cityName: "", cityRegion: "", hasAsn: false, asn: 0, asnName: "" }, parts)
    }
    readonly property var inGermany: ({ countryCode: "de", countryName: "Germany" })
    readonly property var inBavaria: Object.assign({ regionSlug: "bavaria", regionName: "Bavaria" }, inGermany)
    readonly property var inMunich: Object.assign({ citySlug: "munich", cityName: "Munich", cityRegion: "bavaria" }, inBavaria)

    function address(id, country, city, asn, isp) {
        return { id: id, country: country, city: city || "", hasAsn: asn !== undefined, asn: asn || 0, isp: isp }
    }

    Component {
        id: modelComponent
        ResidentialPickerModel {}
    }
    Component {
        id: valueComponent
        AsyncValue {}
    }
    Component {
        id: pickerComponent
        ResidentialPicker { anchors.fill: parent }
    }
    Component {
        id: ispComponent
        IspPicker { anchors.fill: parent }
    }
    Component {
        id: screenComponent
        LocationScreen { anchors.fill: parent }
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        id: test
        name: "Location"
        when: windowShown

        function initTestCase() {
            // The catalog answers the geo lists; wait until it is loaded once.
            const countries = createTemporaryObject(valueComponent, top, { source: "countries", key: "all" })
            tryCompare(countries, "loading", false, 10000)
            verify(countries.data.length > 200)
        }

        function pickerSaved(saved, pool, recent) {
            // The saved target is what the controller would report before the picker starts.
            const p = modelComponent.createObject(top, { membershipId: "m1", pool: pool || "full",
                "saver.saved": Object.assign({ kind: "residential" }, target(saved)), "saver.recent": recent || [] })
            test._made.push(p)
            tryCompare(p, "loading", false, 5000)
            return p
        }
        property var _made: []
        function cleanup() {
            for (const p of _made) p.destroy()
            _made = []
        }
        function rowIndex(p, predicate) {
            return p.rows.findIndex(predicate)
        }
        function titles(p, type) {
            return p.rows.filter(r => r.type === type).map(r => r.title)
        }

        // ---- Decisions ----

        function test_carrier_matching_data() {
            return [
                { tag: "as and digits", filter: "as79", asn: 7922, name: "Comcast", shown: true },
                { tag: "digits alone", filter: "79", asn: 7922, name: "Comcast", shown: true },
                { tag: "upper case with blanks", filter: "  AS79 ", asn: 7922, name: "Comcast", shown: true },
                { tag: "digits inside the number", filter: "92", asn: 7922, name: "Comcast", shown: false },
                { tag: "other number", filter: "as79", asn: 1979, name: "Acme", shown: false },
                { tag: "name part", filter: "telekom", asn: 3320, name: "Deutsche Telekom AG", shown: true },
                { tag: "as without digits is a name", filter: "as", asn: 3320, name: "Telekom", shown: false },
                { tag: "as in the name", filter: "as", asn: 3320, name: "Telekom Asia", shown: true },
                { tag: "empty filter", filter: "", asn: 1, name: "Any", shown: true },
            ]
        }
        function test_carrier_matching(row) {
            compare(LocationLogic.carrierMatches(row.asn, row.name, row.filter), row.shown)
        }

        function test_chip_removal_data() {
            const full = target(Object.assign({}, top.inMunich, top.telekom))
            return [
                { tag: "country", chip: "country", draft: full, left: target({}) },
                { tag: "state takes the city", chip: "region", draft: full, left: target(Object.assign({}, top.inGermany, top.telekom)) },
                { tag: "city", chip: "city", draft: full, left: target(Object.assign({}, top.inBavaria, top.telekom)) },
                { tag: "carrier", chip: "carrier", draft: full, left: target(top.inMunich) },
            ]
        }
        function test_chip_removal(row) {
            const left = LocationLogic.withoutChip(row.draft, row.chip)
            verify(LocationLogic.sameTarget(left, row.left), JSON.stringify(left))
        }

        function test_chips_in_order() {
            const chips = LocationLogic.chips(target(Object.assign({}, top.inMunich, top.telekom)))
            compare(chips.map(c => c.kind), ["country", "region", "city", "carrier"])
            compare(chips.map(c => c.label), ["Germany", "Bavaria", "Munich", "Deutsche Telekom AG"])
            compare(chips[0].countryCode, "de")
            compare(LocationLogic.chips(target({})).length, 0)
        }

        function test_recent_rows_data() {
            const berlin = target({ countryCode: "de", countryName: "Germany", regionSlug: "state_of_berlin", regionName: "State of Berlin",
                                    citySlug: "berlin", cityName: "Berlin", cityRegion: "state_of_berlin" })
            const munich = target(top.inMunich)
            const france = target({ countryCode: "fr", countryName: "France" })
            const spain = target({ countryCode: "es", countryName: "Spain" })
            const italy = target({ countryCode: "it", countryName: "Italy" })
            return [
                { tag: "full pool keeps places", pool: "full", recent: [munich, berlin, munich], codes: ["munich", "berlin"] },
                { tag: "country pool merges a country's places", pool: "country", recent: [munich, berlin, france], codes: ["de", "fr"] },
                { tag: "at most three", pool: "country", recent: [munich, france, berlin, spain, italy], codes: ["de", "fr", "es"] },
                { tag: "non-geo has only the random row", pool: "nonGeo", recent: [munich, france], codes: [] },
            ]
        }
        function test_recent_rows(row) {
            const rows = LocationLogic.recentRows(row.recent, row.pool)
            compare(rows.map(r => r.citySlug || r.countryCode), row.codes)
        }

        function test_search_hits_data() {
            return [
                { tag: "country", hit: { kind: "country", country: top.germany },
                  title: "Germany", subtitle: "Any city", pill: "Country", icon: "globe", target: target(top.inGermany) },
                { tag: "region", hit: { kind: "region", country: top.germany, region: top.bavaria },
                  title: "Bavaria", subtitle: "Germany", pill: "State", icon: "map", target: target(top.inBavaria) },
                { tag: "city", hit: { kind: "city", country: top.germany, region: top.bavaria, city: top.munich },
                  title: "Munich", subtitle: "Bavaria, Germany", pill: "City", icon: "pin", target: target(top.inMunich) },
                { tag: "city without region", hit: { kind: "city", country: top.germany, city: { slug: "x", name: "X" } },
                  title: "X", subtitle: "Germany", pill: "City", icon: "pin", target: target(Object.assign({ citySlug: "x", cityName: "X" }, top.inGermany)) },
                { tag: "carrier", hit: { kind: "asn", country: top.germany, asn: { asn: 3320, name: "Deutsche Telekom AG" } },
                  title: "Deutsche Telekom AG", subtitle: "AS3320 · Germany", pill: "ISP", icon: "network",
                  target: target(Object.assign({}, top.inGermany, top.telekom)) },
            ]
        }
        function test_search_hits(row) {
            const view = LocationLogic.hitView(row.hit)
            compare(view.title, row.title)
            compare(view.subtitle, row.subtitle)
            compare(view.pill, row.pill)
            compare(view.icon, row.icon)
            compare(view.countryCode, "de")
            const t = LocationLogic.hitTarget(row.hit)
            verify(LocationLogic.sameTarget(t, row.target), JSON.stringify(t))
        }

        function test_place_keeps_only_listed_carriers() {
            // Telekom is listed for Germany as a whole, not for Bavaria or its cities.
            const draft = target(Object.assign({}, top.inMunich, top.telekom))
            compare(LocationLogic.placeTarget(draft, top.germany).asn, 3320)
            compare(LocationLogic.placeTarget(draft, top.germany, top.bavaria).hasAsn, false)
            compare(LocationLogic.placeTarget(draft, top.germany, top.bavaria, top.munich).hasAsn, false)
            // Another carrier of the draft is not carried into a country that does not list it.
            const comcast = target(Object.assign({ hasAsn: true, asn: 7922, asnName: "Comcast" }, top.inGermany))
            compare(LocationLogic.placeTarget(comcast, top.germany).hasAsn, false)
        }

        function test_carrier_second_tap_deselects() {
            const first = LocationLogic.carrierTarget(target(top.inMunich), top.germany, top.bavaria, top.munich, 3320, "Deutsche Telekom AG")
            compare(first.asn, 3320)
            compare(first.citySlug, "munich")
            const second = LocationLogic.carrierTarget(first, top.germany, top.bavaria, top.munich, 3320, "Deutsche Telekom AG")
            compare(second.hasAsn, false)
            compare(second.citySlug, "munich")
        }

        function test_isp_groups() {
            const ips = LocationLogic.numberIps([
                address("u1", "us", "New York", 7922, "Comcast"),
                address("u2", "us", "New York", 7922, "Comcast"),
                address("d1", "de", "Frankfurt am Main", 3320, "Deutsche Telekom AG"),
                address("u3", "us", "New York", 701, "Verizon Business"),
                address("d2", "de", "", 64496, "AS64496"),
            ])
            compare(ips.map(ip => ip.label), ["Comcast #1", "Comcast #2", "Deutsche Telekom AG", "Verizon Business", "AS64496"])

            let groups = LocationLogic.ispGroups(ips, "all", "", "u2")
            compare(groups.map(g => g.title), ["New York", "Frankfurt am Main", "DE"])
            compare(groups.map(g => g.count), [3, 1, 1])
            compare(groups[0].ips.map(ip => ip.id), ["u1", "u2", "u3"])
            compare(groups[0].ips.map(ip => ip.selected), [false, true, false])
            compare(groups[0].ips[0].place, "New York · AS7922")
            compare(groups[2].ips[0].place, "DE · AS64496")

            compare(LocationLogic.ispGroups(ips, "all", "as7922", "").map(g => g.ips.map(ip => ip.id)), [["u1", "u2"]])
            compare(LocationLogic.ispGroups(ips, "all", " 7922 ", "").map(g => g.ips.length), [2])
            compare(LocationLogic.ispGroups(ips, "all", "frankfurt", "").map(g => g.title), ["Frankfurt am Main"])
            compare(LocationLogic.ispGroups(ips, "all", "#2", "").map(g => g.ips.map(ip => ip.id)), [["u2"]])
            compare(LocationLogic.ispGroups(ips, "de", "", "").map(g => g.key), ["de|Frankfurt am Main", "de|"])
            compare(LocationLogic.ispGroups(ips, "us", "telekom", "").length, 0)
        }

        // ---- The residential picker's state ----

        function test_opens_at_the_saved_place() {
            let p = pickerSaved(top.inMunich)
            compare(p.level, "region")
            compare(p.title, "Bavaria")
            compare(p.searchHint, "Search in Bavaria")
            compare(p.regionTab, "cities")
            const munich = p.rows[rowIndex(p, r => r.title === "Munich")]
            verify(munich.selected)
            compare(p.rows.filter(r => r.selected).length, 1)

            p = pickerSaved(Object.assign({}, top.inGermany, top.telekom))
            compare(p.level, "country")
            compare(p.countryTab, "isp")
            verify(p.rows[rowIndex(p, r => r.type === "carrier" && r.asn === 3320)].selected)

            // A country plan opens at the countries, a saved country selected there.
            p = pickerSaved(top.inGermany, "country")
            compare(p.level, "countries")
            verify(p.rows.filter(r => r.type === "country" && r.countryCode === "de").every(r => r.selected))
        }

        function test_levels_down_and_up() {
            const p = pickerSaved({})
            const back = createTemporaryObject(spyComponent, top, { target: p, signalName: "backRequested" })
            compare(p.level, "countries")
            compare(p.listKey, "countries")
            p.activate(rowIndex(p, r => r.type === "country" && r.countryCode === "de"))
            compare(p.level, "country")
            compare(p.title, "Germany")
            verify(p.forward)
            // Entering a country puts it into the draft.
            compare(p.draft.countryCode, "de")
            tryCompare(p, "loading", false)
            compare(p.rows.find(r => r.type === "tabs").tabs.map(t => t.count), [16, 200, -1])

            p.activate(rowIndex(p, r => r.title === "Bavaria"))
            compare(p.level, "region")
            compare(p.draft.regionSlug, "bavaria")
            compare(p.listKey, "region:de/bavaria")
            p.up()
            compare(p.level, "country")
            verify(!p.forward)
            p.up()
            compare(p.level, "countries")
            compare(back.count, 0)
            p.up()
            compare(back.count, 1)
        }

        function test_country_level_filters_at_once_and_countries_search_waits() {
            const p = pickerSaved(top.inGermany)
            tryCompare(p, "loading", false)
            p.setTab("cities")
            p.setFieldText("MUNI")
            compare(titles(p, "place"), ["Munich"])
            p.setFieldText("zzz")
            compare(p.rows[p.rows.length - 1].text, "No cities match your search.")

            p.up()
            compare(p.fieldText, "")
            const keys = createTemporaryObject(spyComponent, top, { target: p, signalName: "listKeyChanged" })
            p.setFieldText("ba")
            p.setFieldText("bav ")
            compare(p.query, "")
            compare(keys.count, 0)
            tryCompare(p, "query", "bav")
            compare(keys.count, 1)
            compare(p.listKey, "search:bav")
            tryCompare(p, "loading", false)
            const bavaria = p.rows.find(r => r.type === "hit" && r.title === "Bavaria")
            compare(bavaria.pill, "State")
        }

        function test_country_level_rows_and_carriers() {
            const p = pickerSaved(top.inGermany)
            tryCompare(p, "loading", false)
            const any = p.rows[0]
            compare(any.title, "Any location in Germany")
            verify(any.selected)
            p.setTab("isp")
            compare(p.rows.find(r => r.type === "intro").text, "ISPs available in Germany. Pick one to only get IPs from that provider.")
            p.setFieldText("as332")
            compare(titles(p, "carrier"), ["Deutsche Telekom AG"])
            p.activate(rowIndex(p, r => r.type === "carrier"))
            compare(p.draft.asn, 3320)
            verify(!p.rows[0].selected || p.draft.hasAsn)
            // Choosing a city that does not list the carrier drops it.
            p.setFieldText("")
            p.setTab("cities")
            p.activate(rowIndex(p, r => r.title === "Munich"))
            compare(p.draft.citySlug, "munich")
            compare(p.draft.regionSlug, "bavaria")
            compare(p.draft.hasAsn, false)
            compare(p.chips.map(c => c.kind), ["country", "region", "city"])
            p.removeChip("region")
            compare(p.chips.map(c => c.kind), ["country"])
        }

        function test_country_only_pool() {
            const p = pickerSaved({}, "country")
            verify(p.countryOnly)
            compare(p.rows[0].type, "note")
            compare(p.rows[0].text, "Your Country Geo plan targets by country. Full Geo adds state, city and ISP targeting.")
            const countries = p.rows.filter(r => r.type === "country")
            verify(countries.length > 200)
            verify(countries.every(r => r.trailingIcon === ""))
            compare(p.rows.filter(r => r.type === "label").map(r => r.text), ["Popular", "All countries"])
            compare(p.rows.find(r => r.text === "All countries").count, countries.length - 5)

            p.setFieldText("bav")
            tryCompare(p, "query", "bav")
            tryCompare(p, "loading", false)
            compare(p.rows.length, 1)
            compare(p.rows[0].type, "empty")
            compare(p.rows[0].message, "Nothing found for “bav”. Try a country, state, city or ISP.")
        }

        function test_failed_save_keeps_the_draft() {
            // Without a controller every save fails: the picker stays as it was.
            const p = pickerSaved({}, "country")
            const failed = createTemporaryObject(spyComponent, top, { target: p, signalName: "applyFailed" })
            const applied = createTemporaryObject(spyComponent, top, { target: p, signalName: "applied" })
            p.activate(rowIndex(p, r => r.type === "country" && r.countryCode === "fr"))
            tryCompare(failed, "count", 1)
            compare(applied.count, 0)
            compare(p.draft.countryCode, "")
            compare(p.level, "countries")
            verify(!p.busy)
        }

        function test_recent_section() {
            const munich = target(top.inMunich)
            const p = pickerSaved({}, "full", [munich, target(top.inGermany), munich])
            compare(p.rows.filter(r => r.type === "recent").map(r => r.title), ["Munich", "Germany"])
            compare(p.rows.find(r => r.type === "recent").subtitle, "Bavaria, Germany")
            verify(p.rows.find(r => r.type === "random").selected)
        }

        function test_draft_is_saved() {
            const p = pickerSaved(top.inMunich)
            verify(p.draftIsSaved)
            p.removeChip("city")
            verify(!p.draftIsSaved)
            p.activate(rowIndex(p, r => r.title === "Munich"))
            verify(p.draftIsSaved)
        }

        // ---- Keyed loads ----

        function test_async_value_loads_on_key_changes_only() {
            const v = createTemporaryObject(valueComponent, top, { source: "regions", key: "de" })
            tryCompare(v, "loading", false)
            compare(v.loadCount, 1)
            compare(v.data.length, 16)
            v.key = "de"
            compare(v.loadCount, 1)
            compare(v.data.length, 16)
            v.key = "fr"
            compare(v.loadCount, 2)
            tryCompare(v, "loading", false)
            verify(v.data.some(r => r.name === "Brittany"), JSON.stringify(v.data))

            // A load that fails (no controller for the service's addresses) ends with no data.
            const ips = createTemporaryObject(valueComponent, top, { source: "ispIps", key: "isp1" })
            tryCompare(ips, "loading", false)
            compare(ips.data, undefined)
        }

        // ---- Views ----

        function stageList(view, name) {
            const stage = findChild(view, "stage")
            for (let i = 0; i < stage.children.length; ++i)
                if (stage.children[i].objectName === name)
                    return stage.children[i]
            return null
        }

        function test_leaving_list_keeps_its_rows() {
            const view = createTemporaryObject(pickerComponent, top, { membership: { id: "m1", pool: "full", poolLabel: "Full Geo" } })
            const p = view.model
            tryCompare(p, "loading", false)
            p.activate(rowIndex(p, r => r.type === "country" && r.countryCode === "fr"))
            const leaving = stageList(view, "leavingList")
            verify(leaving)
            verify(leaving.rows.some(r => r.type === "random"))
            verify(!leaving.enabled)
            tryVerify(() => stageList(view, "currentList") !== null)
            const current = stageList(view, "currentList")
            tryVerify(() => current.rows.length > 0 && current.rows[0].title === "Any location in France")
            tryVerify(() => stageList(view, "leavingList") === null, 2000)
        }

        function test_selection_bar_and_country_only_frame() {
            let view = createTemporaryObject(pickerComponent, top, { membership: { id: "m1", pool: "full", poolLabel: "Full Geo" } })
            const button = findChild(view, "applyButton")
            verify(button)
            compare(button.text, "Use this location")
            view = createTemporaryObject(pickerComponent, top, { membership: { id: "m2", pool: "country", poolLabel: "Country Geo" } })
            compare(findChild(view, "applyButton"), null)
        }

        // A screen reader lists the chips' remove buttons by name: each names its part.
        function test_chip_remove_buttons_name_their_part() {
            const view = createTemporaryObject(pickerComponent, top, { membership: { id: "m1", pool: "full", poolLabel: "Full Geo" } })
            const p = view.model
            tryCompare(p, "loading", false)
            p.activate(rowIndex(p, r => r.type === "country" && r.countryCode === "de"))
            tryCompare(p, "loading", false)
            p.activate(rowIndex(p, r => r.type === "place" && r.title === "Bavaria"))
            tryVerify(() => findChild(view, "remove-region") !== null)
            compare(findChild(view, "remove-country").tooltip, "Remove Germany")
            compare(findChild(view, "remove-region").tooltip, "Remove Bavaria")
        }

        function test_isp_picker_frame() {
            let view = createTemporaryObject(ispComponent, top, { membership: { id: "i1", type: "isp", ipCount: 5, countries: ["us", "de"] } })
            verify(findChild(view, "countries").visible)
            compare(findChild(view, "countries").segments.map(s => s.label), ["All", "US", "DE"])
            // The addresses cannot load here: the empty state shows, as for an empty list.
            tryVerify(() => findChild(view, "empty").visible)
            view = createTemporaryObject(ispComponent, top, { membership: { id: "i2", type: "isp", ipCount: 2, countries: ["us"] } })
            verify(!findChild(view, "countries").visible)
        }

        function test_screen_without_membership_is_empty() {
            const screen = createTemporaryObject(screenComponent, top)
            compare(screen.picker, null)
        }
    }
}
