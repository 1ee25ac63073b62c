import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Screens

// The sticky session's length: the value, the presets (the one equal to the value in the
// accent colour) and a ±30 s stepper. Emits `edited` with the value to store, already clamped.
ColumnLayout {
    id: root
    property int value: 600
    signal edited(int seconds)

    readonly property var presets: SettingsLogic.ttlPresets()
    readonly property int selectedPreset: SettingsLogic.presetIndex(value)
    readonly property int columns: SettingsLogic.presetColumns(width)

    spacing: 12

    RowLayout {
        spacing: 10
        Layout.fillWidth: true
        VtText {
            text: I18n.tr("Session length (TTL)")
            textStyle: "bodyStrong"
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        VtText {
            objectName: "shownValue"
            text: I18n.trf("{n}s", { n: root.value })
            mono: true
            textStyle: "bodyStrong"
            color: Theme.accentLight
        }
    }

    // Placed by hand: a Grid here would take its width from the cells it sizes.
    Item {
        id: grid
        objectName: "presets"
        readonly property int columns: root.columns
        readonly property real spacing: 8
        readonly property real cellHeight: 36
        readonly property int rows: Math.ceil(root.presets.length / columns)
        readonly property real cellWidth: Math.floor((width - (columns - 1) * spacing) / columns)
        implicitHeight: rows * cellHeight + (rows - 1) * spacing
        Layout.fillWidth: true

        Repeater {
            model: root.presets.length

            T.RadioButton {
                id: preset
                objectName: "preset" + index
                required property int index
                readonly property bool isSelected: index === root.selectedPreset
                x: (index % grid.columns) * (grid.cellWidth + grid.spacing)
                y: Math.floor(index / grid.columns) * (grid.cellHeight + grid.spacing)
                width: grid.cellWidth
                height: grid.cellHeight
                padding: 0
                hoverEnabled: true
                focusPolicy: Qt.TabFocus
                autoExclusive: false
                text: root.presets[index].label
                // The template checks a tapped radio button itself; the stored value decides,
                // so the state is bound again after every tap.
                checked: isSelected
                Accessible.name: text
                Accessible.ignored: !visible
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: {
                    root.edited(root.presets[index].seconds)
                    checked = Qt.binding(() => preset.isSelected)
                }
                indicator: null

                HoverHandler {
                    enabled: preset.enabled
                    cursorShape: Qt.PointingHandCursor
                }
                background: Rectangle {
                    radius: 10
                    color: preset.isSelected ? Theme.toneFill("info")
                         : preset.hovered ? Theme.hover : Theme.subtleFill
                    border.width: 1
                    border.color: preset.isSelected ? Theme.accent : Theme.hairline
                    Behavior on color { ColorAnimation { duration: Theme.selectDuration } }
                    Behavior on border.color { ColorAnimation { duration: Theme.selectDuration } }
                    Rectangle {
                        // Keyboard focus ring.
                        anchors.fill: parent
                        anchors.margins: -3
                        radius: parent.radius + 3
                        color: "transparent"
                        border.width: 2
                        border.color: Theme.accentLight
                        opacity: preset.visualFocus ? 0.8 : 0
                        visible: opacity > 0
                    }
                }
                contentItem: VtText {
                    text: preset.text
                    textStyle: "small"
                    weight: 600
                    color: preset.isSelected ? Theme.accentLight : Theme.textSecondary
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    scale: preset.pressed ? 0.95 : 1
                    Accessible.ignored: true
                    Behavior on color { ColorAnimation { duration: Theme.selectDuration } }
                    Behavior on scale { NumberAnimation { duration: Theme.pressInDuration } }
                }
            }
        }
    }

    RowLayout {
        spacing: 10
        Layout.fillWidth: true
        VtText {
            text: I18n.tr("Custom (seconds)")
            textStyle: "body"
            color: Theme.textSecondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Rectangle {
            implicitWidth: stepper.implicitWidth + 8
            implicitHeight: 40
            radius: 12
            color: Theme.inputFill
            border.width: 1
            border.color: Theme.hairline

            Row {
                id: stepper
                anchors.centerIn: parent
                spacing: 4
                StepButton {
                    objectName: "decrease"
                    glyph: "−"
                    text: I18n.tr("Decrease")
                    onClicked: root.edited(SettingsLogic.stepTtl(root.value, -1))
                }
                VtText {
                    objectName: "stepperValue"
                    width: Math.max(implicitWidth, 58)
                    anchors.verticalCenter: parent.verticalCenter
                    horizontalAlignment: Text.AlignHCenter
                    text: root.value
                    mono: true
                    textStyle: "bodyStrong"
                    Accessible.name: I18n.trf("{n}s", { n: root.value })
                }
                StepButton {
                    objectName: "increase"
                    glyph: "+"
                    text: I18n.tr("Increase")
                    onClicked: root.edited(SettingsLogic.stepTtl(root.value, 1))
                }
            }
        }
    }

    component StepButton: Pressable {
        id: step
        property string glyph: ""
        implicitWidth: 32
        implicitHeight: 32
        radius: 9
        pressedScale: 0.88
        hoverColor: Theme.hover
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined

        VtText {
            anchors.fill: parent
            text: step.glyph
            size: 20
            weight: 500
            color: Theme.textPrimary
            horizontalAlignment: Text.AlignHCenter
            Accessible.ignored: true
        }
    }
}
