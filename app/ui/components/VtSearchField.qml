import QtQuick
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components

// One-line search input with a clear control. Every edit emits `textEdited` with the whole
// text at once; a different text passed by the owner replaces the field's text. The input is
// an editable text named by the hint.
Rectangle {
    id: root
    property string text: ""
    property string hint: ""
    readonly property alias input: input
    readonly property bool focused: input.activeFocus
    signal textEdited(string text)

    function clear() {
        input.text = ""
        textEdited("")
    }

    onTextChanged: if (input.text !== text) input.text = text

    implicitHeight: 44
    implicitWidth: 320
    radius: 12
    color: Theme.inputFill
    border.width: 1
    border.color: focused ? Theme.accent : Theme.hairline
    Behavior on border.color { ColorAnimation { duration: Theme.hoverDuration } }

    Repeater {
        // Soft accent glow while focused.
        model: 3
        Rectangle {
            anchors.fill: parent
            anchors.margins: -(index + 1) * 2
            radius: root.radius + (index + 1) * 2
            color: "transparent"
            border.width: 2
            border.color: Theme.accent
            opacity: root.focused ? 0.22 - index * 0.07 : 0
            Behavior on opacity { NumberAnimation { duration: Theme.hoverDuration } }
        }
    }

    VtIcon {
        id: glass
        anchors.left: parent.left
        anchors.leftMargin: 13
        anchors.verticalCenter: parent.verticalCenter
        icon: "search"
        size: 17
        color: root.focused ? Theme.accentLight : Theme.textMuted
    }

    TextInput {
        id: input
        anchors.left: glass.right
        anchors.leftMargin: 10
        anchors.right: clearButton.left
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        text: root.text
        color: Theme.textPrimary
        font.family: Theme.sansFamily
        font.pixelSize: 15
        font.weight: 500
        selectByMouse: true
        clip: true
        selectionColor: Theme.selection
        selectedTextColor: Theme.textPrimary
        cursorDelegate: Rectangle {
            width: 1.5
            color: Theme.accentLight
            visible: input.cursorVisible
        }
        onTextEdited: root.textEdited(text)
        Accessible.role: Accessible.EditableText
        Accessible.name: root.hint

        Text {
            anchors.fill: parent
            verticalAlignment: Text.AlignVCenter
            text: root.hint
            visible: input.text === ""
            color: Theme.textFaint
            font: input.font
            elide: Text.ElideRight
        }
    }

    VtIconButton {
        id: clearButton
        objectName: "clear"
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        icon: "x"
        tooltip: { I18n.code; return I18n.tr("Clear") }
        boxSize: 32
        iconSize: 15
        readonly property bool shown: input.text !== ""
        enabled: shown
        onClicked: root.clear()
        opacity: shown ? 1 : 0
        scale: shown ? 1 : 0.6
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: Theme.hoverDuration } }
        Behavior on scale { NumberAnimation { duration: Theme.hoverDuration } }
    }
}
