import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.Components

// A selectable list row: leading view, title and subtitle, then pill, check or trailing icon.
// A button named by its title; emits `clicked`.
Pressable {
    id: root
    property Component leading: null
    property string title: ""
    property string subtitle: ""
    property bool selected: false
    property Component pill: null
    property string trailingIcon: ""

    pressedScale: 0.985
    radius: 12
    text: title
    implicitHeight: Math.max(52, layout.implicitHeight + 16)
    implicitWidth: layout.implicitWidth + 24
    Accessible.selected: selected

    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: root.selected ? Theme.selectedFill : root.hovered ? Theme.hover : "transparent"
        border.width: 1
        border.color: root.selected ? Theme.selectedBorder : "transparent"
        Behavior on color { ColorAnimation { duration: Theme.selectDuration } }
        Behavior on border.color { ColorAnimation { duration: Theme.selectDuration } }
    }

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 12

        Loader {
            active: root.leading !== null
            visible: active
            sourceComponent: root.leading
            Layout.alignment: Qt.AlignVCenter
        }
        ColumnLayout {
            spacing: 1
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            VtText {
                textStyle: "body"
                text: root.title
                elide: Text.ElideRight
                maximumLineCount: 1
                Accessible.ignored: true
                Layout.fillWidth: true
            }
            VtText {
                visible: root.subtitle !== ""
                textStyle: "small"
                text: root.subtitle
                elide: Text.ElideRight
                maximumLineCount: 1
                Accessible.ignored: true
                Layout.fillWidth: true
            }
        }
        Loader {
            active: root.pill !== null
            visible: active
            sourceComponent: root.pill
            Layout.alignment: Qt.AlignVCenter
        }
        Loader {
            objectName: "check"
            active: root.selected && root.trailingIcon === ""
            visible: active
            Layout.alignment: Qt.AlignVCenter
            sourceComponent: PopIn {
                VtIcon { icon: "check"; size: 18; strokeWidth: 2; color: Theme.accentLight }
            }
        }
        VtIcon {
            visible: root.trailingIcon !== ""
            icon: root.trailingIcon
            size: 18
            color: root.selected ? Theme.accentLight : Theme.textFaint
            Layout.alignment: Qt.AlignVCenter
        }
    }
}
