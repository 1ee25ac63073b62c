import QtQuick
import Vantrel.Theme
import Vantrel.App
import Vantrel.I18n
import Vantrel.Screens
import Vantrel.Update

// Chooses which view fills the window (the gate) and animates between them. A change of
// gate closes every pushed page.
Item {
    id: root
    required property var navigator

    readonly property var view: AppScope.view
    readonly property string gate: view ? ScreenLogic.gate(view.phase, view.membershipsLoaded,
                                                           view.membershipsError !== "",
                                                           view.activeMembershipId !== "", width)
                                        : "splash"
    // Splash and loading share one view, so moving between them animates nothing.
    readonly property string viewKey: gate === "loadingPlans" ? "splash" : gate === "choosePlan" ? "plans" : gate

    property Item current: null
    property string _shownKey: ""

    function _componentFor(key) {
        switch (key) {
        case "login": return loginView
        case "plans": return plansView
        case "compact": return compactView
        case "wide": return wideView
        default: return splashView
        }
    }

    function _show(animated) {
        if (_shownKey === viewKey)
            return
        const hadGate = _shownKey !== ""
        _shownKey = viewKey
        const old = current
        current = gateSlot.createObject(root, { content: _componentFor(viewKey), entering: animated })
        if (old)
            old.leave()
        if (hadGate)
            // Pushed pages hide the root, so "still shown" means still alive, not visible.
            Qt.callLater(() => { if (root.navigator) root.navigator.popToRoot() })
    }

    onViewKeyChanged: if (_ready) _show(true)
    property bool _ready: false
    Component.onCompleted: { _show(false); _ready = true }

    Component {
        id: gateSlot
        Item {
            id: slot
            property Component content
            property bool entering: true
            property real progress: entering ? 0 : 1
            width: root.width
            height: root.height
            opacity: progress
            scale: 0.985 + 0.015 * progress

            function leave() {
                enabled = false
                z = -1
                outro.start()
            }

            Loader {
                anchors.fill: parent
                sourceComponent: slot.content
            }
            NumberAnimation on progress {
                running: slot.entering
                from: 0
                to: 1
                duration: 520
                easing.type: Easing.BezierSpline
                easing.bezierCurve: Theme.emphasisCurve
            }
            SequentialAnimation {
                id: outro
                NumberAnimation { target: slot; property: "opacity"; to: 0; duration: 260; easing.type: Easing.InCubic }
                ScriptAction { script: slot.destroy() }
            }
        }
    }

    Component { id: splashView; Splash {} }
    Component {
        id: loginView
        LoginScreen {
            updatesAvailable: UpdateScope.of !== null
            onShowUpdates: if (UpdateScope.of) UpdateScope.of.show()
        }
    }
    Component {
        id: plansView
        PlansScreen {
            inShell: false
            showSettingsButton: true
            onOpenSettings: root.navigator.push(settingsPage)
        }
    }
    Component { id: compactView; CompactShell { navigator: root.navigator } }
    Component { id: wideView; WideShell { navigator: root.navigator } }
    Component {
        id: settingsPage
        UpdateBackGuard {
            id: settingsGuard
            SettingsScreen {
                anchors.fill: parent
                onBack: if (settingsGuard.requestBack()) root.navigator.pop()
            }
        }
    }
}
