import QtQuick
import Vantrel.Theme

// A rounded bar; its colour warns when the fraction is low (≤ 0.10 danger, ≤ 0.25 warning).
Item {
    id: root
    property real fraction: 0
    readonly property real clamped: isNaN(fraction) ? 0 : Math.max(0, Math.min(1, fraction))
    readonly property color fillColor: clamped <= 0.10 ? Theme.danger : clamped <= 0.25 ? Theme.warning : Theme.accent
    property real shown: 0

    implicitHeight: 6
    implicitWidth: 200

    // Grows from 0 on first display; later changes animate from the shown value.
    Component.onCompleted: shown = Qt.binding(function() { return root.clamped })
    Behavior on shown {
        NumberAnimation { duration: Theme.progressDuration; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.emphasisCurve }
    }

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Theme.barTrack
    }
    Rectangle {
        objectName: "fill"
        height: parent.height
        width: root.width * root.shown
        radius: height / 2
        color: root.fillColor
        visible: width > 0.5
    }
}
