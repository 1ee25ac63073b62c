import QtQuick
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Screens

// Traffic (or bandwidth) and session of the active membership: side by side with a divider
// from 300 wide, else stacked. The session stat opens the settings.
VtCard {
    id: root
    property var membership: ({})
    property var settings: ({})
    signal openSettings()

    // {first: {label, value, detail, fraction}, second: {label, value, detail, tappable}}
    readonly property var stats: { I18n.code; return ScreenLogic.statsCard(membership, settings) }
    readonly property var first: stats.first || ({})
    readonly property var second: stats.second || ({})
    readonly property bool sideBySide: width >= 300
    readonly property real gap: 14
    // Side by side the halves are equal unless the first value needs more and the second can
    // give it up (a traffic figure next to a short session length).
    readonly property real _avail: width - 2 * padding - 2 * gap - 1
    readonly property real _firstWidth: {
        const half = _avail / 2
        if (firstStat.implicitWidth <= half)
            return half
        return Math.max(half, Math.min(firstStat.implicitWidth, _avail - Math.min(secondStat.implicitWidth, half)))
    }

    padding: 16

    Item {
        width: parent.width
        implicitHeight: root.sideBySide ? Math.max(firstStat.implicitHeight, secondStat.implicitHeight)
                                        : firstStat.implicitHeight + root.gap + secondStat.implicitHeight
        height: implicitHeight

        Stat {
            id: firstStat
            width: root.sideBySide ? root._firstWidth : parent.width
            height: implicitHeight
            label: root.first.label || ""
            value: root.first.value || ""
            detail: root.first.detail || ""
            fraction: root.first.fraction !== undefined ? root.first.fraction : -1
        }
        Rectangle {
            visible: root.sideBySide
            x: firstStat.width + root.gap
            width: 1
            height: parent.height
            color: Theme.hairline
        }
        Stat {
            id: secondStat
            x: root.sideBySide ? firstStat.width + 2 * root.gap + 1 : 0
            y: root.sideBySide ? 0 : firstStat.height + root.gap
            width: root.sideBySide ? root._avail - firstStat.width : parent.width
            height: implicitHeight
            label: root.second.label || ""
            value: root.second.value || ""
            detail: root.second.detail || ""
            tappable: root.second.tappable === true
            onClicked: root.openSettings()
        }
    }
}
