import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Screens

// The bypass list editor: the rules as removable chips and a field that adds one. Emits
// `edited` with the whole list to store. An entry that is no rule shakes the field, marks it red
// and keeps the text; the design shows no message, so what is accepted is given as the field's
// accessible description instead (a screen reader does not see the red). Any edit clears the
// mark. The typed text, focus and mark are its own.
ColumnLayout {
    id: root
    property var rules: []
    property bool invalid: false
    readonly property alias field: input
    readonly property string invalidMessage: I18n.tr("Enter a host name, an IP address or a pattern like *.example.com")
    signal edited(var rules)

    property real shakeProgress: 1
    // Three swings that die out: the desktop's stand-in for a haptic knock.
    readonly property real shakeOffset: Math.sin(6 * Math.PI * shakeProgress) * 7 * (1 - shakeProgress)

    spacing: 14

    function add() {
        const result = SettingsLogic.addRule(rules, input.text)
        if (!result.valid) {
            invalid = true
            shake.restart()
            return
        }
        if (result.changed)
            edited(result.rules)
        input.clear()
        invalid = false
    }
    function remove(rule) {
        edited(SettingsLogic.removeRule(rules, rule))
    }

    // The chips are keyed by their rule: a rule that stays keeps its chip (no new entrance).
    function _syncChips() {
        const list = rules || []
        for (let i = chips.count - 1; i >= 0; --i)
            if (list.indexOf(chips.get(i).rule) < 0)
                chips.remove(i)
        for (let i = 0; i < list.length; ++i) {
            if (i < chips.count && chips.get(i).rule === list[i])
                continue
            let found = -1
            for (let j = i + 1; j < chips.count && found < 0; ++j)
                if (chips.get(j).rule === list[i])
                    found = j
            if (found >= 0)
                chips.move(found, i, 1)
            else
                chips.insert(i, { rule: list[i] })
        }
        while (chips.count > list.length)
            chips.remove(chips.count - 1)
    }
    onRulesChanged: _syncChips()
    Component.onCompleted: _syncChips()

    ListModel { id: chips }

    NumberAnimation {
        id: shake
        target: root
        property: "shakeProgress"
        from: 0
        to: 1
        duration: 380
    }

    VtText {
        text: I18n.tr("These sites and hosts always connect directly, without Vantrel.")
        textStyle: "small"
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    Item {
        id: chipBlock
        objectName: "chips"
        visible: chips.count > 0 || height > 0
        clip: true
        implicitHeight: chipFlow.implicitHeight
        Layout.fillWidth: true
        Layout.preferredHeight: chips.count > 0 ? chipFlow.implicitHeight : 0
        Behavior on Layout.preferredHeight {
            NumberAnimation { duration: 260; easing.type: Easing.OutCubic }
        }

        Flow {
            id: chipFlow
            width: parent.width
            spacing: 8

            Repeater {
                model: chips

                PopIn {
                    id: chip
                    required property string rule
                    objectName: "chip:" + rule

                    Rectangle {
                        implicitWidth: Math.min(chipRow.implicitWidth + 14, chipFlow.width)
                        implicitHeight: 32
                        radius: 10
                        color: Theme.subtleFill
                        border.width: 1
                        border.color: Theme.hairline

                        Row {
                            id: chipRow
                            anchors.left: parent.left
                            anchors.leftMargin: 11
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2
                            VtText {
                                text: chip.rule
                                mono: true
                                textStyle: "small"
                                color: Theme.textPrimary
                                elide: Text.ElideMiddle
                                width: Math.min(implicitWidth, chipFlow.width - 14 - 30)
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            VtIconButton {
                                objectName: "remove"
                                icon: "x"
                                tooltip: I18n.trf("Remove {host}", { host: chip.rule })
                                boxSize: 26
                                iconSize: 13
                                anchors.verticalCenter: parent.verticalCenter
                                onClicked: root.remove(chip.rule)
                            }
                        }
                    }
                }
            }
        }
    }

    RowLayout {
        spacing: 8
        Layout.fillWidth: true

        Rectangle {
            id: frame
            objectName: "fieldFrame"
            readonly property color stateColor: root.invalid ? Theme.danger
                                                : input.activeFocus ? Theme.accent : Theme.hairline
            implicitHeight: 44
            radius: 12
            color: Theme.inputFill
            border.width: 1
            border.color: stateColor
            Behavior on border.color { ColorAnimation { duration: Theme.hoverDuration } }
            transform: Translate { x: root.shakeOffset }
            Layout.fillWidth: true

            TextInput {
                id: input
                objectName: "ruleField"
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 12
                verticalAlignment: TextInput.AlignVCenter
                clip: true
                color: Theme.textPrimary
                font.family: Theme.monoFamily
                font.pixelSize: 14
                selectByMouse: true
                activeFocusOnTab: true
                selectionColor: Theme.selection
                selectedTextColor: Theme.textPrimary
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                Accessible.role: Accessible.EditableText
                Accessible.name: I18n.tr("example.com or *.example.com")
                Accessible.description: root.invalid ? root.invalidMessage : ""
                onTextEdited: root.invalid = false
                onAccepted: root.add()

                cursorDelegate: Rectangle {
                    width: 1.5
                    color: Theme.accentLight
                    visible: input.cursorVisible
                }

                VtText {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: input.length === 0 && input.preeditText === ""
                    text: I18n.tr("example.com or *.example.com")
                    textStyle: "body"
                    color: Theme.textFaint
                    elide: Text.ElideRight
                    Accessible.ignored: true
                }
            }
        }
        VtIconButton {
            objectName: "add"
            icon: "plus"
            tooltip: I18n.tr("Add")
            boxSize: 44
            color: Theme.accentLight
            onClicked: root.add()
        }
    }
}
