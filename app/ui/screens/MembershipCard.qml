import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Screens

// One plan in a list. A usable plan is a button that selects it; any other is dimmed and
// inert, though its renewal link still opens the dashboard page.
Item {
    id: root
    property var membership: null
    property bool selected: false
    // Off while purchase links are off: the renewal line then offers no link.
    property bool dashboardLinkShown: true
    signal selectClicked()
    signal openDashboardClicked()

    readonly property bool usable: !!membership && !!membership.usable
    readonly property bool _isp: !!membership && membership.type === "isp"
    readonly property string _status: membership ? (membership.status || "") : ""
    // Pills go under the name in a window narrower than 360.
    readonly property bool narrow: (Window.width > 0 ? Window.width : width) < 360

    implicitWidth: card.implicitWidth
    implicitHeight: card.implicitHeight

    // The accent ring sits outside the card, which clips to its own shape.
    Rectangle {
        anchors.fill: card
        anchors.margins: -3
        radius: card.radius + 3
        color: "transparent"
        border.width: 2
        border.color: Theme.accent
        opacity: root.selected ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }
    }

    VtCard {
        id: card
        anchors.fill: parent
        padding: 16
        interactive: root.usable
        accessibleName: root.usable && root.membership ? (root.membership.displayName || "") : ""
        opacity: root.usable ? 1 : 0.6
        onClicked: root.selectClicked()

        ColumnLayout {
            width: parent.width
            spacing: 14

            RowLayout {
                spacing: 12
                Layout.fillWidth: true

                IconTile {
                    icon: root._isp ? "server" : "globe"
                    tone: root._isp ? "purple" : "info"
                    size: 40
                    Layout.alignment: Qt.AlignTop
                }
                ColumnLayout {
                    spacing: 6
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter

                    RowLayout {
                        spacing: 6
                        Layout.fillWidth: true
                        VtText {
                            textStyle: "bodyStrong"
                            text: root.membership ? (root.membership.name || "") : ""
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            Layout.fillWidth: true
                            Layout.maximumWidth: implicitWidth
                        }
                        PoolTag {
                            membership: root.membership
                        }
                        Item { Layout.fillWidth: true }
                    }
                    Loader {
                        active: root.narrow
                        visible: active
                        sourceComponent: pills
                    }
                }
                Loader {
                    active: !root.narrow
                    visible: active
                    sourceComponent: pills
                    Layout.alignment: Qt.AlignVCenter
                }
                Loader {
                    // Created on each selection so that the mark pops in again.
                    active: root.selected
                    visible: active
                    Layout.alignment: Qt.AlignVCenter
                    sourceComponent: PopIn {
                        VtIcon { icon: "check"; size: 20; color: Theme.accentLight }
                    }
                }
            }

            UsageLine {
                membership: root.membership
                Layout.fillWidth: true
            }
            Rectangle {
                color: Theme.hairline
                implicitHeight: 1
                Layout.fillWidth: true
            }
            RenewalLine {
                membership: root.membership
                linkShown: root.dashboardLinkShown
                Layout.fillWidth: true
                onOpenClicked: root.openDashboardClicked()
            }
        }
    }

    Component {
        id: pills
        Row {
            spacing: 6
            StatusPill {
                visible: root._status !== "active"
                status: root._status
            }
            VtPill {
                dense: true
                tone: root._isp ? "neutral" : "info"
                text: root.membership ? (root.membership.productLabel || "") : ""
            }
        }
    }
}
