import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components

// The medium layout's navigation column: glyph, one pill per section, status dot.
Rectangle {
    id: root
    required property string current
    signal selected(string section)

    width: 88
    color: Theme.navBackground

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 20
        anchors.bottomMargin: 20
        spacing: 14

        Glyph {
            height: 32
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 12
        }

        Repeater {
            model: [
                { section: "connect", icon: "power", label: I18n.tr("Connect") },
                { section: "plans", icon: "layers", label: I18n.tr("Plans") },
                { section: "settings", icon: "settings", label: I18n.tr("Settings") }
            ]
            NavTab {
                id: item
                required property var modelData
                readonly property bool isSelected: root.current === modelData.section
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 72
                implicitHeight: 56
                text: modelData.label
                selected: isSelected
                onClicked: root.selected(modelData.section)

                Rectangle {
                    id: pill
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 2
                    height: 32
                    width: item.isSelected ? 56 : 40
                    radius: 16
                    color: item.isSelected ? Theme.toneFill("info") : (item.hovered ? Theme.hover : "transparent")
                    Behavior on width { NumberAnimation { duration: 240; easing.type: Easing.OutCubic } }
                    Behavior on color { ColorAnimation { duration: 240 } }
                    VtIcon {
                        anchors.centerIn: parent
                        icon: item.modelData.icon
                        size: 18
                        color: item.isSelected ? Theme.accentLight : Theme.textMuted
                        Behavior on color { ColorAnimation { duration: 240 } }
                    }
                }
                VtText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.top: pill.bottom
                    anchors.topMargin: 4
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: item.modelData.label
                    textStyle: "micro"
                    color: item.isSelected ? Theme.textPrimary : Theme.textMuted
                    elide: Text.ElideRight
                }
            }
        }

        Item { Layout.fillHeight: true }

        StatusChip {
            compact: true
            Layout.alignment: Qt.AlignHCenter
        }
    }
}
