import QtQuick
import Vantrel.Theme
import Vantrel.I18n

// The progress of an update: the download's share, or a sliding segment while the length of
// the step is unknown (verifying, preparing the installation). Always in the accent colour:
// unlike a traffic bar, a small share is no warning.
Item {
    id: root
    property bool determinate: true
    property real fraction: 0
    readonly property real clamped: isNaN(fraction) ? 0 : Math.max(0, Math.min(1, fraction))

    implicitHeight: 6
    implicitWidth: 200
    clip: true
    Accessible.role: Accessible.ProgressBar
    Accessible.name: I18n.tr("Update progress")
    Accessible.ignored: !visible

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Theme.barTrack
    }
    Rectangle {
        objectName: "fill"
        visible: root.determinate && width > 0.5
        width: root.width * root.clamped
        height: parent.height
        radius: height / 2
        color: Theme.accent
        Behavior on width {
            NumberAnimation { duration: Theme.progressDuration; easing.type: Easing.OutCubic }
        }
    }
    Rectangle {
        id: segment
        visible: !root.determinate
        width: root.width * 0.3
        height: parent.height
        radius: height / 2
        color: Theme.accent
        NumberAnimation on x {
            running: !root.determinate && root.visible
            loops: Animation.Infinite
            from: -segment.width
            to: root.width
            duration: 1200
            easing.type: Easing.InOutCubic
        }
    }
}
