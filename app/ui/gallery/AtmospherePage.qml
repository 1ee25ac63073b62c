import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.Components

// Two page scaffolds side by side: the backdrop inactive (blue) and active (green).
RowLayout {
    spacing: 1

    Repeater {
        model: [false, true]
        PageScaffold {
            id: scaffold
            required property bool modelData
            required property int index
            atmosphere: true
            atmosphereActive: modelData
            Layout.fillWidth: true
            Layout.fillHeight: true
            header: Component {
                VtTopBar {
                    leading: Component { Wordmark { height: 20 } }
                    VtIconButton { icon: "settings"; tooltip: "Settings" }
                }
            }
            MaxWidth {
                anchors.fill: parent
                maxWidth: 440
                ColumnLayout {
                    width: parent.width
                    spacing: 14
                    Item { Layout.preferredHeight: 60 }
                    VtEyebrow { text: scaffold.modelData ? "Connected" : "Proxy & VPN"; Layout.alignment: Qt.AlignHCenter }
                    VtText {
                        textStyle: "display"
                        text: scaffold.modelData ? "Your traffic exits in Berlin" : "Browse from anywhere"
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                    }
                    VtText {
                        textStyle: "bodyMuted"
                        text: "The halo drifts once every 28 seconds of running time and stands still while the window is in the background."
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                    }
                    VtButton {
                        text: scaffold.modelData ? "Disconnect" : "Connect"
                        variant: scaffold.modelData ? "danger" : "primary"
                        leadingIcon: "power"
                        large: true
                        fullWidth: true
                        Layout.fillWidth: true
                        Layout.topMargin: 10
                    }
                }
            }
            footer: Component {
                VtText {
                    textStyle: "micro"
                    text: "Uptime 00:12:08"
                    mono: true
                    horizontalAlignment: Text.AlignHCenter
                    topPadding: 12
                    bottomPadding: 12
                }
            }
            Component.onCompleted: if (!modelData) messages.showMessage("Couldn't open https://example.invalid/panel", 600000)
        }
    }
}
