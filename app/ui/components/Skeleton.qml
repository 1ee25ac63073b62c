import QtQuick
import Vantrel.Theme

// A placeholder block with a faint shimmer sweeping left to right every 1500 ms.
Rectangle {
    id: root
    property real cornerRadius: 8

    implicitWidth: parent ? parent.width : 100
    implicitHeight: 14
    radius: cornerRadius
    color: Qt.rgba(1, 1, 1, 0.05)
    clip: true

    Rectangle {
        id: shimmer
        width: Math.max(40, root.width * 0.5)
        height: root.height
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0) }
            GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0.06) }
            GradientStop { position: 1; color: Qt.rgba(1, 1, 1, 0) }
        }
        NumberAnimation on x {
            from: -shimmer.width
            to: root.width
            duration: 1500
            loops: Animation.Infinite
            running: root.visible
        }
    }
}
