import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Screens

// The draft under the residential picker: one chip per part (country › state › city + carrier),
// each with its "Remove <part>" button, and the button that saves the draft.
Rectangle {
    id: root
    // {kind, label, countryCode} in order
    property var chips: []
    property bool draftIsSaved: false
    property bool busy: false
    property real sidePadding: 16
    signal removeChip(string kind)
    signal apply()

    function chip(kind) {
        for (let i = 0; i < chips.length; ++i)
            if (chips[i].kind === kind)
                return chips[i]
        return null
    }
    readonly property var countryChip: chip("country")
    readonly property var regionChip: chip("region")
    readonly property var cityChip: chip("city")
    readonly property var carrierChip: chip("carrier")

    color: Theme.navBackground
    implicitHeight: content.implicitHeight + 28
    clip: true
    Behavior on implicitHeight { NumberAnimation { duration: 280; easing.type: Easing.OutCubic } }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: Theme.hairline
    }

    ColumnLayout {
        id: content
        x: root.sidePadding
        y: 14
        width: root.width - 2 * root.sidePadding
        spacing: 12

        Flow {
            id: flow
            spacing: 6
            Layout.fillWidth: true

            Row {
                visible: root.chips.length === 0
                spacing: 10
                height: 30
                VtFlag { width: 24; anchors.verticalCenter: parent.verticalCenter }
                VtText {
                    textStyle: "bodyStrong"
                    text: { I18n.code; return I18n.tr("Random location worldwide") }
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            Loader {
                active: root.countryChip !== null
                visible: active
                sourceComponent: PopIn {
                    Chip {
                        kind: "country"
                        label: root.countryChip ? root.countryChip.label : ""
                        countryCode: root.countryChip ? root.countryChip.countryCode : ""
                    }
                }
            }
            Separator { shown: root.countryChip !== null && root.regionChip !== null; icon: "chevronRight" }
            Loader {
                active: root.regionChip !== null
                visible: active
                sourceComponent: PopIn {
                    Chip { kind: "region"; label: root.regionChip ? root.regionChip.label : "" }
                }
            }
            Separator { shown: root.cityChip !== null && (root.countryChip !== null || root.regionChip !== null); icon: "chevronRight" }
            Loader {
                active: root.cityChip !== null
                visible: active
                sourceComponent: PopIn {
                    Chip { kind: "city"; label: root.cityChip ? root.cityChip.label : "" }
                }
            }
            Separator { shown: root.carrierChip !== null && root.chips.length > 1; icon: "plus" }
            Loader {
                active: root.carrierChip !== null
                visible: active
                sourceComponent: PopIn {
                    Chip { kind: "carrier"; label: root.carrierChip ? root.carrierChip.label : ""; maxLabelWidth: 170 }
                }
            }
        }

        VtButton {
            objectName: "applyButton"
            variant: "primary"
            fullWidth: true
            trailingIcon: "arrowRight"
            enabled: !root.busy
            text: { I18n.code; return root.draftIsSaved ? I18n.tr("Keep this location") : I18n.tr("Use this location") }
            onClicked: root.apply()
            Layout.fillWidth: true
        }
    }

    component Separator: Item {
        property bool shown: false
        property string icon: ""
        visible: shown
        width: 14
        height: 30
        VtIcon {
            anchors.centerIn: parent
            icon: parent.icon
            size: 13
            color: Theme.textFaint
        }
    }

    component Chip: Rectangle {
        id: chip
        property string kind: ""
        property string label: ""
        property string countryCode: ""
        property real maxLabelWidth: 220

        implicitHeight: 30
        implicitWidth: chipRow.implicitWidth + 10
        radius: 15
        color: Theme.selectedFill
        border.width: 1
        border.color: Theme.selectedBorder

        Row {
            id: chipRow
            x: chip.countryCode !== "" ? 6 : 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            VtFlag {
                visible: chip.countryCode !== ""
                code: chip.countryCode
                width: 20
                anchors.verticalCenter: parent.verticalCenter
            }
            VtText {
                textStyle: "small"
                color: Theme.textPrimary
                weight: 600
                text: chip.label
                elide: Text.ElideRight
                maximumLineCount: 1
                width: Math.min(implicitWidth, chip.maxLabelWidth)
                anchors.verticalCenter: parent.verticalCenter
            }
            VtIconButton {
                objectName: "remove-" + chip.kind
                icon: "x"
                // Named by its part: a screen reader tells the chips' buttons apart.
                tooltip: { I18n.code; return I18n.trf("Remove {name}", { name: chip.label }) }
                boxSize: 24
                iconSize: 13
                onClicked: root.removeChip(chip.kind)
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
