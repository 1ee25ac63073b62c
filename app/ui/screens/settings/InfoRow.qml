import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components

// A fact about the connection that cannot be changed: a success-toned icon, the title with an
// "Always on" pill, and the explanation below. Not interactive.
RowLayout {
    id: root
    property string icon: ""
    property string title: ""
    property string text: ""

    spacing: 14

    IconTile {
        icon: root.icon
        tone: "success"
        size: 36
        Layout.alignment: Qt.AlignTop
    }
    ColumnLayout {
        spacing: 5
        Layout.fillWidth: true
        Flow {
            id: titleRow
            spacing: 8
            Layout.fillWidth: true
            VtText {
                text: root.title
                textStyle: "bodyStrong"
                width: Math.min(implicitWidth, titleRow.width)
                wrapMode: Text.Wrap
            }
            VtPill {
                text: I18n.tr("Always on")
                tone: "success"
                dense: true
            }
        }
        VtText {
            text: root.text
            textStyle: "small"
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
