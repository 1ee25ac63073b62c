import QtQuick
import QtTest
import Vantrel.Links
import Vantrel.Components

Item {
    id: root
    width: 600
    height: 400

    PageScaffold {
        id: page
        anchors.fill: parent
        Item { id: deep; anchors.fill: parent; Item { id: deeper } }
    }

    TestCase {
        name: "Links"
        when: windowShown

        function test_failedOpenShowsTheAddressForThreeSeconds() {
            const url = "https://127.0.0.1:9/panel/membership/abc?x=1"
            compare(Links.openExternal(deeper, url), false)
            compare(page.messages.message, "Couldn't open " + url)
            verify(page.messages.showing)
            wait(2500)
            verify(page.messages.showing)
            tryCompare(page.messages, "showing", false, 2000)
        }

        function init() { page.messages.hideMessage() }

        function test_withoutMessageAreaNothingIsShown() {
            const lone = Qt.createQmlObject("import QtQuick; Item {}", root)
            compare(Links.openExternal(lone, "https://127.0.0.1:9/"), false)
            verify(!page.messages.showing)
            lone.destroy()
        }
    }
}
