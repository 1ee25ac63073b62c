import QtQuick
import Vantrel.Theme
import Vantrel.Components

// The main button: primary, ghost, danger or success; large, regular or compact.
Pressable {
    id: root
    property string label: ""
    property string variant: "primary"
    property string leadingIcon: ""
    property string trailingIcon: ""
    property bool large: false
    property bool compact: false
    property bool fullWidth: false
    // Replaces the icon-and-label row when set (e.g. a switcher of label views).
    property Component labelComponent: null

    readonly property color labelColor: Theme.buttonLabel(variant)
    readonly property real _height: large ? 52 : compact ? 34 : 44
    readonly property real _padding: large ? 22 : compact ? 14 : 18
    readonly property real _fontSize: large ? 15.5 : compact ? 13.5 : 14.5

    pressedScale: 0.97
    radius: large ? 14 : compact ? 10 : 12
    semanticLabel: label
    opacity: active || Theme.buttonOpaqueWhenDisabled(variant) ? 1 : 0.5
    implicitHeight: _height
    readonly property real _iconsWidth: (leadingIcon !== "" ? (compact ? 15 : 17) + 8 : 0)
                                        + (trailingIcon !== "" ? (compact ? 15 : 17) + 8 : 0)
    implicitWidth: (labelComponent !== null ? labelLoader.implicitWidth : labelText.implicitWidth + _iconsWidth) + 2 * _padding
    width: fullWidth && parent ? parent.width : implicitWidth

    Behavior on implicitHeight { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }

    Repeater {
        // Soft accent glow below the primary button.
        model: Theme.buttonGlow(root.variant) ? 3 : 0
        Rectangle {
            anchors.fill: parent
            anchors.margins: -(index + 1) * 2
            anchors.topMargin: -(index + 1) * 2 + 5
            anchors.bottomMargin: -(index + 1) * 3 - 3
            radius: root.radius + (index + 1) * 2
            color: Theme.accent
            opacity: 0.10 - index * 0.03
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: Theme.buttonFill(root.variant)
        border.width: Theme.buttonBorder(root.variant).a > 0 ? 1 : 0
        border.color: Theme.buttonBorder(root.variant)
        Behavior on color { ColorAnimation { duration: 250; easing.type: Easing.OutCubic } }
        Behavior on border.color { ColorAnimation { duration: 250; easing.type: Easing.OutCubic } }
    }

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 8
        visible: root.labelComponent === null

        VtIcon {
            visible: root.leadingIcon !== ""
            icon: root.leadingIcon
            size: root.compact ? 15 : 17
            color: root.labelColor
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: labelText
            text: root.label
            color: root.labelColor
            font.family: Theme.sansFamily
            font.pixelSize: Math.round(root._fontSize)
            font.weight: 600
            font.letterSpacing: -0.2
            elide: Text.ElideRight
            // The label shrinks (with an ellipsis) when the button is narrower than its content.
            width: Math.min(implicitWidth, Math.max(0, root.width - 2 * root._padding - root._iconsWidth))
            anchors.verticalCenter: parent.verticalCenter
            Behavior on color { ColorAnimation { duration: 250; easing.type: Easing.OutCubic } }
        }
        VtIcon {
            visible: root.trailingIcon !== ""
            icon: root.trailingIcon
            size: root.compact ? 15 : 17
            color: root.labelColor
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    Loader {
        id: labelLoader
        anchors.centerIn: parent
        active: root.labelComponent !== null
        sourceComponent: root.labelComponent
    }
}
