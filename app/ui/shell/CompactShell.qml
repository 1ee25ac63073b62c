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

    Component {
        id: locationPage
        LocationScreen {
            showBack: true
            onBack: root.navigator.pop()
            onApplied: root.navigator.pop()
        }
    }
    Component {
        id: settingsPage
        SettingsScreen {
            onBack: root.navigator.pop()
        }
    }
}
