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
    // Pills go under the name in a window narrower than 360, and also where beside the name
    // they would cut it short.
    readonly property bool narrow: (Window.width > 0 ? Window.width : width) < 360 || !_pillsFit
    readonly property bool _pillsFit: {
        const room = width - 2 * card.padding - 40 - 12 - 12 - (selected ? 20 + 12 : 0) - sidePills.implicitWidth
        return room >= nameText.implicitWidth + (poolTag.visible ? 6 + poolTag.implicitWidth : 0)
    }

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
                            id: nameText
                            textStyle: "bodyStrong"
                            text: root.membership ? (root.membership.name || "") : ""
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            Layout.fillWidth: true
                            Layout.preferredWidth: Math.ceil(implicitWidth)
                            Layout.maximumWidth: Math.ceil(implicitWidth)
                        }
                        PoolTag {
                            id: poolTag
                            membership: root.membership
                            Layout.fillWidth: true
                            Layout.preferredWidth: Math.ceil(implicitWidth)
                            Layout.maximumWidth: Math.ceil(implicitWidth)
                        }
                        Item { Layout.fillWidth: true }
                    }
                    Pills {
                        visible: root.narrow
                        status: root._status
                        isp: root._isp
                        product: root.membership ? (root.membership.productLabel || "") : ""
                    }
                }
                Pills {
                    id: sidePills
                    visible: !root.narrow
                    status: root._status
                    isp: root._isp
                    product: root.membership ? (root.membership.productLabel || "") : ""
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

    // The status pill (unless active) and the product pill.
    component Pills: Row {
        property string status
        property bool isp
        property string product
        spacing: 6
        StatusPill {
            visible: parent.status !== "active"
            status: parent.status
        }
        VtPill {
            dense: true
            tone: parent.isp ? "neutral" : "info"
            text: parent.product
        }
    }
}
