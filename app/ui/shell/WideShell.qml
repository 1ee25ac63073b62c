import QtQuick
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.App
import Vantrel.Components
import Vantrel.Screens

// The medium and wide layouts: a navigation column (rail or sidebar) and one of three sections.
Rectangle {
    id: root
    required property var navigator
    color: Theme.pageBackground

    property string section: "connect"
    readonly property bool expanded: LayoutX.sizeClass(width) === "expanded"

    function go(target) {
        section = target
    }

    Loader {
        id: nav
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        sourceComponent: root.expanded ? sidebar : rail
    }
    Component {
        id: sidebar
        Sidebar {
            current: root.section
            onSelected: target => root.go(target)
        }
    }
    Component {
        id: rail
        Rail {
            current: root.section
            onSelected: target => root.go(target)
        }
    }

    Item {
        id: pane
        anchors.left: nav.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        clip: true

        property Item current: null
        property string shown: ""

        function show(animated) {
            if (shown === root.section)
                return
            shown = root.section
            const old = current
            current = sectionSlot.createObject(pane, { content: sectionFor(shown), entering: animated })
            if (old)
                old.leave()
        }
        function sectionFor(key) {
            return key === "plans" ? plansSection : key === "settings" ? settingsSection : connectSection
        }
        Component.onCompleted: show(false)
        Connections {
            target: root
            function onSectionChanged() { pane.show(true) }
        }
    }

    Component {
        id: sectionSlot
        Item {
            id: slot
            property Component content
            property bool entering: true
            property real progress: entering ? 0 : 1
            width: pane.width
            height: pane.height
            opacity: Motion.fade(progress)
            transform: Translate { y: (1 - slot.progress) * slot.height * 0.02 }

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
                duration: 380
                easing.type: Easing.BezierSpline
                easing.bezierCurve: Theme.emphasisCurve
            }
            SequentialAnimation {
                id: outro
                NumberAnimation { target: slot; property: "opacity"; to: 0; duration: 200; easing.type: Easing.InCubic }
                ScriptAction { script: slot.destroy() }
            }
        }
    }

    Component {
        id: connectSection
        ConnectSection {
            navigator: root.navigator
            onOpenSettings: root.go("settings")
        }
    }
    Component {
        id: plansSection
        PlansScreen {
            inShell: true
            onPlanChosen: root.go("connect")
        }
    }
    Component {
        id: settingsSection
        SettingsScreen {
            inShell: true
        }
    }
}
