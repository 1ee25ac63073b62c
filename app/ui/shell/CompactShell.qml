import QtQuick
import Vantrel.I18n
import Vantrel.App
import Vantrel.Screens

// The narrow layout: the home screen, with the location and settings pushed over it and the
// plan switcher opened as a sheet.
Item {
    id: root
    required property var navigator

    HomeScreen {
        anchors.fill: parent
        onOpenLocation: root.navigator.push(locationPage)
        onOpenSettings: root.navigator.push(settingsPage)
        onOpenPlans: if (AppScope.view.canSwitchMembership) sheet.open()
    }

    PlanSwitcherSheet {
        id: sheet
    }

    Component { id: locationPage; PlaceholderPage { title: I18n.tr("Location"); navigator: root.navigator } }
    Component { id: settingsPage; PlaceholderPage { title: I18n.tr("Settings"); navigator: root.navigator } }
}
