import QtQuick
import QtQuick.Controls.Basic
import Vantrel.I18n
import Vantrel.App
import Vantrel.Components
import Vantrel.Screens

// The compact shell's page: plan switcher and settings on top, the dashboard centred below
// over the atmosphere, which turns green while this membership is connected.
PageScaffold {
    id: root
    signal openLocation()
    signal openSettings()
    signal openPlans()

    atmosphere: true
    atmosphereActive: AppScope.view !== null && AppScope.view.shownStatus === "connected"

    header: VtTopBar {
        leading: Component {
            PlanSwitcherButton {
                // The bar's leading slot does not bound its view: stop short of the settings
                // button (the loader's parent is the slot).
                width: Math.min(implicitWidth, parent && parent.parent ? parent.parent.width : implicitWidth)
                membership: AppScope.view ? AppScope.view.activeMembership : null
                tappable: AppScope.view !== null && AppScope.view.canSwitchMembership
                onClicked: root.openPlans()
            }
        }
        VtIconButton {
            icon: "settings"
            tooltip: { I18n.code; return I18n.tr("Settings") }
            onClicked: root.openSettings()
        }
    }

    Flickable {
        id: body
        readonly property real padding: LayoutX.pagePadding(width)
        anchors.fill: parent
        contentWidth: width
        // At least the visible height, so that a short dashboard sits in the middle.
        contentHeight: Math.max(height, dashboard.implicitHeight + 40)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Dashboard {
            id: dashboard
            width: Math.min(460, body.width - 2 * body.padding)
            x: (body.width - width) / 2
            y: Math.max(12, (body.contentHeight - implicitHeight) / 2 - 8)
            heroSize: ScreenLogic.homeHeroSize(body.width, body.height)
            atmosphere: root.atmosphereItem
            onOpenLocation: root.openLocation()
            onOpenSettings: root.openSettings()
        }
    }
}
