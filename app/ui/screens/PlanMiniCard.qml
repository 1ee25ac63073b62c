import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Screens

// The sidebar's card for the active plan: its title and what is left of it; when tappable
// it leads to the Plans section.
VtCard {
    id: root
    property var membership: null
    property bool tappable: false

    readonly property string _key: membership && membership.id ? String(membership.id) : ""

    interactive: tappable
    accessibleName: { I18n.code; return tappable ? I18n.tr("Switch membership") : "" }
    padding: 14

    ColumnLayout {
        width: parent.width
        spacing: 8

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            VtText {
                textStyle: "label"
                text: { I18n.code; return I18n.tr("Membership").toUpperCase() }
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
            }
            VtText {
                visible: root.tappable
                textStyle: "micro"
                weight: 600
                color: Theme.accentLight
                text: { I18n.code; return I18n.tr("Switch") }
            }
        }

        VtSwitcher {
            key: root._key
            axis: "horizontal"
            duration: 250
            fillWidth: true
            clip: true
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            sourceComponent: Component {
                // Keeps following the same plan's updates; a leaving block keeps its own plan.
                ColumnLayout {
                    id: block
                    property var shown: null
                    property string ownKey: ""
                    spacing: 8
                    Component.onCompleted: { shown = root.membership; ownKey = root._key }
                    Connections {
                        target: root
                        function onMembershipChanged() {
                            if (root._key === block.ownKey)
                                block.shown = root.membership
                        }
                    }

                    RowLayout {
                        spacing: 6
                        Layout.fillWidth: true
                        MembershipTitle {
                            membership: block.shown
                            maxLines: 2
                            Layout.fillWidth: true
                            Layout.preferredWidth: Math.ceil(implicitWidth)
                            Layout.maximumWidth: Math.ceil(implicitWidth)
                            Layout.minimumWidth: Math.min(implicitWidth, 48)
                            Layout.alignment: Qt.AlignTop
                        }
                        PoolTag {
                            membership: block.shown
                            fontSize: 12
                            // Keeps its width: the title beside it wraps and shortens instead.
                            Layout.preferredWidth: Math.ceil(implicitWidth)
                            Layout.alignment: Qt.AlignTop
                            Layout.topMargin: 2
                        }
                        Item { Layout.fillWidth: true }
                    }

                    VtProgressBar {
                        visible: !!block.shown && block.shown.type === "residential" && !!block.shown.hasTraffic
                        fraction: visible ? block.shown.trafficFraction : 0
                        implicitHeight: 5
                        Layout.fillWidth: true
                    }
                    VtText {
                        textStyle: "micro"
                        color: Theme.textMuted
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                        text: {
                            I18n.code
                            const m = block.shown
                            if (!m)
                                return ""
                            if (m.type === "isp")
                                return I18n.trf("{n} ISP proxies · unlimited", { n: m.ipCount })
                            if (!m.hasTraffic)
                                return I18n.tr("Traffic usage not available yet")
                            return I18n.trf("{left} left of {total}", { left: m.trafficLeft, total: m.trafficTotal })
                        }
                    }
                }
            }
        }
    }
}
