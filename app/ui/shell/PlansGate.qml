import QtQuick
import Vantrel.Screens

// The plan chooser gate's view, a file of its own so that it is compiled only when it may be
// shown; the settings page it opens is compiled when first opened.
PlansScreen {
    id: root
    required property var navigator
    inShell: false
    showSettingsButton: true
    onOpenSettings: root.navigator.push(Qt.resolvedUrl("SettingsPage.qml"))
}
