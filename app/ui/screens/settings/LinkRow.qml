import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.Components

// A row that opens a web page: the text and an external-link icon; a button named by the text.
Pressable {
    id: root

    pressedScale: 0.99
    hoverColor: Theme.hover
    radius: 10
    implicitHeight: 44
    implicitWidth: layout.implicitWidth + 16

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 10

        VtText {
            text: root.text
            textStyle: "body"
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.ignored: true
            Layout.fillWidth: true
        }
        VtIcon {
            icon: "external"
            size: 16
            color: Theme.textMuted
            Layout.alignment: Qt.AlignVCenter
        }
    }
}
