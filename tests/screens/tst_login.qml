import QtQuick
import QtTest
import Vantrel.Screens

// The login screen's own behaviour: the layout by window width, the key surviving a change
// of layout, the error and shake on a failed check, and a key that assistive technology
// reads neither as a name nor, while hidden, as the field's text. (The service call needs
// the controller and is left to the journey test.)
TestCase {
    id: testCase
    name: "Login"
    width: 839
    height: 760
    when: windowShown

    Component {
        id: screenComponent
        LoginScreen { anchors.fill: parent }
    }

    // 40 characters of the key alphabet: well-formed, and nothing else on screen contains it.
    readonly property string key: "Zq7Xw3Vb9Nm2Lk5Jh8Gf4Ds6Ap1Qe0Rt7Yu3Io9P"

    function setWindowWidth(w) {
        testCase.Window.window.width = w
        tryCompare(testCase.Window.window, "width", w)
    }
    // TestCase itself is hidden: the screen goes straight into the window.
    function showScreen() { return createTemporaryObject(screenComponent, testCase.Window.window.contentItem) }
    function form(screen) { return findChild(screen, "loginForm") }
    function field(screen) { return findChild(screen, "keyField") }
    function type(text) {
        for (const c of text)
            keyClick(c)
    }
    // Every accessible name of the shown items under `item` (the item's own included).
    function accessibleNames(item) {
        if (!item.visible)
            return []
        const a = item.Accessible
        let names = a && a.name ? [a.name] : []
        for (let i = 0; i < item.children.length; ++i)
            names = names.concat(accessibleNames(item.children[i]))
        return names
    }

    function init() { setWindowWidth(839) }

    function test_layout_by_width_data() {
        return [
            { tag: "839 compact", width: 839, wide: null, compact: "compactLogin" },
            { tag: "840 wide", width: 840, wide: "wideLogin", compact: null },
        ]
    }
    function test_layout_by_width(d) {
        setWindowWidth(d.width)
        const screen = showScreen()
        verify(screen)
        compare(findChild(screen, "wideLogin") ? "wideLogin" : null, d.wide)
        compare(findChild(screen, "compactLogin") ? "compactLogin" : null, d.compact)
    }

    function test_key_survives_layout_change() {
        const screen = showScreen()
        field(screen).forceActiveFocus()
        type("abc123")
        setWindowWidth(840)
        tryVerify(() => findChild(screen, "wideLogin") !== null)
        compare(form(screen).keyText, "abc123")
        setWindowWidth(839)
        tryVerify(() => findChild(screen, "compactLogin") !== null)
        compare(form(screen).keyText, "abc123")
    }

    function test_failed_check_shows_message_shakes_and_clears_on_typing_data() {
        return [
            { tag: "empty", text: "", message: "Paste your API key to continue." },
            { tag: "blank", text: "   ", message: "Paste your API key to continue." },
            { tag: "malformed", text: "abc-def",
              message: "That doesn't look like a Vantrel API key. Copy it again from your dashboard." },
        ]
    }
    function test_failed_check_shows_message_shakes_and_clears_on_typing(d) {
        const screen = showScreen()
        const f = form(screen)
        field(screen).forceActiveFocus()
        type(d.text)
        keyClick(Qt.Key_Return)
        compare(f.check.error, d.message)
        tryVerify(() => accessibleNames(screen).indexOf(d.message) >= 0, 1000, "the message is readable as a label")
        // The shake runs from its start and settles back in place.
        verify(f.shakeProgress < 1)
        tryCompare(f, "shakeProgress", 1)
        compare(f.shakeOffset, 0)
        compare(form(screen).keyText, d.text)

        keyClick(Qt.Key_X)
        compare(f.check.error, "")
        tryVerify(() => accessibleNames(screen).indexOf(d.message) < 0)
    }

    function test_key_hidden_from_assistive_technology_data() {
        return [ { tag: "compact", width: 839 }, { tag: "wide", width: 840 } ]
    }
    function test_key_hidden_from_assistive_technology(d) {
        setWindowWidth(d.width)
        const screen = showScreen()
        const input = field(screen)
        input.forceActiveFocus()
        type(key)
        compare(form(screen).keyText, key)
        compare(input.echoMode, TextInput.Password)
        compare(input.Accessible.name, "Enter your API key")
        for (const revealed of [false, true]) {
            form(screen).revealed = revealed
            // What assistive technology reads as the field's text.
            compare(input.text, revealed ? key : "•".repeat(key.length))
            const names = accessibleNames(screen)
            verify(names.indexOf("Enter your API key") >= 0 && names.indexOf("Continue") >= 0, "the walk reaches the form")
            const leaked = names.filter(n => n.indexOf(key.slice(0, 8)) >= 0)
            compare(leaked, [], revealed ? "revealed" : "hidden")
        }
        compare(input.echoMode, TextInput.Normal)
    }
}
