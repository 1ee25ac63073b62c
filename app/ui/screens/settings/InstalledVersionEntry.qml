import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Screens

// The settings page's updates block: for now the installed version.
ColumnLayout {
    id: root
    spacing: 10

    SectionLabel {
        text: I18n.tr("App updates")
        Layout.fillWidth: true
    }
    VtCard {
        padding: 16
        Layout.fillWidth: true
        RowLayout {
            width: parent.width
            spacing: 14
            IconTile {
                icon: "refresh"
                size: 36
            }
            VtText {
                objectName: "version"
                text: SettingsLogic.installedVersion()
                textStyle: "body"
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
}
