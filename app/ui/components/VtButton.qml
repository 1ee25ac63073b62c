import QtQuick
import Vantrel.Theme
import Vantrel.Components

// The main button: primary, ghost, danger or success; large, regular or compact. Disabled,
// it is drawn at half opacity (the success variant stays opaque) and does not react.
Pressable {
    id: root
    property string variant: "primary"
    property string leadingIcon: ""
    property string trailingIcon: ""
    property bool large: false
    property bool compact: false
    property bool fullWidth: false
    // Replaces the icon-and-label row when set (e.g. a switcher of label views); `text` then
    // still names the button for assistive technology.
    property Component labelComponent: null

    readonly property color labelColor: Theme.buttonLabel(variant)
    readonly property var _m: Theme.buttonMetrics(large, compact)
    readonly property real _iconsWidth: (leadingIcon !== "" ? _m.iconSize + content.spacing : 0)
                                        + (trailingIcon !== "" ? _m.iconSize + content.spacing : 0)
    readonly property bool _resizing: widthAnimation.running || heightAnimation.running

    pressedScale: 0.97
    radius: _m.radius
    opacity: enabled || Theme.buttonOpaqueWhenDisabled(variant) ? 1 : 0.5
    implicitHeight: _m.height
    implicitWidth: (labelComponent !== null ? labelLoader.implicitWidth : labelText.implicitWidth + _iconsWidth) + 2 * _m.padding
    width: fullWidth && parent ? parent.width : implicitWidth

    Behavior on implicitWidth { NumberAnimation { id: widthAnimation; duration: Theme.changeDuration; easing.type: Easing.OutCubic } }
    Behavior on implicitHeight { NumberAnimation { id: heightAnimation; duration: Theme.changeDuration; easing.type: Easing.OutCubic } }

    // Soft accent glow below the primary button: the button's shape, moved down and blurred;
    // it fades out within a few pixels at the sides and about 12 below.
    Loader {
        active: Theme.buttonGlow(root.variant)
        anchors.fill: parent
        anchors.leftMargin: 1
        anchors.rightMargin: 1
        anchors.topMargin: 4
        anchors.bottomMargin: -4
        sourceComponent: RoundedGlow {
            radius: root.radius
            blur: 9
            color: Theme.buttonGlowColor
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: Theme.buttonFill(root.variant)
        border.width: Theme.buttonBorder(root.variant).a > 0 ? 1 : 0
        border.color: Theme.buttonBorder(root.variant)
        Behavior on color { ColorAnimation { duration: Theme.changeDuration; easing.type: Easing.OutCubic } }
        Behavior on border.color { ColorAnimation { duration: Theme.changeDuration; easing.type: Easing.OutCubic } }
    }

    Item {
        // While the size animates the label keeps its full width and is clipped, instead of
        // flashing an ellipsis.
        anchors.fill: parent
        clip: root._resizing

        Row {
            id: content
            anchors.centerIn: parent
            spacing: 8
            visible: root.labelComponent === null

            VtIcon {
                visible: root.leadingIcon !== ""
                icon: root.leadingIcon
                size: root._m.iconSize
                color: root.labelColor
                anchors.verticalCenter: parent.verticalCenter
            }
            VtText {
                id: labelText
                objectName: "label"
                text: root.text
                color: root.labelColor
                size: root._m.fontSize
                weight: 600
                letterSpacing: -0.2
                elide: Text.ElideRight
                Accessible.ignored: true
                // The label shrinks (with an ellipsis) when the button is narrower than its content.
                width: root._resizing ? implicitWidth
                     : Math.min(implicitWidth, Math.max(0, root.width - 2 * root._m.padding - root._iconsWidth))
                anchors.verticalCenter: parent.verticalCenter
                Behavior on color { ColorAnimation { duration: Theme.changeDuration; easing.type: Easing.OutCubic } }
            }
            VtIcon {
                visible: root.trailingIcon !== ""
                icon: root.trailingIcon
                size: root._m.iconSize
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
}
