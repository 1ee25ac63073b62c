import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.Components

// A selectable list row: leading view, title and subtitle, then pill, check or trailing icon.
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
    semanticLabel: title
    implicitHeight: Math.max(52, layout.implicitHeight + 16)
    implicitWidth: layout.implicitWidth + 24
    Accessible.checked: selected

    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: root.selected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.10)
             : root.hovered ? Theme.hover : "transparent"
        border.width: 1
        border.color: root.selected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.35) : "transparent"
        Behavior on color { ColorAnimation { duration: 180 } }
        Behavior on border.color { ColorAnimation { duration: 180 } }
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
                Layout.fillWidth: true
            }
            VtText {
                visible: root.subtitle !== ""
                textStyle: "small"
                text: root.subtitle
                elide: Text.ElideRight
                maximumLineCount: 1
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
