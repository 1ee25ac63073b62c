import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Links
import Vantrel.App
import Vantrel.Screens

// The scrollable body of the Plans screen: the load error, placeholders while loading, or
// the plan groups. Pulling the list down past the threshold reloads the plans.
Flickable {
    id: root
    property bool inShell: false
    signal planChosen()

    readonly property var view: AppScope.view
    // The view goes away before the screens at shutdown.
    readonly property string _error: view ? view.membershipsError : ""
    readonly property string _state: _error !== "" ? "error" : !(view && view.membershipsLoaded) ? "loading" : "list"
    readonly property real _padding: LayoutX.pagePadding(Window.width > 0 ? Window.width : width)
    // How far the list must be pulled down before a release reloads it.
    readonly property real refreshThreshold: 70
    readonly property real _pull: Math.max(0, -contentY - topMargin)
    property bool _refreshing: false

    function refresh() {
        _refreshing = true
        refreshSettle.restart()
        if (view)
            view.reloadMemberships()
    }

    // Scrollable even when the content is short, so that a pull always works.
    flickableDirection: Flickable.VerticalFlick
    boundsBehavior: Flickable.DragOverBounds
    contentWidth: width
    contentHeight: Math.max(content.implicitHeight + 16 + 40, height + 1)
    clip: true

    onDragEnded: if (_pull >= refreshThreshold) refresh()

    // The reload reports back only through changed values; an unchanged list says nothing,
    // so the indicator also settles on its own.
    Timer {
        id: refreshSettle
        interval: 1200
        onTriggered: root._refreshing = false
    }
    Connections {
        target: root.view
        function onMembershipsChanged() { root._refreshing = false }
        function onMembershipsErrorChanged() { if (root._error !== "") root._refreshing = false }
    }

    // Keyboard focus moving onto a card below the fold scrolls it into view.
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            const item = root.Window.activeFocusItem
            let ancestor = item ? item.parent : null
            while (ancestor && ancestor !== content)
                ancestor = ancestor.parent
            if (!ancestor)
                return
            const top = item.mapToItem(content, 0, 0).y + content.y
            const bottom = top + item.height
            if (top < root.contentY + 12)
                root.contentY = Math.max(0, top - 12)
            else if (bottom > root.contentY + root.height - 12)
                root.contentY = Math.min(root.contentHeight - root.height, bottom - root.height + 12)
        }
    }

    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

    // The refresh indicator, pulled down with the list.
    Rectangle {
        id: indicator
        readonly property real progress: root._refreshing ? 1 : Math.min(1, root._pull / root.refreshThreshold)
        parent: root
        z: 2
        width: 36
        height: 36
        radius: 18
        x: Math.round((root.width - width) / 2)
        y: root._refreshing ? 14 : Math.min(root._pull, root.refreshThreshold + 20) - height + 4
        visible: root._refreshing || root._pull > 2
        opacity: root._refreshing ? 1 : progress
        color: Theme.raisedSurface
        border.width: 1
        border.color: Theme.hairline
        Behavior on y { enabled: root._refreshing; NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }

        VtIcon {
            id: refreshIcon
            anchors.centerIn: parent
            icon: "refresh"
            size: 18
            color: indicator.progress >= 1 ? Theme.accentLight : Theme.textMuted
            rotation: root._refreshing ? 0 : indicator.progress * 270
            RotationAnimation on rotation {
                running: root._refreshing
                from: 0
                to: 360
                duration: 850
                loops: Animation.Infinite
            }
        }
    }

    Item {
        id: content
        width: root.width
        y: 16
        implicitHeight: holder.implicitHeight

        MaxWidth {
            id: holder
            x: root._padding
            width: parent.width - 2 * root._padding
            height: implicitHeight
            maxWidth: root.inShell ? 760 : 560

            Loader {
                id: body
                width: parent.width
                sourceComponent: root._state === "error" ? errorView : root._state === "loading" ? loadingView : listView
            }
        }
    }

    Component {
        id: errorView
        Item {
            implicitHeight: failure.implicitHeight + 40
            EmptyState {
                id: failure
                y: 40
                width: parent.width
                icon: "refresh"
                title: { I18n.code; return I18n.tr("Something went wrong") }
                message: root._error
                button: Component {
                    VtButton {
                        variant: "ghost"
                        compact: true
                        text: { I18n.code; return I18n.tr("Try again") }
                        onClicked: if (root.view) root.view.reloadMemberships()
                    }
                }
            }
        }
    }

    Component {
        id: loadingView
        ColumnLayout {
            width: parent ? parent.width : 0
            spacing: 12
            Repeater {
                model: 3
                VtCard {
                    padding: 16
                    Layout.fillWidth: true
                    ColumnLayout {
                        width: parent.width
                        spacing: 14
                        RowLayout {
                            spacing: 12
                            Layout.fillWidth: true
                            Skeleton { implicitWidth: 40; implicitHeight: 40; cornerRadius: 11 }
                            ColumnLayout {
                                spacing: 8
                                Layout.fillWidth: true
                                Skeleton { implicitHeight: 14; Layout.preferredWidth: 160; Layout.maximumWidth: parent.width }
                                Skeleton { implicitHeight: 11; Layout.preferredWidth: 96 }
                            }
                        }
                        Skeleton { implicitHeight: 6; cornerRadius: 3; Layout.fillWidth: true }
                    }
                }
            }
        }
    }

    Component {
        id: listView
        ColumnLayout {
            width: parent ? parent.width : 0
            spacing: 0

            FadeSlideIn {
                visible: !root.inShell
                delay: Motion.stagger(0, 60)
                Layout.fillWidth: true
                Layout.bottomMargin: 24
                ColumnLayout {
                    width: parent.width
                    spacing: 6
                    VtText {
                        textStyle: "display"
                        text: { I18n.code; return I18n.tr("Choose a plan") }
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                    }
                    VtText {
                        textStyle: "bodyMuted"
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                        text: {
                            I18n.code
                            return root.view && root.view.hasWorkspaceGroups
                                    ? I18n.tr("Your plans, across every workspace. Choose one to connect.")
                                    : I18n.tr("Pick the membership this device should connect with. You can switch any time.")
                        }
                    }
                }
            }

            FadeSlideIn {
                delay: Motion.stagger(root.inShell ? 0 : 1, 60)
                Layout.fillWidth: true
                PlanGroups {
                    width: parent.width
                    highlightActive: root.inShell
                    onPlanChosen: root.planChosen()
                }
            }

            FadeSlideIn {
                visible: Links.showPurchaseLinks
                delay: Motion.stagger(root.inShell ? 1 : 2, 60)
                Layout.fillWidth: true
                Layout.topMargin: 24
                VtButton {
                    variant: "ghost"
                    leadingIcon: "plus"
                    fullWidth: true
                    text: { I18n.code; return I18n.tr("Add a plan") }
                    onClicked: Links.openExternal(this, Links.page("/order/residential-proxies"))
                }
            }
        }
    }
}
