import QtQuick
import Vantrel.Theme
import Vantrel.Components

// The card surface, its content inset by `padding`. When `interactive` it reacts to hover and
// press and emits `clicked` (a button named `accessibleName`). The button is a layer under the
// content, so the content stays enabled and clickable whether or not the card is interactive.
Item {
    id: root
    default property alias cardContent: inner.data
    property bool interactive: false
    property string accessibleName: ""
    property real padding: Theme.cardPadding
    property real radius: Theme.cardRadius
    property bool accentEdge: false
    readonly property alias hovered: tap.hovered
    readonly property alias pressed: tap.pressed
    signal clicked()

    // From the child's own size wishes, so that a child that takes the card's width does not
    // feed back into it.
    readonly property Item _child: inner.children.length > 0 ? inner.children[0] : null
    implicitWidth: (_child ? _child.implicitWidth : 0) + 2 * padding
    implicitHeight: (_child ? Math.max(_child.implicitHeight, _child.height) : 0) + 2 * padding

    Item {
        id: frame
        anchors.fill: parent
        scale: tap.pressed ? 0.985 : 1.0
        Behavior on scale {
            NumberAnimation {
                duration: tap.pressed ? Theme.pressInDuration : Theme.pressOutDuration
                easing.type: tap.pressed ? Easing.OutQuad : Easing.OutBack
                easing.overshoot: 1.4
            }
        }

        Rectangle {
            anchors.fill: parent
            radius: root.radius
            color: Theme.cardSurface
        }

        Pressable {
            id: tap
            objectName: "button"
            anchors.fill: parent
            enabled: root.interactive
            text: root.accessibleName
            pressedScale: 1
            hoverColor: Theme.hover
            radius: root.radius
            Accessible.ignored: !root.interactive || !visible
            onClicked: root.clicked()
        }

        // Clipped to the card's box by a scissor, which costs nothing per frame. Content inset
        // by at least 0.3 × radius cannot reach the rounded corners; only a card with less
        // padding masks its content to the rounded shape, in a layer that is redrawn when the
        // content changes, not every frame (the software renderer has no layers: box clip).
        Item {
            id: clipBox
            objectName: "clip"
            anchors.fill: parent
            readonly property bool masked: root.padding < 0.3 * root.radius
                                           && GraphicsInfo.api !== GraphicsInfo.Software
            clip: !masked
            layer.enabled: masked
            // The mask comes from its own file, loaded only here (see RoundedMask.qml); the
            // layer hands its texture to `source`, which is passed on.
            layer.effect: Item {
                id: effect
                property var source
                Loader {
                    anchors.fill: parent
                    source: "RoundedMask.qml"
                    onLoaded: {
                        item.source = Qt.binding(() => effect.source)
                        item.radius = Qt.binding(() => root.radius)
                    }
                }
            }

            Item {
                id: inner
                x: root.padding
                y: root.padding
                width: Math.max(0, root.width - 2 * root.padding)
                height: Math.max(0, root.height - 2 * root.padding)
            }
        }

        Rectangle {
            // The hairline on top: content that reaches the edge stays under it.
            anchors.fill: parent
            radius: root.radius
            color: "transparent"
            border.width: 1
            border.color: Theme.hairline
        }

        Rectangle {
            anchors.top: parent.top
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width - 2 * root.radius
            height: 1.5
            opacity: root.accentEdge ? 1 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: Theme.changeDuration } }
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 0.5; color: Theme.accent }
                GradientStop { position: 1; color: "transparent" }
            }
        }
    }
}
