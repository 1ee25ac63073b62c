import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.App
import Vantrel.Components
import Vantrel.Screens

// The expanded layout's navigation column: wordmark, plan card, sections, status, user.
Rectangle {
    id: root
    required property string current
    signal selected(string section)

    readonly property var view: AppScope.view
    readonly property bool hasPlan: view && view.activeMembershipId !== ""

    width: hasPlan ? 268 : 0
    visible: hasPlan
    color: Theme.navBackground

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        anchors.topMargin: 20
        spacing: 8

        Wordmark {
            Layout.leftMargin: 6
            Layout.bottomMargin: 12
        }

        PlanMiniCard {
            Layout.fillWidth: true
            Layout.bottomMargin: 12
            membership: root.view ? root.view.activeMembership : ({})
            tappable: root.view ? root.view.canSwitchMembership : false
            onClicked: root.selected("plans")
        }

        Repeater {
            model: [
                { section: "connect", icon: "power", label: I18n.tr("Connect") },
                { section: "plans", icon: "layers", label: I18n.tr("Plans") },
                { section: "settings", icon: "settings", label: I18n.tr("Settings") }
            ]
            NavItem {
                required property var modelData
                Layout.fillWidth: true
                iconName: modelData.icon
                text: modelData.label
                selected: root.current === modelData.section
                onClicked: root.selected(modelData.section)
            }
        }

        Item { Layout.fillHeight: true }

        StatusChip {
            Layout.fillWidth: true
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 10
            Rectangle {
                width: 36
                height: 36
                radius: 10
                color: Theme.toneFill("info")
                VtText {
                    anchors.centerIn: parent
                    text: root.view && root.view.user.initial ? root.view.user.initial : "V"
                    textStyle: "bodyStrong"
                    color: Theme.accentLight
                }
            }
            Column {
                Layout.fillWidth: true
                VtText {
                    width: parent.width
                    text: root.view && root.view.user.name ? root.view.user.name : ""
                    textStyle: "small"
                    color: Theme.textPrimary
                    elide: Text.ElideRight
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                VtText {
                    width: parent.width
                    text: root.view && root.view.user.email ? root.view.user.email : ""
                    textStyle: "micro"
                    elide: Text.ElideRight
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }
}
