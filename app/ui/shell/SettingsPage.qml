import QtQuick
import QtQuick.Controls.Basic
import Vantrel.Screens
import Vantrel.Update

// The settings page pushed over the plan chooser.
UpdateBackGuard {
    id: guard
    SettingsScreen {
        anchors.fill: parent
        onBack: if (guard.requestBack()) guard.StackView.view.pop()
    }
}
