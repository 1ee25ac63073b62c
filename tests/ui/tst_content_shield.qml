import QtQuick
import QtTest
import Vantrel.Components

// Shielded content leaves focus and the accessibility tree (it is hidden), yet still shows:
// its picture follows its changes and its size, and it comes back as it was.
Item {
    id: root
    width: 300
    height: 200

    ContentShield {
        id: shield
        width: parent.width
        height: parent.height
        focus: true

        Rectangle {
            id: block
            width: 50
            height: 50
            color: "#ff0000"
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

    TestCase {
        name: "ContentShield"
        when: windowShown

        function redAt(x, y) {
            const image = grabImage(root)
            return Qt.colorEqual(image.pixel(x, y), "#ff0000")
        }

        function test_shieldedContentIsHiddenButStillDrawn() {
            field.forceActiveFocus()
            keyClick(Qt.Key_End)
            keyClick(Qt.Key_S)
            compare(field.text, "drafts")
            waitForRendering(root)
            verify(redAt(10, 10))

            shield.shielded = true
            verify(!field.visible, "hidden: out of focus and of the accessibility tree")
            verify(!shield.enabled)
            waitForRendering(root)
            verify(redAt(10, 10), "the picture shows the content")

            block.x = 150
            waitForRendering(root)
            tryVerify(() => redAt(160, 10) && !redAt(10, 10), 2000, "the picture follows a change")
            shield.width = 260
            block.x = 220
            waitForRendering(root)
            tryVerify(() => redAt(230, 10), 2000, "and the new size")

            shield.shielded = false
            verify(field.visible)
            compare(field.text, "drafts", "typed text kept")
            field.forceActiveFocus()
            verify(field.activeFocus)
            waitForRendering(root)
            verify(redAt(230, 10))
            block.x = 0
            shield.width = root.width
        }
    }
}
