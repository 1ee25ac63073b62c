import QtQuick
import QtQuick.Templates as T
import Vantrel.Theme
import Vantrel.Components

// A segmented choice. `segments` is a list of {value, label, icon}; tapping any segment,
// the selected one included, emits `activated` with its value. Segments are radio buttons
// named by their labels, checked when selected.
Rectangle {
    id: root
    property var segments: []
    property var value
    signal activated(var value)

    readonly property int count: segments ? segments.length : 0
    readonly property int selectedIndex: {
        let found = -1
        for (let i = 0; i < count && found < 0; ++i)
            if (segments[i].value === value)
                found = i
        return Math.max(0, Math.min(found, count - 1))
    }
    readonly property real segmentWidth: count > 0 ? (width - 6) / count : 0

    implicitHeight: 40
    implicitWidth: 280
    radius: 12
    color: Theme.subtleFill
    border.width: 1
    border.color: Theme.hairline
    opacity: enabled ? 1 : 0.5

    Rectangle {
        id: thumb
        objectName: "thumb"
        visible: root.count > 0
        y: 3
        height: root.height - 6
        width: root.segmentWidth
        x: 3 + root.selectedIndex * root.segmentWidth
        radius: 9
        color: Theme.raisedSurface
        border.width: 1
        border.color: Theme.raisedBorder
        Behavior on x {
            NumberAnimation { duration: Theme.thumbDuration; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.emphasisCurve }
        }
    }

    Row {
        x: 3
        y: 3
        Repeater {
            model: root.count
            T.RadioButton {
                id: segment
                objectName: "segment" + index
                required property int index
                readonly property var entry: root.segments[index]
                readonly property bool isSelected: index === root.selectedIndex
                readonly property color tint: isSelected ? Theme.textPrimary : Theme.textMuted
                width: root.segmentWidth
                height: root.height - 6
                padding: 0
                spacing: 0
                hoverEnabled: true
                focusPolicy: Qt.TabFocus
                autoExclusive: false
                text: entry.label || ""
                // The template checks a tapped radio button itself; the owner decides, so the
                // state is bound again after every tap.
                checked: isSelected
                Accessible.name: text
                Accessible.ignored: !visible
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: {
                    root.activated(entry.value)
                    checked = Qt.binding(function() { return segment.isSelected })
                }
                indicator: null
                background: null

                HoverHandler {
                    enabled: segment.enabled
                    cursorShape: Qt.PointingHandCursor
                }
                Rectangle {
                    // Keyboard focus ring.
                    anchors.fill: parent
                    anchors.margins: -1
                    radius: 10
                    color: "transparent"
                    border.width: 2
                    border.color: Theme.accentLight
                    opacity: segment.visualFocus ? 0.8 : 0
                    visible: opacity > 0
                    Behavior on opacity { NumberAnimation { duration: Theme.hoverDuration } }
                }

                contentItem: Item {
                    scale: segment.pressed ? 0.95 : 1.0
                    Behavior on scale {
                        NumberAnimation {
                            duration: segment.pressed ? Theme.pressInDuration : Theme.pressOutDuration
                            easing.type: segment.pressed ? Easing.OutQuad : Easing.OutBack
                            easing.overshoot: 1.4
                        }
                    }
                    Row {
                        anchors.centerIn: parent
                        spacing: 6
                        scale: Math.min(1, (segment.width - 12) / Math.max(1, implicitWidth))
                        VtIcon {
                            visible: !!segment.entry.icon
                            icon: segment.entry.icon || ""
                            size: 15
                            color: segment.tint
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        VtText {
                            text: segment.text
                            color: segment.tint
                            size: 14
                            weight: 600
                            letterSpacing: 0
                            Accessible.ignored: true
                            anchors.verticalCenter: parent.verticalCenter
                            Behavior on color { ColorAnimation { duration: Theme.hoverDuration } }
                        }
                    }
                }
            }
        }
    }
}
