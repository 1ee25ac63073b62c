import QtQuick
import Vantrel.Theme
import Vantrel.Components

// One choosable row of a picker list, as VtRow draws it, made for long lists that build and
// reuse many rows while they scroll: plain items placed by hand instead of a control template
// and layouts, one mouse area, the flag shared with every other row of its country, and the
// text looks resolved once per list (`looks`). A button named by its title; emits `clicked`.
Item {
    id: root
    // The row map: title, subtitle, selected, leading ("flag" or "icon"), countryCode, icon,
    // pill, pillIcon, trailingIcon.
    property var row: ({})
    // The title and subtitle looks: {title: {font, color, lineHeight}, subtitle: {...}}.
    required property var looks
    signal clicked()

    readonly property string title: row.title || ""
    readonly property string subtitle: row.subtitle || ""
    readonly property bool selected: row.selected === true
    readonly property string trailingIcon: row.trailingIcon || ""
    readonly property bool iconLeading: row.leading === "icon"
    readonly property bool hovered: mouse.containsMouse

    implicitHeight: Math.max(52, texts.height + 16)
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: title
    // The row is named by its title only: the subtitle tells places of one name apart.
    Accessible.description: subtitle
    Accessible.selected: selected
    Accessible.focusable: true
    Accessible.onPressAction: root.clicked()
    Keys.onSpacePressed: root.clicked()
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }

    Item {
        id: body
        anchors.fill: parent
        scale: mouse.pressed ? 0.985 : 1
        Behavior on scale {
            NumberAnimation {
                duration: mouse.pressed ? Theme.pressInDuration : Theme.pressOutDuration
                easing.type: mouse.pressed ? Easing.OutQuad : Easing.OutBack
                easing.overshoot: 1.4
            }
        }

        Rectangle {
            anchors.fill: parent
            radius: 12
            color: root.selected ? Theme.selectedFill : root.hovered ? Theme.hover : "transparent"
            border.width: root.selected ? 1 : 0
            border.color: Theme.selectedBorder
            Behavior on color { ColorAnimation { duration: Theme.selectDuration } }
        }

        VtFlag {
            id: flag
            visible: !root.iconLeading
            x: 14
            width: 28
            anchors.verticalCenter: parent.verticalCenter
            asynchronous: true
            code: root.row.countryCode || ""
        }
        Loader {
            active: root.iconLeading
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: IconTile {
                size: 32
                icon: root.row.icon || ""
                tone: root.selected ? "info" : "neutral"
            }
        }

        Column {
            id: texts
            x: 56
            width: (trailing.width > 0 ? trailing.x - 12 : parent.width - 12) - x
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1
            Text {
                width: parent.width
                text: root.title
                elide: Text.ElideRight
                maximumLineCount: 1
                font: root.looks.title.font
                color: root.looks.title.color
                lineHeightMode: Text.FixedHeight
                lineHeight: root.looks.title.lineHeight
                verticalAlignment: Text.AlignVCenter
            }
            Text {
                visible: root.subtitle !== ""
                width: parent.width
                text: root.subtitle
                elide: Text.ElideRight
                maximumLineCount: 1
                font: root.looks.subtitle.font
                color: root.looks.subtitle.color
                lineHeightMode: Text.FixedHeight
                lineHeight: root.looks.subtitle.lineHeight
                verticalAlignment: Text.AlignVCenter
            }
        }

        Row {
            id: trailing
            x: parent.width - 12 - width
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            Loader {
                active: !!root.row.pill
                visible: active
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: VtPill {
                    text: root.row.pill || ""
                    icon: root.row.pillIcon || ""
                    tone: "neutral"
                    dense: true
                }
            }
            Loader {
                active: root.selected && root.trailingIcon === ""
                visible: active
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: PopIn {
                    VtIcon { icon: "check"; size: 18; strokeWidth: 2; color: Theme.accentLight }
                }
            }
            VtIcon {
                visible: root.trailingIcon !== ""
                icon: root.trailingIcon
                size: 18
                color: root.selected ? Theme.accentLight : Theme.textFaint
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    // Keyboard focus ring, only while the row has focus from the keyboard.
    Loader {
        anchors.fill: parent
        anchors.margins: -3
        z: 10
        active: root.activeFocus
        sourceComponent: Rectangle {
            radius: 15
            color: "transparent"
            border.width: 2
            border.color: Theme.accentLight
            opacity: 0.8
        }
    }
}
