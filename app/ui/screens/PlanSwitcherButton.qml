import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Screens

// The active plan in the home screen's top bar; when tappable it opens the plan switcher.
Pressable {
    id: root
    property var membership: null
    property bool tappable: false

    readonly property string _key: membership && membership.id ? String(membership.id) : ""

    enabled: tappable
    text: { I18n.code; return tappable ? I18n.tr("Switch membership") : "" }
    pressedScale: 0.98
    radius: 10
    hoverColor: Theme.hover
    implicitWidth: row.implicitWidth + 8
    implicitHeight: row.implicitHeight + 6

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 4
        anchors.rightMargin: 4
        spacing: 10

        Glyph {
            height: 30
            Layout.alignment: Qt.AlignVCenter
            Accessible.ignored: true
        }
        ColumnLayout {
            spacing: 1
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter

            VtText {
                textStyle: "label"
                size: 9.5
                text: { I18n.code; return I18n.tr("MEMBERSHIP") }
                maximumLineCount: 1
                Accessible.ignored: true
            }
            VtSwitcher {
                id: switcher
                key: root._key
                axis: "horizontal"
                duration: 250
                fillWidth: true
                clip: true
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                sourceComponent: titleRow
            }
        }
    }

    Component {
        id: titleRow
        // Keeps following the same plan's updates; a leaving row keeps its own plan.
        RowLayout {
            id: line
            property var shown: null
            property string ownKey: ""
            spacing: 6
            Component.onCompleted: { shown = root.membership; ownKey = root._key }
            Connections {
                target: root
                function onMembershipChanged() {
                    if (root._key === line.ownKey)
                        line.shown = root.membership
                }
            }

            MembershipTitle {
                membership: line.shown
                maxLines: 1
                Layout.fillWidth: true
                Layout.preferredWidth: Math.ceil(implicitWidth)
                Layout.maximumWidth: Math.ceil(implicitWidth)
                Layout.minimumWidth: Math.min(implicitWidth, 48)
                Layout.alignment: Qt.AlignVCenter
            }
            PoolTag {
                membership: line.shown
                Layout.fillWidth: true
                Layout.preferredWidth: Math.ceil(implicitWidth)
                Layout.maximumWidth: Math.ceil(implicitWidth)
                Layout.alignment: Qt.AlignVCenter
            }
            VtIcon {
                visible: root.tappable
                icon: "chevronDown"
                size: 14
                color: Theme.textMuted
                Layout.alignment: Qt.AlignVCenter
            }
            Item { Layout.fillWidth: true }
        }
    }
}
