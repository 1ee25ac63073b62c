import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Screens

// The wide login layout, split 11 : 9: what the client does on the left, the form in a
// raised card on the right.
Item {
    id: root
    objectName: "wideLogin"
    property LoginCheck check
    property string initialKey: ""
    property bool updatesAvailable: false
    readonly property string keyText: form.keyText
    signal showUpdates()

    Rectangle {
        id: panel
        width: Math.round(root.width * 11 / 20)
        height: root.height
        color: Theme.navBackground
        clip: true

        Atmosphere {
            active: false
            intensity: 1.3
        }

        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: Theme.hairline
        }

        Flickable {
            id: panelFlick
            anchors.fill: parent
            contentWidth: width
            contentHeight: Math.max(height, pitch.implicitHeight + 2 * pitch.vMargin)
            boundsBehavior: Flickable.StopAtBounds

            // Tapping anywhere outside the form takes the focus away from the field.
            MouseArea {
                width: panelFlick.contentWidth
                height: panelFlick.contentHeight
                onPressed: (mouse) => { form.dropFocus(); mouse.accepted = false }
            }

            ColumnLayout {
                id: pitch
                readonly property real vMargin: 40
                x: 56
                y: vMargin
                width: panelFlick.width - 2 * x
                height: panelFlick.contentHeight - 2 * vMargin
                spacing: 0

                Wordmark { height: 26 }

                Item { Layout.fillHeight: true; Layout.minimumHeight: 40 }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.maximumWidth: 520
                    spacing: 0

                    FadeSlideIn {
                        VtEyebrow { text: I18n.tr("Proxy & VPN") }
                    }
                    FadeSlideIn {
                        delay: 60
                        Layout.fillWidth: true
                        Layout.topMargin: 18
                        VtText {
                            width: parent.width
                            text: I18n.tr("Browse from anywhere with your Vantrel proxies")
                            textStyle: "display"
                            wrapMode: Text.WordWrap
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                    }
                    FadeSlideIn {
                        delay: 120
                        Layout.fillWidth: true
                        Layout.topMargin: 14
                        VtText {
                            width: parent.width
                            text: I18n.tr("Route this device through your Residential and ISP plans. Pick a country, state, city or carrier and connect in one tap.")
                            textStyle: "bodyMuted"
                            wrapMode: Text.WordWrap
                        }
                    }

                    Repeater {
                        model: [
                            { icon: "globe", title: I18n.tr("Precise targeting"),
                              text: I18n.tr("Country, state, city and ISP on Full Geo plans."), delay: 180 },
                            { icon: "clock", title: I18n.tr("Sticky or rotating IPs"),
                              text: I18n.tr("Keep one IP for a session or get a new one per request."), delay: 250 },
                            { icon: "shieldCheck", title: I18n.tr("No leaks"),
                              text: I18n.tr("DNS resolves at your exit; UDP is blocked so WebRTC can’t expose you."), delay: 320 }
                        ]
                        delegate: FadeSlideIn {
                            required property var modelData
                            required property int index
                            delay: modelData.delay
                            Layout.fillWidth: true
                            Layout.topMargin: index === 0 ? 32 : 20
                            FeatureRow {
                                width: parent.width
                                icon: modelData.icon
                                title: modelData.title
                                text: modelData.text
                            }
                        }
                    }
                }

                Item { Layout.fillHeight: true; Layout.minimumHeight: 40 }

                VtText {
                    text: I18n.tr("Vantrel for Linux")
                    textStyle: "micro"
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                }
            }
        }
    }

    Flickable {
        id: formFlick
        anchors.left: panel.right
        anchors.right: root.right
        height: root.height
        readonly property real margin: 32
        contentWidth: width
        contentHeight: Math.max(height, card.height + 2 * margin)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        MouseArea {
            width: formFlick.contentWidth
            height: formFlick.contentHeight
            onPressed: (mouse) => { form.dropFocus(); mouse.accepted = false }
        }

        VtCard {
            id: card
            width: Math.min(420, formFlick.width - 2 * formFlick.margin)
            height: implicitHeight
            x: Math.round((formFlick.width - width) / 2)
            y: Math.round((formFlick.contentHeight - height) / 2)
            padding: 28
            radius: 20

            LoginForm {
                id: form
                width: parent.width
                standalone: false
                check: root.check
                initialKey: root.initialKey
                updatesAvailable: root.updatesAvailable
                onShowUpdates: root.showUpdates()
            }
        }
    }
}
