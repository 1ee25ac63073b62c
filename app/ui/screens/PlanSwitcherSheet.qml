import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Screens

// The plan switcher: a modal bottom sheet over a dimmed barrier, at most 85 % of the window
// high. It closes itself once a chosen plan became the active one; drag it down, press
// Escape or tap the barrier to close it too.
Drawer {
    id: root

    readonly property real _windowHeight: parent ? parent.height : 0

    parent: T.Overlay.overlay
    edge: Qt.BottomEdge
    modal: true
    dim: true
    // Takes the keyboard: Escape closes it and Tab stays inside.
    focus: true
    // Only the open sheet reacts to drags; the window's bottom edge does not open it.
    interactive: opened
    dragMargin: 0
    width: parent ? Math.min(parent.width, 640) : 0
    x: parent ? Math.round((parent.width - width) / 2) : 0
    height: Math.min(sheet.implicitHeight + topPadding + bottomPadding, 0.85 * _windowHeight)
    topPadding: 0
    bottomPadding: 8
    leftPadding: 0
    rightPadding: 0

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.55) }

    background: Rectangle {
        color: Theme.raisedSurface
        radius: 20
        border.width: 1
        border.color: Theme.hairline
        // Squares off the bottom corners against the window's edge.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.radius
            color: parent.color
        }
    }

    contentItem: PlanSheet {
        id: sheet
        maxHeight: 0.85 * root._windowHeight - root.bottomPadding
        onCloseClicked: root.close()
        onPlanChosen: root.close()
        Accessible.role: Accessible.Dialog
        Accessible.name: { I18n.code; return I18n.tr("Switch plan") }
    }
}
