import QtQuick
import QtQuick.Templates as T
import Vantrel.Theme
import Vantrel.Components

// The tabs of a country or region: {value, label, count (-1: unknown)}. Each tab is a page tab
// named by its label; the count follows in the small monospaced style once known.
Rectangle {
    id: root
    property var tabs: []
    property string value: ""
    signal chosen(string value)

    implicitHeight: 40
    implicitWidth: 300
    radius: 12
    color: Theme.subtleFill
    border.width: 1
    border.color: Theme.hairline

    Row {
        x: 3
        y: 3
        Repeater {
            model: root.tabs
            T.TabButton {
                id: tab
                required property var modelData
                readonly property bool current: modelData.value === root.value
                width: (root.width - 6) / Math.max(1, root.tabs.length)
                height: root.height - 6
                padding: 0
                hoverEnabled: true
                focusPolicy: Qt.TabFocus
                text: modelData.label
                // The owner decides which tab is shown: checked follows it again after a tap.
                checked: current
                Accessible.name: text
                Accessible.ignored: !visible
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: {
                    root.chosen(modelData.value)
                    checked = Qt.binding(function() { return tab.current })
                }

                HoverHandler {
                    enabled: tab.enabled
                    cursorShape: Qt.PointingHandCursor
                }
                background: Rectangle {
                    radius: 9
                    color: tab.current ? Theme.raisedSurface : tab.hovered ? Theme.hover : "transparent"
                    border.width: tab.current ? 1 : 0
                    border.color: Theme.raisedBorder
                    Behavior on color { ColorAnimation { duration: Theme.selectDuration } }
                    Rectangle {
                        // Keyboard focus ring.
                        anchors.fill: parent
                        anchors.margins: -1
                        radius: 10
                        color: "transparent"
                        border.width: 2
                        border.color: Theme.accentLight
                        visible: tab.visualFocus
                    }
                }
                contentItem: Item {
                    Row {
                        anchors.centerIn: parent
                        spacing: 6
                        VtText {
                            text: tab.text
                            size: 14
                            weight: 600
                            color: tab.current ? Theme.textPrimary : Theme.textMuted
                            Accessible.ignored: true
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        CountText {
                            count: tab.modelData.count >= 0 ? tab.modelData.count : undefined
                            Accessible.ignored: true
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
            }
        }
    }
}
