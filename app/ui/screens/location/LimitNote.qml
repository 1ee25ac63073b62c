import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.Components

// A rounded note with a lock, explaining what the plan does not allow.
Rectangle {
    id: root
    property string text: ""

    implicitHeight: layout.implicitHeight + 24
    implicitWidth: 320
    radius: 12
    color: Theme.toneFill("warning")
    border.width: 1
    border.color: Theme.toneBorder("warning")

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10
        VtIcon {
            icon: "lock"
            size: 16
            color: Theme.toneForeground("warning")
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
        }
        VtText {
            textStyle: "small"
            color: Theme.textSecondary
            text: root.text
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
    }
}
