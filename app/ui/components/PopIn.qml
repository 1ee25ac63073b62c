import QtQuick
import Vantrel.Theme

// A springy entrance for small marks: scales from 0.4 to 1 with a slight overshoot.
Item {
    id: root
    default property alias content: holder.data
    property real popScale: 0.4

    implicitWidth: holder.children.length > 0 ? holder.children[0].implicitWidth : 0
    implicitHeight: holder.children.length > 0 ? holder.children[0].implicitHeight : 0
    opacity: Math.max(0, Math.min(1, (popScale - 0.4) / 0.6))

    Item {
        id: holder
        anchors.fill: parent
        scale: root.popScale
    }
    NumberAnimation on popScale {
        from: 0.4
        to: 1.0
        duration: Theme.popDuration
        easing.type: Easing.OutBack
    }
}
