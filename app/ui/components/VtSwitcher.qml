import QtQuick
import Vantrel.Theme
import Vantrel.Components

// Replaces one child by the next when `key` changes: the new one fades in while sliding
// (15 % of its height from below, or 8 % of its width from the right), the old one fades out.
Item {
    id: root
    property var key
    property Component sourceComponent: null
    property int duration: 250
    property string axis: "vertical"
    // Children take the switcher's width (for wrapping text).
    property bool fillWidth: false

    property Item current: null
    readonly property Item currentItem: current ? current.item : null

    implicitWidth: current ? current.implicitWidth : 0
    implicitHeight: current ? current.implicitHeight : 0

    function _swap(animated) {
        if (current)
            current.leave()
        current = slotComponent.createObject(root, { content: sourceComponent, entering: animated })
    }

    onKeyChanged: if (_ready) Qt.callLater(_swap, true)
    property bool _ready: false
    Component.onCompleted: { _swap(false); _ready = true }

    Component {
        id: slotComponent
        Item {
            id: slot
            property Component content
            property bool entering: false
            property real progress: entering ? 0 : 1
            readonly property Item item: loader.item
            readonly property real offset: root.axis === "vertical" ? 0.15 * height : 0.08 * width

            function leave() { exit.start() }

            anchors.centerIn: parent
            implicitWidth: loader.item ? loader.item.implicitWidth : 0
            implicitHeight: loader.item ? loader.item.implicitHeight : 0
            width: root.fillWidth ? root.width : implicitWidth
            height: implicitHeight
            opacity: Motion.fade(progress)
            transform: Translate {
                x: root.axis === "vertical" ? 0 : (1 - slot.progress) * slot.offset
                y: root.axis === "vertical" ? (1 - slot.progress) * slot.offset : 0
            }

            Loader {
                id: loader
                width: root.fillWidth ? slot.width : implicitWidth
                sourceComponent: slot.content
            }
            NumberAnimation {
                running: slot.entering
                target: slot
                property: "progress"
                from: 0
                to: 1
                duration: root.duration
                easing.type: Easing.BezierSpline
                easing.bezierCurve: Theme.emphasisCurve
            }
            SequentialAnimation {
                id: exit
                NumberAnimation {
                    target: slot
                    property: "opacity"
                    to: 0
                    duration: root.duration
                    easing.type: Easing.InCubic
                }
                ScriptAction { script: slot.destroy() }
            }
        }
    }
}
