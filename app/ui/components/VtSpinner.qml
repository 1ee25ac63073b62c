import QtQuick
import QtQuick.Shapes
import Vantrel.Theme

// A small busy ring: a faint full circle with a white quarter arc, one turn every 850 ms.
Item {
    id: root
    property real size: 16
    property real lineWidth: 2
    implicitWidth: size
    implicitHeight: size

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: root.lineWidth
        border.color: Theme.spinnerTrack
    }
    Shape {
        anchors.fill: parent
        antialiasing: true
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: Theme.spinDuration
            loops: Animation.Infinite
            running: root.visible
        }
        ShapePath {
            strokeColor: "white"
            strokeWidth: root.lineWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: root.size / 2
                centerY: root.size / 2
                radiusX: (root.size - root.lineWidth) / 2
                radiusY: radiusX
                startAngle: -90
                sweepAngle: 90
            }
        }
    }
}
