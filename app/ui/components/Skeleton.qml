import QtQuick
import Vantrel.Theme

// A placeholder block with a faint shimmer sweeping left to right every 1500 ms.
Rectangle {
    id: root
    property real cornerRadius: 8

    implicitWidth: parent ? parent.width : 100
    implicitHeight: 14
    radius: cornerRadius
    color: Theme.skeleton
    clip: true

    Rectangle {
        id: shimmer
        width: Math.max(40, root.width * 0.5)
        height: root.height
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 0.5; color: Theme.shimmer }
            GradientStop { position: 1; color: "transparent" }
        }
        NumberAnimation on x {
            from: -shimmer.width
            to: root.width
            duration: Theme.shimmerDuration
            loops: Animation.Infinite
            running: root.visible
        }
    }
}
