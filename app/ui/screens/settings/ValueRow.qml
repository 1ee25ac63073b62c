import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.Components

// A setting that opens a chooser: the label, the current value right-aligned (cut with an
// ellipsis) and a chevron. A button named by the label; the value is its description.
Pressable {
    id: root
    property string label: ""
    property string value: ""

    text: label
    Accessible.description: value
    pressedScale: 0.99
    hoverColor: Theme.hover
    radius: 10
    implicitHeight: Math.max(48, layout.implicitHeight + 16)
    implicitWidth: layout.implicitWidth + 16

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 6
        spacing: 10

        VtText {
            text: root.label
            textStyle: "bodyStrong"
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.ignored: true
            Layout.maximumWidth: Math.round(layout.width * 0.6)
        }
        VtText {
            id: valueText
            objectName: "value"
            text: root.value
            textStyle: "bodyMuted"
            horizontalAlignment: Text.AlignRight
            elide: Text.ElideRight
            maximumLineCount: 1
            Layout.fillWidth: true
        }
        VtIcon {
            icon: "chevronRight"
            size: 18
            color: Theme.textFaint
            Layout.alignment: Qt.AlignVCenter
        }
    }
}
