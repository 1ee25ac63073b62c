import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Screens

// The residential picker: countries, a country's states, cities and carriers, a state's cities
// and carriers, and the search over the catalog; the choice is composed in a draft (shown in
// the selection bar) and saved with the bar's button. Country-only plans save a country on the
// first tap and have no bar.
PageScaffold {
    id: root
    // The membership map of the controller view.
    required property var membership
    property bool embedded: false
    property bool showBack: false
    signal back()
    signal applied(string title)

    readonly property alias model: picker
    readonly property real sidePadding: embedded ? 20 : LayoutX.pagePadding(width)

    background: embedded ? "transparent" : Theme.pageBackground

    ResidentialPickerModel {
        id: picker
        membershipId: root.membership.id || ""
        pool: root.membership.pool || "full"
        onBackRequested: root.back()
        onApplied: title => root.applied(title)
        onApplyFailed: message => root.messages.showMessage(message, 0)
    }

    header: Component {
        VtTopBar {
            title: picker.title
            showBack: picker.level !== "countries" || root.showBack
            padding: root.embedded ? 8 : 12
            onBackClicked: picker.up()
            VtPill {
                visible: text !== ""
                text: root.membership.poolLabel || ""
                tone: "info"
                dense: true
                anchors.verticalCenter: parent ? parent.verticalCenter : undefined
            }
        }
    }

    footer: picker.countryOnly ? null : selectionBar

    Component {
        id: selectionBar
        SelectionBar {
            sidePadding: root.sidePadding
            chips: picker.chips
            draftIsSaved: picker.draftIsSaved
            busy: picker.busy
            onRemoveChip: kind => picker.removeChip(kind)
            onApply: picker.applyDraft()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        VtSearchField {
            objectName: "search"
            text: picker.fieldText
            hint: picker.searchHint
            onTextEdited: value => picker.setFieldText(value)
            Layout.fillWidth: true
            Layout.leftMargin: root.sidePadding
            Layout.rightMargin: root.sidePadding
            Layout.topMargin: 4
            Layout.bottomMargin: 4
        }

        Item {
            id: stage
            objectName: "stage"
            // The list shown; the leaving one keeps its rows while it slides away.
            property Item current: null
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            function freeze() {
                if (current)
                    current.leave(picker.forward)
                current = null
                Qt.callLater(stage.enter)
            }
            function enter() {
                if (current === null)
                    current = slot.createObject(stage, { entering: true, fromRight: picker.forward })
            }

            Connections {
                target: picker
                function onListKeyChanged() { stage.freeze() }
            }
            Component.onCompleted: current = slot.createObject(stage, { entering: false })
        }
    }

    Component {
        id: slot
        PickerList {
            id: list
            property bool entering: false
            property bool fromRight: true
            property bool live: true
            property real progress: entering ? 0 : 1
            property real direction: fromRight ? 1 : -1

            objectName: live ? "currentList" : "leavingList"
            width: stage.width
            height: stage.height
            sidePadding: root.sidePadding
            // The model's rows while this is the current list; a leaving list keeps the rows it
            // shows without copying them or rebuilding its rows.
            picker: live ? root.model : null
            interactive: live
            enabled: live
            opacity: Motion.fade(progress)
            transform: Translate { x: (1 - list.progress) * 0.12 * stage.width * list.direction }
            onActivated: index => root.model.activate(index)
            onTabChosen: value => root.model.setTab(value)

            function leave(forward) {
                live = false
                direction = forward ? -1 : 1
                exit.start()
            }

            NumberAnimation {
                running: list.entering
                target: list
                property: "progress"
                from: 0
                to: 1
                duration: ReducedMotion.reduced ? 0 : 380
                easing.type: Easing.OutCubic
            }
            SequentialAnimation {
                id: exit
                NumberAnimation {
                    target: list
                    property: "progress"
                    to: 0
                    duration: ReducedMotion.reduced ? 0 : 380
                    easing.type: Easing.OutCubic
                }
                ScriptAction { script: list.destroy() }
            }
        }
    }
}
