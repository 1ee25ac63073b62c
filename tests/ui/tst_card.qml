import QtQuick
import QtTest
import Vantrel.Components

Item {
    id: root
    width: 600
    height: 400
    property int cardTaps: 0
    property int linkTaps: 0

    VtCard {
        id: plain
        width: 260
        // Dimmed like an inactive membership: its link still works.
        opacity: 0.5
        onClicked: root.cardTaps++
        VtLinkButton { id: plainLink; text: "Open in panel"; onClicked: root.linkTaps++ }
    }
    VtCard {
        id: tappable
        y: 120
        width: 260
        height: 90
        interactive: true
        accessibleName: "Residential · Premium"
        onClicked: root.cardTaps++
        VtLinkButton { id: innerLink; text: "Renew"; onClicked: root.linkTaps++ }
    }
    VtCard { id: flush; x: 300; width: 200; height: 80; padding: 0 }

    TestCase {
        name: "Card"
        when: windowShown

        function init() { root.cardTaps = 0; root.linkTaps = 0 }

        function test_plainCardKeepsItsContentClickableAndIgnoresTaps() {
            verify(plainLink.enabled)
            mouseClick(plainLink)
            compare(root.linkTaps, 1)
            mouseClick(plain, plain.width - 10, plain.height - 10)
            compare(root.cardTaps, 0)
            verify(!plain.hovered)
        }

        function test_interactiveCardTapsAroundItsContent() {
            mouseClick(tappable, tappable.width - 10, tappable.height - 10)
            compare(root.cardTaps, 1)
            mouseClick(innerLink)
            compare(root.linkTaps, 1)
            compare(root.cardTaps, 1)  // the link took that tap
        }

        function test_onlyTheInteractiveCardIsAButton() {
            const layer = findChild(tappable, "button")
            compare(layer.Accessible.role, Accessible.Button)
            compare(layer.Accessible.name, "Residential · Premium")
            verify(layer.enabled)
            verify(!findChild(plain, "button").enabled)
        }

        function test_onlyContentThatCanReachTheCornersIsMasked() {
            // Padding of at least 0.3 × radius keeps content off the corners: a plain box clip.
            const boxed = findChild(plain, "clip")
            verify(boxed.clip)
            compare(boxed.layer.enabled, false)
            // The software renderer here has no layers: the flush card falls back to the box clip.
            verify(findChild(flush, "clip").clip)
        }
    }
}
