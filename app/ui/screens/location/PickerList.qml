import QtQuick
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Screens

// One list of the residential picker, built row by row as it scrolls (delegates are reused).
// `rows` are the picker model's row maps; rows that keep their keys change in place (see
// KeyedRows). A tap reports the row's index. Rows marked `animate` fade and rise in once per
// list position, row i after 20 × i ms.
ListView {
    id: list
    property var rows: []
    property real sidePadding: 16
    signal activated(int index)
    signal tabChosen(string value)

    // Positions whose entrance has played.
    property var _played: ({})

    model: KeyedRows { rows: list.rows }
    reuseItems: true
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    topMargin: 8
    bottomMargin: 16
    cacheBuffer: 200

    delegate: Item {
        id: cell
        required property var modelData
        required property int index
        readonly property string type: modelData.type
        readonly property real gap: type === "label" ? 16 : type === "tabs" ? 10 : 2
        property real progress: 1

        width: ListView.view ? ListView.view.width : 0
        height: holder.height + gap
        opacity: progress

        function enter() {
            entrance.stop()
            if (cell.modelData.animate && !list._played[cell.index] && !ReducedMotion.reduced) {
                list._played[cell.index] = true
                progress = 0
                entrance.delay = 20 * cell.index
                entrance.start()
            } else {
                progress = 1
            }
        }
        Component.onCompleted: enter()
        ListView.onReused: enter()
        ListView.onPooled: entrance.stop()

        SequentialAnimation {
            id: entrance
            property int delay: 0
            PauseAnimation { duration: entrance.delay }
            NumberAnimation {
                target: cell
                property: "progress"
                from: 0
                to: 1
                duration: 500
                easing.type: Easing.BezierSpline
                easing.bezierCurve: Theme.emphasisCurve
            }
        }

        Item {
            id: holder
            x: list.sidePadding
            y: cell.gap
            width: cell.width - 2 * list.sidePadding
            height: loader.item ? loader.item.implicitHeight : 0
            transform: Translate { y: (1 - cell.progress) * 16 }

            Loader {
                id: loader
                width: parent.width
                sourceComponent: {
                    switch (cell.type) {
                    case "note": return noteRow
                    case "label": return labelRow
                    case "skeleton": return skeletonRow
                    case "tabs": return tabsRow
                    case "intro": return introRow
                    case "none": return noneRow
                    case "empty": return emptyRow
                    default: return placeRow
                    }
                }
            }
        }

        Component {
            id: placeRow
            VtRow {
                title: cell.modelData.title || ""
                subtitle: cell.modelData.subtitle || ""
                // The row is named by its title only: the subtitle tells places of one name apart.
                Accessible.description: subtitle
                selected: cell.modelData.selected === true
                trailingIcon: cell.modelData.trailingIcon || ""
                leading: cell.modelData.leading === "icon" ? iconLeading : flagLeading
                pill: cell.modelData.pill ? kindPill : null
                onClicked: list.activated(cell.index)
            }
        }
        Component {
            id: flagLeading
            Item {
                implicitWidth: 32
                implicitHeight: 32
                VtFlag {
                    anchors.centerIn: parent
                    width: 28
                    code: cell.modelData.countryCode || ""
                }
            }
        }
        Component {
            id: iconLeading
            IconTile {
                size: 32
                icon: cell.modelData.icon || ""
                tone: cell.modelData.selected === true ? "info" : "neutral"
            }
        }
        Component {
            id: kindPill
            VtPill {
                text: cell.modelData.pill || ""
                icon: cell.modelData.pillIcon || ""
                tone: "neutral"
                dense: true
            }
        }
        Component {
            id: noteRow
            LimitNote { text: cell.modelData.text || "" }
        }
        Component {
            id: labelRow
            SectionLabel {
                text: cell.modelData.text || ""
                trailing: cell.modelData.count >= 0 ? countLabel : null
                Component {
                    id: countLabel
                    CountText { count: cell.modelData.count }
                }
            }
        }
        Component {
            id: skeletonRow
            RowsSkeleton { count: 1; first: cell.modelData.index || 0 }
        }
        Component {
            id: tabsRow
            LocationTabs {
                tabs: cell.modelData.tabs || []
                value: cell.modelData.value || ""
                onChosen: value => list.tabChosen(value)
            }
        }
        Component {
            id: introRow
            VtText {
                textStyle: "small"
                text: cell.modelData.text || ""
                wrapMode: Text.WordWrap
                topPadding: 4
                bottomPadding: 6
            }
        }
        Component {
            id: noneRow
            NoneHere { text: cell.modelData.text || "" }
        }
        Component {
            id: emptyRow
            Item {
                implicitHeight: empty.implicitHeight + 64
                EmptyState {
                    id: empty
                    y: 32
                    width: parent.width
                    icon: "search"
                    title: cell.modelData.title || ""
                    message: cell.modelData.message || ""
                }
            }
        }
    }
}
