import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Vantrel.Components

// Shielded content leaves focus and the accessibility tree (it is hidden) behind a picture of
// itself; a resize shows it again and pictures it anew at the new size; lifted, the content is
// back as it was, with what changed meanwhile (a page stack popped while hidden) drawn.
Item {
    id: root
    width: 300
    height: 200

    ContentShield {
        id: shield
        width: parent.width
        height: parent.height
        focus: true
        settleDelay: 100

        StackView {
            id: stack
            anchors.fill: parent
            initialItem: Rectangle { color: "#ff0000" }
        }
        TextInput {
            id: field
            y: 100
            width: 200
            height: 30
            focus: true
            text: "draft"
        }
    }
    Component { id: page; Rectangle { color: "#0000ff" } }

    TestCase {
        name: "ContentShield"
        when: windowShown

        function colourAt(x, y) {
            return grabImage(root).pixel(x, y)
        }

        function test_shieldedContentIsAPictureAndComesBackAsItIs() {
            field.forceActiveFocus()
            keyClick(Qt.Key_End)
            keyClick(Qt.Key_S)
            compare(field.text, "drafts")
            stack.push(page, {}, StackView.Immediate)
            verify(Qt.colorEqual(colourAt(10, 10), "#0000ff"))

            shield.shielded = true
            verify(!shield.enabled)
            tryVerify(() => shield.covered, 2000)
            verify(!field.visible, "hidden: out of focus and of the accessibility tree")
            verify(Qt.colorEqual(colourAt(10, 10), "#0000ff"), "the picture shows the content")

            shield.width = 260
            verify(!shield.covered)
            verify(field.visible, "shown again while it lays itself out")
            tryVerify(() => shield.covered, 2000)
            const picture = findChild(shield, "shieldPicture")
            compare(picture.width, 260)
            compare(picture.sourceSize.width, Math.ceil(260 * Screen.devicePixelRatio))

            // The page stack pops while hidden; lifted, the first page shows.
            stack.pop(null)
            wait(600)
            shield.shielded = false
            verify(field.visible)
            verify(!picture.visible)
            compare(field.text, "drafts", "typed text kept")
            compare(stack.depth, 1)
            field.forceActiveFocus()
            verify(field.activeFocus)
            tryVerify(() => Qt.colorEqual(colourAt(10, 10), "#ff0000"), 2000)
            shield.width = root.width
        }
    }
}
