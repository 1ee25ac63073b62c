import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.Components

GalleryPage {
    id: page
    title: "Buttons and controls"
    property int taps: 0
    property bool toggleA: true
    property bool toggleB: false
    property string session: "sticky"
    function tap() { taps++ }

    SectionLabel { text: "VtButton"; Layout.fillWidth: true }
    Repeater {
        model: ["primary", "ghost", "danger", "success"]
        RowLayout {
            required property string modelData
            spacing: 14
            VtText { textStyle: "small"; text: modelData; Layout.preferredWidth: 70 }
            VtButton { variant: modelData; text: "Connect"; large: true; leadingIcon: "power"; onClicked: page.tap() }
            VtButton { variant: modelData; text: "Regular"; trailingIcon: "arrowRight"; onClicked: page.tap() }
            VtButton { variant: modelData; text: "Compact"; compact: true; onClicked: page.tap() }
            VtButton { variant: modelData; text: "Disabled"; leadingIcon: "lock"; enabled: false }
        }
    }
    VtButton {
        variant: "primary"; text: "Full width"; fullWidth: true; onClicked: page.tap()
        Layout.fillWidth: true; Layout.maximumWidth: 520
    }
    RowLayout {
        spacing: 14
        VtText { textStyle: "small"; text: "resizes"; Layout.preferredWidth: 70 }
        // Its width and height follow the label and size with an animation.
        VtButton {
            variant: page.taps % 2 ? "danger" : "primary"
            text: page.taps % 2 ? "Disconnect from Berlin" : "Connect"
            large: page.taps % 2 === 0
            leadingIcon: "power"
            onClicked: page.tap()
        }
    }

    SectionLabel { text: "Icon and link buttons"; Layout.fillWidth: true }
    RowLayout {
        spacing: 16
        VtIconButton { icon: "settings"; tooltip: "Settings"; onClicked: page.tap() }
        VtIconButton { icon: "clipboard"; tooltip: "Paste from clipboard"; onClicked: page.tap() }
        VtIconButton { icon: "eye"; tooltip: "Show key"; color: Theme.accentLight; onClicked: page.tap() }
        VtIconButton { icon: "x"; tooltip: "Close (disabled)"; enabled: false }
        VtLinkButton { text: "Where do I find it?"; onClicked: page.tap() }
        VtLinkButton { text: "Open in panel"; trailingIcon: "external"; onClicked: page.tap() }
        VtLinkButton { text: "Renew"; trailingIcon: "external"; fontSize: 15; onClicked: page.tap() }
    }

    SectionLabel { text: "VtToggle"; Layout.fillWidth: true }
    RowLayout {
        spacing: 20
        Swatch { caption: "on"; VtToggle { text: "Sample A"; checked: page.toggleA; onToggled: page.toggleA = checked } }
        Swatch { caption: "off"; VtToggle { text: "Sample B"; checked: page.toggleB; onToggled: page.toggleB = checked } }
        Swatch { caption: "on, disabled"; VtToggle { text: "Sample C"; checked: true; enabled: false } }
        Swatch { caption: "off, disabled"; VtToggle { text: "Sample D"; checked: false; enabled: false } }
    }

    SectionLabel { text: "VtSegmented"; Layout.fillWidth: true }
    RowLayout {
        spacing: 20
        Swatch {
            caption: "icons and labels"
            VtSegmented {
                width: 300
                segments: [{ value: "sticky", label: "Sticky", icon: "clock" }, { value: "rotating", label: "Rotating", icon: "shuffle" }]
                value: page.session
                onActivated: page.session = value
            }
        }
        Swatch {
            caption: "three, second selected"
            VtSegmented {
                width: 300
                segments: [{ value: 1, label: "Country" }, { value: 2, label: "State" }, { value: 3, label: "City" }]
                value: 2
            }
        }
        Swatch {
            caption: "unknown value → first"
            VtSegmented {
                width: 220
                segments: [{ value: "a", label: "Alpha" }, { value: "b", label: "Beta" }]
                value: "zzz"
            }
        }
    }

    SectionLabel { text: "SoftGlow"; Layout.fillWidth: true }
    AmbientTicker { id: ticker; running: !ReducedMotion.reduced }
    RowLayout {
        spacing: 20
        Repeater {
            model: [
                { caption: "steady, accent", color: Theme.accent, breathing: false },
                { caption: "breathing on the ambient clock", color: Theme.success, breathing: true }
            ]
            Swatch {
                id: swatch
                required property var modelData
                readonly property real b: modelData.breathing ? Motion.breathe(ticker.seconds, 2.6) : 0.5
                caption: modelData.caption
                Item {
                    width: 160
                    height: 120
                    SoftGlow {
                        anchors.centerIn: parent
                        anchors.verticalCenterOffset: 6
                        color: "black"
                        radius: 36
                        spread: 14
                        strength: 0.3 + 0.15 * swatch.b
                    }
                    SoftGlow {
                        anchors.centerIn: parent
                        color: swatch.modelData.color
                        radius: 36
                        spread: 8 + 4 * swatch.b
                        strength: 0.05 + 0.03 * swatch.b
                    }
                    Rectangle {
                        anchors.centerIn: parent
                        width: 72
                        height: 72
                        radius: 36
                        color: Theme.raisedSurface
                        border.width: 1
                        border.color: swatch.modelData.color
                    }
                }
            }
        }
    }

    SectionLabel { text: "Tapped " + page.taps + " times"; Layout.fillWidth: true }
}
