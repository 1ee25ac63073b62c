import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.Components

// A setting that is on or off: the title, its description and a toggle at the right. A tap
// anywhere on the row asks for the negated value, like the toggle, which alone stands for the
// row in the accessibility tree (a check box named by the title).
Item {
    id: root
    property string title: ""
    property string description: ""
    property bool checked: false
    property real verticalPadding: 12
    readonly property alias toggle: toggle
    signal toggled(bool checked)

    implicitWidth: layout.implicitWidth
    implicitHeight: layout.implicitHeight + 2 * verticalPadding

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.toggled(!root.checked)
    }

    RowLayout {
        id: layout
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 14

        ColumnLayout {
            spacing: 3
            Layout.fillWidth: true
            VtText {
                text: root.title
                textStyle: "bodyStrong"
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                // The toggle carries the name.
                Accessible.ignored: true
            }
            VtText {
                visible: root.description !== ""
                text: root.description
                textStyle: "small"
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        VtToggle {
            id: toggle
            text: root.title
            checked: root.checked
            onToggled: (value) => root.toggled(value)
            Layout.alignment: Qt.AlignVCenter
        }
    }
}
