import QtQuick
import QtTest
import Vantrel.Components

Item {
    id: root
    width: 500
    height: 200
    property var reported: []
    property string ownerText: "Ber"

    VtSearchField {
        id: field
        width: 400
        text: root.ownerText
        hint: "Search"
        onTextEdited: text => root.reported.push(text)
    }

    TestCase {
        name: "SearchField"
        when: windowShown

        function init() {
            field.input.text = "Ber"
            root.reported = []
        }

        function test_editsReportTheWholeText() {
            field.input.forceActiveFocus()
            field.input.cursorPosition = field.input.text.length
            keyClick(Qt.Key_L)
            compare(root.reported, ["Berl"])
            verify(field.focused)
        }

        function test_clearReportsEmptyTextOnce() {
            field.input.text = "Paris"
            const clear = findChild(field, "clear")
            tryCompare(clear, "opacity", 1)
            mouseClick(clear)
            compare(root.reported, [""])
            compare(field.input.text, "")
            tryCompare(clear, "visible", false)
            mouseClick(clear)  // gone: a second click reports nothing
            compare(root.reported, [""])
        }

        function test_ownerTextReplacesTheFieldText() {
            field.input.text = "typed"
            root.ownerText = "Lisbon"
            compare(field.input.text, "Lisbon")
            compare(root.reported, [])  // replacing is not an edit
        }
    }
}
