import QtQuick
import QtQuick.Templates as T
import QtTest
import Vantrel.Theme
import Vantrel.Screens

// The settings views: the TTL editor's presets and stepper, the bypass editor's adding,
// refusing and removing, the sign-out dialog's answers, the language sheet's order of
// closing and choosing, and the page's sections by session mode and header kind.
Item {
    id: top
    width: 720
    height: 900

    Component {
        id: ttlComponent
        TtlEditor { width: 400 }
    }
    Component {
        id: bypassComponent
        BypassList { width: 420 }
    }
    Component {
        id: dialogComponent
        SignOutDialog {}
    }
    Component {
        id: sheetComponent
        LanguageSheet {}
    }
    Component {
        id: screenComponent
        SettingsScreen { width: top.width; height: top.height }
    }

    SignalSpy { id: spy }
    SignalSpy { id: spy2 }

    function watch(s, target, signalName) {
        s.target = null
        s.signalName = signalName
        s.target = target
        s.clear()
    }

    TestCase {
        name: "Settings"
        when: windowShown

        function presets(editor) {
            const out = []
            for (let i = 0; i < 5; ++i)
                out.push(findChild(editor, "preset" + i))
            return out
        }

        function test_ttl_presets_by_value_and_width() {
            const editor = createTemporaryObject(ttlComponent, top, { value: 600 })
            const p = presets(editor)
            compare(p.map(b => b.checked), [false, false, true, false, false])
            compare(p[2].text, "10 min")
            verify(p[2] instanceof T.RadioButton, "a radio button to assistive technology")
            compare(p.map(b => b.y), [0, 0, 0, 0, 0], "five to a row from 280 wide")

            editor.value = 570
            compare(p.map(b => b.checked), [false, false, false, false, false], "a value between presets highlights none")

            editor.width = 270
            verify(p[3].y > p[0].y, "narrower than 280 they wrap")
            compare(p[3].x, p[0].x, "three to a row")
            compare(p[2].y, p[0].y)
        }

        function test_ttl_taps_emit_stored_values() {
            const editor = createTemporaryObject(ttlComponent, top, { value: 45 })
            watch(spy, editor, "edited")
            const minus = findChild(editor, "decrease")
            mouseClick(minus)
            compare(spy.signalArguments[0][0], 30, "45 minus 30 is clamped to 30")

            editor.value = 30
            mouseClick(minus)
            compare(spy.signalArguments[1][0], 30)

            editor.value = 86390
            mouseClick(findChild(editor, "increase"))
            compare(spy.signalArguments[2][0], 86400)

            const p = presets(editor)
            mouseClick(p[1])
            compare(spy.signalArguments[3][0], 300)
            // The stored value decides what is checked, not the tap.
            compare(p[1].checked, false)
            editor.value = 300
            compare(p[1].checked, true)
            compare(findChild(editor, "shownValue").text, "300s")
        }

        function typeText(text) {
            for (const c of text)
                keyClick(c)
        }

        function test_bypass_add_normalised_rule() {
            const list = createTemporaryObject(bypassComponent, top, { rules: ["localhost", "*.local"] })
            watch(spy, list, "edited")
            list.field.forceActiveFocus()
            typeText("HTTPS://Shop.Example.COM/cart")
            keyClick(Qt.Key_Return)
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], ["localhost", "*.local", "shop.example.com"])
            compare(list.field.text, "", "the input empties")
            compare(list.invalid, false)

            // A rule already listed empties the input without a change.
            typeText("LocalHost")
            mouseClick(findChild(list, "add"))
            compare(spy.count, 1)
            compare(list.field.text, "")
        }

        function test_bypass_refuses_what_is_no_rule() {
            const list = createTemporaryObject(bypassComponent, top, { rules: ["localhost"] })
            watch(spy, list, "edited")
            const frame = findChild(list, "fieldFrame")
            list.field.forceActiveFocus()
            typeText("not a host!")
            keyClick(Qt.Key_Return)
            compare(spy.count, 0, "nothing is stored")
            compare(list.invalid, true)
            compare(list.field.text, "not a host!", "the text stays")
            compare(frame.stateColor, Theme.danger)

            keyClick(Qt.Key_Backspace)
            compare(list.invalid, false, "an edit clears the mark")
            compare(frame.stateColor, Theme.accent)
            compare(list.field.Accessible.role, Accessible.EditableText)
            compare(list.field.Accessible.name, "example.com or *.example.com")
        }

        function test_bypass_chips_keyed_and_removable() {
            const list = createTemporaryObject(bypassComponent, top, { rules: ["a.example", "b.example"] })
            watch(spy, list, "edited")
            const first = findChild(list, "chip:a.example")
            verify(first)
            list.rules = ["a.example", "b.example", "c.example"]
            compare(findChild(list, "chip:a.example"), first, "a rule that stays keeps its chip")
            verify(findChild(list, "chip:c.example"))

            const remove = findChild(findChild(list, "chip:b.example"), "remove")
            compare(findChild(remove, "button").Accessible.name, "Remove b.example")
            tryCompare(findChild(list, "chip:b.example"), "opacity", 1)
            mouseClick(remove)
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], ["a.example", "c.example"])
            list.rules = spy.signalArguments[0][0]
            compare(findChild(list, "chip:b.example"), null)
        }

        function test_sign_out_dialog_answers() {
            const dialog = createTemporaryObject(dialogComponent, top)
            watch(spy, dialog, "confirmed")

            dialog.open()
            tryCompare(dialog, "opened", true)
            mouseClick(top, 5, 5)
            tryCompare(dialog, "visible", false)
            compare(spy.count, 0, "a tap outside keeps the session")

            dialog.open()
            tryCompare(dialog, "opened", true)
            mouseClick(findChild(dialog.contentItem, "cancel"))
            tryCompare(dialog, "visible", false)
            compare(spy.count, 0)

            dialog.open()
            tryCompare(dialog, "opened", true)
            const confirm = findChild(dialog.contentItem, "confirm")
            const cancel = findChild(dialog.contentItem, "cancel")
            compare(confirm.Accessible.name, "Sign out")
            compare(confirm.width, cancel.width, "two buttons of equal width")
            verify(confirm.x + confirm.width >= dialog.availableWidth - 1, "filling the row")
            mouseClick(confirm)
            compare(spy.count, 1)
            tryCompare(dialog, "visible", false)
        }

        function test_language_sheet_closes_before_choosing_data() {
            return [
                { tag: "a language", row: "language:de", code: "de" },
                { tag: "automatic", row: "language:", code: "" },
            ]
        }
        function test_language_sheet_closes_before_choosing(d) {
            const sheet = createTemporaryObject(sheetComponent, top, { language: "fr" })
            const closedWhenChosen = []
            sheet.chosen.connect(() => closedWhenChosen.push(!sheet.visible))
            watch(spy, sheet, "chosen")
            sheet.open()
            tryCompare(sheet, "opened", true)

            const row = findChild(sheet.contentItem, d.row)
            compare(findChild(sheet.contentItem, "language:fr").selected, true)
            mouseClick(row)
            compare(spy.count, 0, "nothing is chosen while the sheet is still up")
            tryCompare(spy, "count", 1)
            compare(spy.signalArguments[0][0], d.code)
            compare(closedWhenChosen, [true])
        }

        function test_language_rows_named_by_own_names() {
            const sheet = createTemporaryObject(sheetComponent, top, { language: "" })
            sheet.open()
            tryCompare(sheet, "opened", true)
            compare(findChild(sheet.contentItem, "language:").selected, true)
            compare(findChild(sheet.contentItem, "language:ja").Accessible.name, "日本語")
            compare(findChild(sheet.contentItem, "language:pt-BR").Accessible.name, "Português (Brasil)")
            sheet.close()
            tryCompare(sheet, "visible", false)
        }

        function test_screen_ttl_editor_follows_session_mode() {
            const screen = createTemporaryObject(screenComponent, top, {
                settings: { sessionMode: "sticky", ttlSeconds: 1800, strict: true, autoConnect: false,
                            language: "", bypassList: ["localhost"] }
            })
            const box = findChild(screen, "ttlBox")
            const editor = findChild(screen, "ttlEditor")
            tryCompare(box, "visible", true)
            compare(editor.value, 1800)
            compare(findChild(screen, "sessionMode").value, "sticky")

            screen.settings = Object.assign({}, screen.settings, { sessionMode: "rotating" })
            verify(box.height > 0, "the editor folds away with an animation")
            tryCompare(box, "visible", false)

            screen.settings = Object.assign({}, screen.settings, { sessionMode: "sticky" })
            tryCompare(box, "height", box.editorTop + editor.implicitHeight)
            compare(editor.value, 1800)
        }

        function test_screen_controls_and_header_data() {
            return [
                { tag: "pushed", inShell: false },
                { tag: "in the shell", inShell: true },
            ]
        }
        function test_screen_controls_and_header(d) {
            const screen = createTemporaryObject(screenComponent, top, {
                inShell: d.inShell,
                settings: { sessionMode: "sticky", ttlSeconds: 600, strict: true, autoConnect: false,
                            language: "it", bypassList: [] }
            })
            const back = findChild(screen, "back")
            compare(back.visible, !d.inShell)
            if (!d.inShell) {
                watch(spy, screen, "back")
                mouseClick(back)
                compare(spy.count, 1)
            }

            const strict = findChild(findChild(screen, "strict").toggle, "button")
            verify(strict instanceof T.CheckBox, "a check box to assistive technology")
            compare(strict.Accessible.name, "Strict location")
            compare(strict.checked, true)
            compare(findChild(findChild(screen, "autoConnect").toggle, "button").checked, false)

            const languageRow = findChild(screen, "languageRow")
            compare(languageRow.Accessible.name, "App language")
            compare(languageRow.value, "English", "an unknown stored code shows as English")
            compare(findChild(screen, "accountTitle").text, "API key", "no session")
            compare(findChild(screen, "maskedKey").visible, false)

            const signOut = findChild(screen, "signOut")
            compare(signOut.Accessible.name, "Sign out")
        }
    }
}
