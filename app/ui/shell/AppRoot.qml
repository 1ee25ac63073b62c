import QtQuick
import Vantrel.Theme
import Vantrel.App
import Vantrel.Components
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
    // The gate whose view is still being compiled (the old one stays until it is ready).
    property string _waiting: ""

    // Every view but the splash is a file of its own, compiled in the background the first
    // time it may be needed: the login screen once the splash is on screen, a shell once a
    // session is there (a stored one while the splash is held, a new one while the splash
    // waits for the plans), the plan chooser when chosen.
    // The window's first frame then waits for none of them.
    readonly property var _files: ({ login: "LoginGate.qml", plans: "PlansGate.qml",
                                     compact: "CompactShell.qml", wide: "WideShell.qml" })
    property var _components: ({})

    function _componentFor(key) {
        if (!_files[key])
            return splashView
        let component = _components[key]
        if (!component) {
            component = Qt.createComponent(Qt.resolvedUrl(_files[key]), Component.Asynchronous, root)
            _components[key] = component
        }
        return component
    }

    function _show(animated) {
        if (_shownKey === viewKey)
            return
        const key = viewKey
        const component = _componentFor(key)
        if (component.status === Component.Loading) {
            if (_waiting === key)
                return
            _waiting = key
            const compiled = () => {
                component.statusChanged.disconnect(compiled)
                if (_waiting === key)
                    _waiting = ""
                if (viewKey === key)
                    _show(animated)
            }
            component.statusChanged.connect(compiled)
            return
        }
        if (component.status === Component.Error) {
            console.warn(component.errorString())
            return
        }
        _waiting = ""
        const hadGate = _shownKey !== ""
        _shownKey = key
        const old = current
        const needsNavigator = key === "plans" || key === "compact" || key === "wide"
        current = gateSlot.createObject(root, { content: component, entering: animated,
                                                contentProperties: needsNavigator ? { navigator: navigator } : {} })
        if (old)
            old.leave()
        if (hadGate)
            // Pushed pages hide the root, so "still shown" means still alive, not visible.
            Qt.callLater(() => { if (root.navigator) root.navigator.popToRoot() })
    }

    // Once the notification that moved the gate has been handled whole: the view's properties
    // change one by one, and a restored session passes through "plans loaded, none active yet"
    // on its way to the shell, which must not build the plan chooser.
    onViewKeyChanged: if (_ready) Qt.callLater(_show, true)
    function _prepareShell() { _componentFor(ScreenLogic.gate("signedIn", true, false, true, width)) }
    onGateChanged: if (gate === "loadingPlans") _prepareShell()
    // With a stored session the shell is compiled while the splash is still held, so that it
    // is ready when the plans are.
    readonly property bool restoring: view ? view.restoringSession : false
    onRestoringChanged: if (restoring) _prepareShell()
    property bool _ready: false
    Component.onCompleted: { _show(false); _ready = true }

    // The login screen is compiled on the loader thread from the first turn of the event loop,
    // while the splash is drawn and held. (A timer, not the window's frameSwapped: that signal
    // may come from the render thread, where no script may run.)
    Timer {
        running: true
        interval: 0
        onTriggered: if (root.view && root.view.phase === "booting") root._componentFor("login")
    }

    Component {
        id: gateSlot
        Item {
            id: slot
            property Component content
            property var contentProperties: ({})
            property bool entering: true
            property real progress: entering ? 0 : 1
            width: root.width
            height: root.height
            opacity: Motion.fade(progress)
            scale: 0.985 + 0.015 * progress

            function leave() {
                enabled = false
                z = -1
                outro.start()
            }

            // Created at the slot's size, as a Loader would, before it completes.
            Component.onCompleted: {
                const item = content.createObject(slot, Object.assign({ width: width, height: height }, contentProperties))
                if (item)
                    item.anchors.fill = slot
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
}
