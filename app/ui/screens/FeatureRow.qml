import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.Components

// One selling point of the wide login panel: an info tile, a title and a line under it.
RowLayout {
    id: root
    property string icon: ""
    property string title: ""
    property string text: ""

    spacing: 14

    IconTile {
        icon: root.icon
        tone: "info"
        size: 38
        Layout.alignment: Qt.AlignTop
    }

    ColumnLayout {
        spacing: 3
        Layout.fillWidth: true

        VtText {
            text: root.title
            textStyle: "bodyStrong"
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        VtText {
            text: root.text
            textStyle: "bodyMuted"
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
    }
}
