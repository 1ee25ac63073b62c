import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Screens

// The plan switcher's content: grab handle, header with a close button, and the plan groups
// with the active plan marked, scrolling only when they do not fit `maxHeight`.
ColumnLayout {
    id: root
    property real maxHeight: 600
    signal closeClicked()
    signal planChosen()

    readonly property real _chromeHeight: handleArea.implicitHeight + header.implicitHeight
    readonly property real _padding: 20

    spacing: 0

    Item {
        id: handleArea
        implicitHeight: 20
        Layout.fillWidth: true
        Rectangle {
            anchors.centerIn: parent
            width: 40
            height: 4
            radius: 2
            color: Theme.textFaint
            opacity: 0.6
        }
    }

    RowLayout {
        id: header
        spacing: 8
        Layout.fillWidth: true
        Layout.leftMargin: root._padding
        Layout.rightMargin: root._padding - 6
        Layout.bottomMargin: 8

        VtText {
            textStyle: "heading"
            text: { I18n.code; return I18n.tr("Switch plan") }
            elide: Text.ElideRight
            maximumLineCount: 1
            Layout.fillWidth: true
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        VtIconButton {
            icon: "x"
            tooltip: { I18n.code; return I18n.tr("Close") }
            onClicked: root.closeClicked()
        }
    }

    Flickable {
        id: scroller
        clip: true
        contentWidth: width
        contentHeight: groupsHolder.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        implicitHeight: Math.min(contentHeight, Math.max(0, root.maxHeight - root._chromeHeight - 8))
        Layout.fillWidth: true
        Layout.preferredHeight: implicitHeight

        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Item {
            id: groupsHolder
            width: scroller.width
            implicitHeight: groups.implicitHeight + 8 + 28

            PlanGroups {
                id: groups
                x: root._padding
                y: 8
                width: parent.width - 2 * root._padding
                highlightActive: true
                onPlanChosen: root.planChosen()
            }
        }
    }
}
