import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Screens

// The chosen location (or ISP address) of the active membership; a tap opens the picker
// unless the plan cannot choose one.
VtCard {
    id: root
    property var membership: ({})
    property var target: ({})

    // {label, title, subtitle, icon, countryCode, trailing, tappable}
    readonly property var card: { I18n.code; return ScreenLogic.locationCard(membership, target) }

    interactive: card.tappable === true
    accessibleName: card.title || ""
    padding: 14

    RowLayout {
        width: parent.width
        spacing: 12

        VtSwitcher {
            id: switcher
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            fillWidth: true
            duration: Theme.changeDuration
            key: JSON.stringify([root.card.label, root.card.title, root.card.subtitle, root.card.icon, root.card.countryCode])
            sourceComponent: RowLayout {
                id: content
                // Assigned once: the leaving content keeps what it showed.
                property var shown: ({})
                Component.onCompleted: shown = root.card
                spacing: 12

                Item {
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 40
                    IconTile {
                        visible: content.shown.icon !== "flag"
                        anchors.fill: parent
                        size: 40
                        icon: content.shown.icon === "server" ? "server" : "globe"
                        tone: "info"
                    }
                    Rectangle {
                        visible: content.shown.icon === "flag"
                        anchors.fill: parent
                        radius: Math.round(40 * 0.28)
                        color: Theme.raisedSurface
                        border.width: 1
                        border.color: Theme.hairline
                        VtFlag {
                            anchors.centerIn: parent
                            width: 24
                            code: content.shown.countryCode || ""
                        }
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 1
                    VtText {
                        Layout.fillWidth: true
                        text: content.shown.label || ""
                        textStyle: "label"
                        font.capitalization: Font.AllUppercase
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    VtText {
                        Layout.fillWidth: true
                        text: content.shown.title || ""
                        textStyle: "bodyStrong"
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    VtText {
                        Layout.fillWidth: true
                        text: content.shown.subtitle || ""
                        textStyle: "small"
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
            }
        }

        VtIcon {
            visible: root.card.trailing === "lock"
            icon: "lock"
            size: 16
            color: Theme.textFaint
            Layout.alignment: Qt.AlignVCenter
        }

        Row {
            visible: root.card.trailing === "change"
            spacing: 2
            Layout.alignment: Qt.AlignVCenter
            VtText {
                visible: !LayoutX.isNarrow(root.Window.width)
                text: { I18n.code; return I18n.tr("Change") }
                textStyle: "small"
                color: Theme.accentLight
                anchors.verticalCenter: parent.verticalCenter
            }
            VtIcon {
                icon: "chevronRight"
                size: 16
                color: Theme.accentLight
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
