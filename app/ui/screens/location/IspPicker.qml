import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Screens

// The ISP picker: the plan's dedicated addresses, filtered by country and a search, grouped by
// country and city. A tap saves the address at once.
PageScaffold {
    id: root
    // The membership map of the controller view.
    required property var membership
    property bool embedded: false
    property bool showBack: false
    signal back()
    signal applied(string title)

    property string countryFilter: "all"
    property string query: ""

    readonly property real sidePadding: embedded ? 20 : LayoutX.pagePadding(width)
    readonly property alias addresses: ips
    readonly property alias saver: saver
    // Lower-case country codes of the addresses, in first-seen order.
    readonly property var countries: {
        if (root.membership.countries)
            return root.membership.countries
        const seen = []
        for (const ip of (ips.data || []))
            if (seen.indexOf(ip.country) < 0)
                seen.push(ip.country)
        return seen
    }
    readonly property var groups: LocationLogic.ispGroups(ips.data || [], countryFilter, query,
                                                          saver.saved.kind === "isp" ? saver.saved.id : "")
    // Section and address rows for the list, keyed so that a choice (which marks another row)
    // changes rows in place and the list stays where it is; `n` counts addresses over the list.
    readonly property var rows: {
        const out = []
        let n = 0
        for (const g of groups) {
            out.push({ type: "section", key: "g:" + g.key, title: g.title, country: g.country, count: g.count })
            for (const ip of g.ips)
                out.push(Object.assign({ type: "ip", key: "ip:" + ip.id, n: n++ }, ip))
        }
        return out
    }

    background: embedded ? "transparent" : Theme.pageBackground

    AsyncValue {
        id: ips
        source: "ispIps"
        key: root.membership.id || ""
    }
    TargetSaver {
        id: saver
        membershipId: root.membership.id || ""
        onStored: title => root.applied(title)
        onFailed: message => root.messages.showMessage(message, 0)
    }

    header: Component {
        VtTopBar {
            title: { I18n.code; return I18n.tr("Choose an IP") }
            showBack: root.showBack
            padding: root.embedded ? 8 : 12
            onBackClicked: root.back()
            VtPill {
                text: { I18n.code; return I18n.trf("{n} IPs", { n: root.membership.ipCount || 0 }) }
                tone: "info"
                dense: true
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        VtSearchField {
            objectName: "search"
            text: root.query
            hint: { I18n.code; return I18n.tr("Search city, carrier or ASN") }
            onTextEdited: value => root.query = value
            Layout.fillWidth: true
            Layout.leftMargin: root.sidePadding
            Layout.rightMargin: root.sidePadding
            Layout.topMargin: 4
        }

        VtSegmented {
            objectName: "countries"
            visible: root.countries.length > 1
            value: root.countryFilter
            segments: {
                I18n.code
                const list = [{ value: "all", label: I18n.tr("All") }]
                for (const code of root.countries)
                    list.push({ value: code, label: code.toUpperCase() })
                return list
            }
            onActivated: value => root.countryFilter = value
            Layout.fillWidth: true
            Layout.leftMargin: root.sidePadding
            Layout.rightMargin: root.sidePadding
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            RowsSkeleton {
                visible: ips.loading && ips.data === undefined
                x: root.sidePadding
                y: 8
                width: parent.width - 2 * root.sidePadding
                count: 6
            }

            EmptyState {
                objectName: "empty"
                visible: !ips.loading && root.groups.length === 0
                x: root.sidePadding
                y: 40
                width: parent.width - 2 * root.sidePadding
                icon: "search"
                title: { I18n.code; return I18n.tr("No IPs match") }
                message: { I18n.code; return I18n.tr("Try a different city, carrier or ASN.") }
            }

            ListView {
                id: list
                objectName: "ipList"
                anchors.fill: parent
                visible: root.groups.length > 0
                model: KeyedRows { rows: root.rows }
                reuseItems: true
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                topMargin: 4
                bottomMargin: 16
                property var _played: ({})

                delegate: Item {
                    id: cell
                    required property var modelData
                    required property int index
                    readonly property bool section: modelData.type === "section"
                    property real progress: 1

                    width: ListView.view ? ListView.view.width : 0
                    height: (section ? sectionLabel.implicitHeight + 18 : row.implicitHeight + 2)
                    opacity: Motion.fade(progress)

                    function enter() {
                        entrance.stop()
                        const n = cell.modelData.n
                        if (!cell.section && !list._played[n] && !ReducedMotion.reduced) {
                            list._played[n] = true
                            progress = 0
                            entrance.delay = 18 * Math.min(n, 16)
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

                    SectionLabel {
                        id: sectionLabel
                        visible: cell.section
                        x: root.sidePadding + 4
                        y: 14
                        width: cell.width - 2 * root.sidePadding - 8
                        text: cell.section ? cell.modelData.title : ""
                        flag: Component { VtFlag { width: 18; code: cell.modelData.country || "" } }
                        trailing: Component { CountText { count: cell.modelData.count } }
                    }

                    VtRow {
                        id: row
                        visible: !cell.section
                        x: root.sidePadding
                        y: 2
                        width: cell.width - 2 * root.sidePadding
                        transform: Translate { y: (1 - cell.progress) * 16 }
                        title: cell.section ? "" : cell.modelData.label
                        subtitle: cell.section ? "" : cell.modelData.place
                        Accessible.description: subtitle
                        selected: !cell.section && cell.modelData.selected === true
                        enabled: !saver.busy
                        leading: Component {
                            Item {
                                implicitWidth: 16
                                implicitHeight: 16
                                Rectangle {
                                    anchors.centerIn: parent
                                    width: 8
                                    height: 8
                                    radius: 4
                                    color: Theme.success
                                }
                            }
                        }
                        onClicked: saver.saveIsp(cell.modelData)
                    }
                }
            }
        }
    }
}
