import QtQuick
import Vantrel.Theme
import Vantrel.Components

// The card surface; tappable with an action, with an optional accent line along the top.
Pressable {
    id: root
    default property alias cardContent: inner.data
    property real padding: 16
    property bool accentEdge: false

    pressedScale: 0.985
    radius: 16
    // From the child's own size wishes, so that a child that takes the card's width does not
    // feed back into it.
    readonly property Item _child: inner.children.length > 0 ? inner.children[0] : null
    implicitWidth: (_child ? _child.implicitWidth : 0) + 2 * padding
    implicitHeight: (_child ? Math.max(_child.implicitHeight, _child.height) : 0) + 2 * padding

    Rectangle {
        anchors.fill: parent
        z: -1
        radius: root.radius
        color: Theme.cardSurface
        border.width: 1
        border.color: Theme.hairline
    }

    Rectangle {
        anchors.fill: parent
        z: -1
        radius: root.radius
        color: Theme.hover
        opacity: root.hovered ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }

    Rectangle {
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 2 * root.radius
        height: 1.5
        opacity: root.accentEdge ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 250 } }
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 0.5; color: Theme.accent }
            GradientStop { position: 1; color: "transparent" }
        }
    }

    Item {
        id: inner
        x: root.padding
        y: root.padding
        width: Math.max(0, root.width - 2 * root.padding)
        height: Math.max(0, root.height - 2 * root.padding)
        clip: true
    }
}
