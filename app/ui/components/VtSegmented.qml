import QtQuick
import Vantrel.Theme
import Vantrel.Components

// A segmented choice. `segments` is a list of {value, label, icon}; tapping any segment,
// the selected one included, reports its value.
Rectangle {
    id: root
    property var segments: []
    property var value
    property var changeAction: null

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
    color: Qt.rgba(1, 1, 1, 0.04)
    border.width: 1
    border.color: Theme.hairline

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
        border.color: Qt.rgba(1, 1, 1, 0.08)
        Behavior on x {
            NumberAnimation { duration: 320; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.emphasisCurve }
        }
    }

    Row {
        x: 3
        y: 3
        Repeater {
            model: root.count
            Pressable {
                id: segment
                objectName: "segment" + index
                readonly property var entry: root.segments[index]
                readonly property bool isSelected: index === root.selectedIndex
                readonly property color tint: isSelected ? Theme.textPrimary : Theme.textMuted
                width: root.segmentWidth
                height: root.height - 6
                pressedScale: 0.95
                semanticLabel: entry.label || ""
                Accessible.checked: isSelected
                action: typeof root.changeAction === "function" ? function() { root.changeAction(segment.entry.value) } : null

                Row {
                    id: label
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
                    Text {
                        text: segment.entry.label || ""
                        color: segment.tint
                        font.family: Theme.sansFamily
                        font.pixelSize: 14
                        font.weight: 600
                        anchors.verticalCenter: parent.verticalCenter
                        Behavior on color { ColorAnimation { duration: 150 } }
                    }
                }
            }
        }
    }
}
