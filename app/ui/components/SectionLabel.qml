import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.Components

// The upper-case caption above a card, with an optional leading flag and trailing view.
RowLayout {
    id: root
    property string text: ""
    property Component trailing: null
    property Component flag: null

    spacing: 8

    Loader {
        active: root.flag !== null
        visible: active
        sourceComponent: root.flag
        Layout.alignment: Qt.AlignVCenter
    }
    VtText {
        textStyle: "label"
        text: root.text.toUpperCase()
        elide: Text.ElideRight
        maximumLineCount: 1
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
    }
    Loader {
        active: root.trailing !== null
        visible: active
        sourceComponent: root.trailing
        Layout.alignment: Qt.AlignVCenter
    }
}
