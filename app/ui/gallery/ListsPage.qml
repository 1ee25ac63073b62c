import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.Components

GalleryPage {
    id: page
    title: "Rows, cards, fields"
    property string chosen: "de"
    property string query: "Berl"
    property int flip: 0

    RowLayout {
        spacing: 24
        Layout.fillWidth: true

        ColumnLayout {
            spacing: 12
            Layout.preferredWidth: 460
            Layout.alignment: Qt.AlignTop

            SectionLabel { text: "VtSearchField"; Layout.fillWidth: true }
            VtSearchField {
                id: focusedField
                text: page.query
                hint: "Search countries, cities, carriers"
                onTextEdited: page.query = text
                Layout.fillWidth: true
                Component.onCompleted: input.forceActiveFocus()
            }
            VtSearchField { hint: "Search countries, cities, carriers"; Layout.fillWidth: true }

            SectionLabel { text: "VtRow"; Layout.fillWidth: true; Layout.topMargin: 6 }
            VtCard {
                padding: 6
                Layout.fillWidth: true
                ColumnLayout {
                    width: parent.width
                    spacing: 2
                    VtRow {
                        title: "Germany"; subtitle: "1,284 cities · 402 carriers"
                        selected: page.chosen === "de"
                        leading: Component { VtFlag { code: "de"; width: 28 } }
                        onClicked: page.chosen = "de"
                        Layout.fillWidth: true
                    }
                    VtRow {
                        title: "Japan"; subtitle: "A long subtitle that does not fit on one line and ends with an ellipsis"
                        selected: page.chosen === "jp"
                        leading: Component { VtFlag { code: "jp"; width: 28 } }
                        pill: Component { VtPill { text: "Popular"; tone: "info"; dense: true } }
                        onClicked: page.chosen = "jp"
                        Layout.fillWidth: true
                    }
                    VtRow {
                        title: "Random location"; subtitle: "Any country"
                        leading: Component { VtFlag { width: 28 } }
                        trailingIcon: "chevronRight"
                        onClicked: page.chosen = "any"
                        Layout.fillWidth: true
                    }
                    VtRow {
                        title: "Selected with trailing icon"; selected: true
                        leading: Component { IconTile { icon: "server"; tone: "purple"; size: 32 } }
                        trailingIcon: "chevronRight"
                        Layout.fillWidth: true
                    }
                    VtRow {
                        title: "Disabled"; subtitle: "Not tappable"; enabled: false
                        leading: Component { IconTile { icon: "lock"; size: 32 } }
                        Layout.fillWidth: true
                    }
                }
            }

            SectionLabel { text: "VtCard: clipping and dimming"; Layout.fillWidth: true; Layout.topMargin: 6 }
            RowLayout {
                spacing: 12
                Layout.fillWidth: true
                VtCard {
                    // No padding: the content is masked to the rounded corners.
                    padding: 0
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 120
                    Item {
                        width: parent.width
                        height: 120
                        Rectangle {
                            width: parent.width
                            height: 56
                            gradient: Gradient {
                                orientation: Gradient.Horizontal
                                GradientStop { position: 0; color: Theme.accent }
                                GradientStop { position: 1; color: Theme.purple }
                            }
                        }
                        VtText { x: 14; y: 70; textStyle: "bodyStrong"; text: "Flush content" }
                        VtText { x: 14; y: 92; textStyle: "small"; text: "padding 0, rounded mask" }
                    }
                }
                VtCard {
                    // Dimmed, not interactive: the link inside still works.
                    opacity: 0.5
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.preferredHeight: 120
                    ColumnLayout {
                        width: parent.width
                        spacing: 6
                        VtText { textStyle: "bodyStrong"; text: "Expired plan" }
                        VtText { textStyle: "small"; text: "Dimmed card" }
                        VtLinkButton { text: "Renew (" + page.flip + ")"; trailingIcon: "external"; onClicked: page.flip++ }
                    }
                }
            }
        }

        ColumnLayout {
            spacing: 12
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop

            SectionLabel { text: "VtCard"; Layout.fillWidth: true }
            VtCard {
                Layout.fillWidth: true
                accentEdge: true
                interactive: true
                accessibleName: "Residential · Premium"
                onClicked: page.flip++
                RowLayout {
                    width: parent.width
                    spacing: 12
                    IconTile { icon: "globe"; tone: "info" }
                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        VtText { textStyle: "bodyStrong"; text: "Residential · Premium" }
                        VtText { textStyle: "small"; text: "Tappable card with the accent edge" }
                    }
                    StatusPill { status: "active" }
                }
            }
            VtCard {
                Layout.fillWidth: true
                ColumnLayout {
                    width: parent.width
                    spacing: 8
                    RowLayout {
                        VtText { textStyle: "small"; text: "Traffic left"; Layout.fillWidth: true }
                        VtText { textStyle: "small"; mono: true; color: Theme.textPrimary; text: "18.42 GB / 50 GB" }
                    }
                    VtProgressBar { fraction: 0.37; Layout.fillWidth: true }
                }
            }

            SectionLabel { text: "VtTopBar"; Layout.fillWidth: true; Layout.topMargin: 6 }
            VtTopBar {
                title: "Settings"; divider: true; showBack: true
                Layout.fillWidth: true
                VtIconButton { icon: "refresh"; tooltip: "Refresh" }
            }
            VtTopBar {
                large: true; title: "Plans"
                Layout.fillWidth: true
            }
            VtTopBar {
                leading: Component { Wordmark { height: 20 } }
                divider: true
                Layout.fillWidth: true
                VtIconButton { icon: "settings"; tooltip: "Settings" }
            }

            SectionLabel { text: "VtSwitcher, FadeSlideIn, PopIn"; Layout.fillWidth: true; Layout.topMargin: 6 }
            RowLayout {
                spacing: 16
                VtButton {
                    variant: page.flip % 2 ? "success" : "primary"
                    text: page.flip % 2 ? "Verified" : "Verifying key"
                    onClicked: page.flip++
                    Layout.preferredWidth: 200
                    labelComponent: Component {
                        VtSwitcher {
                            key: page.flip % 2
                            sourceComponent: page.flip % 2 ? verified : verifying
                        }
                    }
                }
                FadeSlideIn { delay: 120; VtPill { text: "Entered"; tone: "success" } }
                PopIn { VtIcon { icon: "check"; size: 22; strokeWidth: 2.2; color: Theme.accentLight } }
            }

            EmptyState {
                icon: "layers"
                title: "No active memberships"
                message: "Get a Residential or ISP plan and it will show up here instantly."
                button: Component { VtButton { compact: true; text: "View plans" } }
                Layout.fillWidth: true
                Layout.topMargin: 10
            }
        }
    }

    Component {
        id: verifying
        Row {
            spacing: 8
            VtText { text: "Verifying key"; color: Theme.buttonLabel("primary"); textStyle: "bodyStrong" }
            VtSpinner { anchors.verticalCenter: parent.verticalCenter }
        }
    }
    Component {
        id: verified
        Row {
            spacing: 8
            PopIn { VtIcon { icon: "check"; size: 17; strokeWidth: 2.2; color: Theme.buttonLabel("success") } }
            VtText { text: "Verified"; color: Theme.buttonLabel("success"); textStyle: "bodyStrong" }
        }
    }
}
