import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components

// The expired plans of a group behind a header that folds them away; starts folded.
ColumnLayout {
    id: root
    default property alias cards: cardColumn.data
    property int count: 0
    property bool expanded: false

    spacing: 0

    // A plain item rather than a Pressable: the button template reports a checkable button
    // as a check box and resets the checked state it reports, while this header is a button
    // whose checked state tells assistive technology whether the list is expanded.
    Item {
        id: header
        readonly property string label: { I18n.code; return I18n.tr("Expired") }
        function toggle() { root.expanded = !root.expanded }

        implicitHeight: 32
        Layout.fillWidth: true
        activeFocusOnTab: true

        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.checkable: true
        Accessible.checked: root.expanded
        Accessible.focusable: true
        Accessible.onPressAction: toggle()
        Accessible.onToggleAction: toggle()
        Keys.onSpacePressed: toggle()
        Keys.onReturnPressed: toggle()
        Keys.onEnterPressed: toggle()

        HoverHandler {
            id: hover
            cursorShape: Qt.PointingHandCursor
        }
        TapHandler {
            onTapped: header.toggle()
        }

        Rectangle {
            anchors.fill: parent
            anchors.leftMargin: -8
            anchors.rightMargin: -8
            radius: 8
            color: Theme.hover
            opacity: hover.hovered ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: Theme.hoverDuration } }
        }
        Rectangle {
            // Keyboard focus ring (a tap does not take focus).
            anchors.fill: parent
            anchors.margins: -3
            anchors.leftMargin: -11
            anchors.rightMargin: -11
            radius: 11
            color: "transparent"
            border.width: 2
            border.color: Theme.accentLight
            opacity: header.activeFocus ? 0.8 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: Theme.hoverDuration } }
        }

        SectionLabel {
            anchors.fill: parent
            text: header.label
            Accessible.ignored: true
            trailing: Component {
                Row {
                    spacing: 6
                    CountText {
                        count: root.count
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    VtIcon {
                        icon: "chevronDown"
                        size: 14
                        color: Theme.textFaint
                        rotation: root.expanded ? 180 : 0
                        anchors.verticalCenter: parent.verticalCenter
                        Behavior on rotation { NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }
                    }
                }
            }
        }
    }

    Item {
        id: reveal
        clip: true
        // Cards are hidden (and out of the tab order) once folded away.
        visible: root.expanded || height > 0.5
        implicitHeight: root.expanded ? cardColumn.implicitHeight + 10 : 0
        Layout.fillWidth: true
        Layout.preferredHeight: implicitHeight
        Behavior on implicitHeight { NumberAnimation { duration: 260; easing.type: Easing.OutCubic } }

        ColumnLayout {
            id: cardColumn
            y: 10
            width: parent.width
            spacing: 12
        }
    }
}
