import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.Components

// The centred message shown instead of a list: icon tile, title, message, optional button.
FadeSlideIn {
    id: root
    property string icon: "layers"
    property string title: ""
    property string message: ""
    property Component button: null

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        width: Math.min(root.width, 380)
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 10

        IconTile {
            icon: root.icon
            tone: "neutral"
            size: 52
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 4
        }
        VtText {
            textStyle: "heading"
            text: root.title
            Accessible.role: Accessible.Heading
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        VtText {
            textStyle: "bodyMuted"
            text: root.message
            visible: text !== ""
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Loader {
            active: root.button !== null
            visible: active
            sourceComponent: root.button
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
        }
    }
}
