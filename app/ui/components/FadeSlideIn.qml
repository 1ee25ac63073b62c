import QtQuick
import Vantrel.Theme
import Vantrel.Components

// Entrance: after `delay` ms, fades in and rises by `offset` on the emphasis curve. Use
// `Motion.stagger(index, 60)` for the delay of numbered sections.
Item {
    id: root
    default property alias content: holder.data
    property int delay: 0
    property real offset: 16
    property int duration: Theme.entranceDuration
    property real progress: 0

    implicitWidth: holder.children.length > 0 ? holder.children[0].implicitWidth : 0
    implicitHeight: holder.children.length > 0 ? holder.children[0].implicitHeight : 0
    opacity: Motion.fade(progress)

    Item {
        id: holder
        width: root.width
        height: root.height
        transform: Translate { y: (1 - root.progress) * root.offset }
    }

    NumberAnimation {
        id: enter
        target: root
        property: "progress"
        from: 0
        to: 1
        duration: root.duration
        easing.type: Easing.BezierSpline
        easing.bezierCurve: Theme.emphasisCurve
    }
    Timer {
        id: wait
        interval: root.delay
        // After a delay it starts only if it is still shown.
        onTriggered: if (root.visible) enter.start(); else root.progress = 1
    }
    Component.onCompleted: {
        if (delay <= 0)
            enter.start()
        else
            wait.start()
    }
}
