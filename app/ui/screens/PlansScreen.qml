import QtQuick
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Screens

// The user's plans: the plan chooser shown while no plan is active (brand top bar, optional
// settings button, atmosphere backdrop), or the Plans section of the wide shell.
PageScaffold {
    id: root
    property bool inShell: false
    property bool showSettingsButton: false
    signal openSettings()
    signal planChosen()

    atmosphere: !inShell
    atmosphereActive: false

    header: inShell ? shellBar : chooserBar

    Component {
        id: shellBar
        VtTopBar {
            large: true
            padding: 16
            title: { I18n.code; return I18n.tr("Plans") }
        }
    }
    Component {
        id: chooserBar
        VtTopBar {
            leading: Component { Wordmark { height: 22 } }
            VtIconButton {
                visible: root.showSettingsButton
                icon: "settings"
                tooltip: { I18n.code; return I18n.tr("Settings") }
                onClicked: root.openSettings()
            }
        }
    }

    PlansList {
        anchors.fill: parent
        inShell: root.inShell
        onPlanChosen: root.planChosen()
    }
}
