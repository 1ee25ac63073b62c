import QtQuick
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Screens

// One list of the residential picker, built row by row as it scrolls (delegates are reused).
// `rows` are the picker model's row maps, taken from `picker` while it is set; rows that keep
// their keys change in place (see KeyedRows). A tap reports the row's index. Rows marked
// `animate` fade and rise in once per list position, row i after 20 × i ms.
ListView {
    id: list
    // The rows shown; with `picker` set they follow its rows.
    property alias rows: keyed.rows
    property alias picker: keyed.picker
    property real sidePadding: 16
    signal activated(int index)
    signal tabChosen(string value)

    // Positions whose entrance has played.
    property var _played: ({})

    // The rows' title and subtitle looks (the "body" and "small" text styles), resolved once
    // for the list rather than in every row.
    readonly property var looks: {
        const look = name => {
            const style = Theme.textStyle(name)
            // As VtText: a size between whole pixels uses the face registered with a doubled em.
            const doubled = Math.round(2 * style.size)
            const half = doubled % 2 === 1 && Theme.hasHalfFace(false)
            return {
                font: Qt.font({ family: half ? Theme.sansHalfFamily : Theme.sansFamily,
                                pixelSize: half ? doubled : Math.round(style.size),
                                weight: style.weight, letterSpacing: style.letterSpacing }),
                color: style.color,
                lineHeight: Math.round(style.size * style.lineHeight)
            }
        }
        return { title: look("body"), subtitle: look("small") }
    }

    model: KeyedRows { id: keyed }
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
        opacity: Motion.fade(progress)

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
                // What the row views below read (they belong to the list, not to each row).
                readonly property var row: cell.modelData
                readonly property int index: cell.index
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
    }

    // The row views, one set for the list; each reads `row` and `index` from its Loader.
    Component {
        id: placeRow
        PlaceRow {
            row: parent ? parent.row : ({})
            looks: list.looks
            onClicked: list.activated(parent.index)
        }
    }
    Component {
        id: noteRow
        LimitNote {
            readonly property var row: parent ? parent.row : ({})
            text: row.text || ""
        }
    }
    Component {
        id: labelRow
        SectionLabel {
            id: section
            readonly property var row: parent ? parent.row : ({})
            text: row.text || ""
            trailing: row.count >= 0 ? countLabel : null
            Component {
                id: countLabel
                CountText { count: section.row.count }
            }
        }
    }
    Component {
        id: skeletonRow
        RowsSkeleton {
            readonly property var row: parent ? parent.row : ({})
            count: 1
            first: row.index || 0
        }
    }
    Component {
        id: tabsRow
        LocationTabs {
            readonly property var row: parent ? parent.row : ({})
            tabs: row.tabs || []
            value: row.value || ""
            onChosen: value => list.tabChosen(value)
        }
    }
    Component {
        id: introRow
        VtText {
            readonly property var row: parent ? parent.row : ({})
            textStyle: "small"
            text: row.text || ""
            wrapMode: Text.WordWrap
            topPadding: 4
            bottomPadding: 6
        }
    }
    Component {
        id: noneRow
        NoneHere {
            readonly property var row: parent ? parent.row : ({})
            text: row.text || ""
        }
    }
    Component {
        id: emptyRow
        Item {
            id: emptyCell
            readonly property var row: parent ? parent.row : ({})
            implicitHeight: empty.implicitHeight + 64
            EmptyState {
                id: empty
                y: 32
                width: parent.width
                icon: "search"
                title: emptyCell.row.title || ""
                message: emptyCell.row.message || ""
            }
        }
    }
}
