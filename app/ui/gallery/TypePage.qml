import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.Components

GalleryPage {
    title: "Type, icons and brand"

    SectionLabel { text: "Text styles"; Layout.fillWidth: true }
    VtCard {
        Layout.fillWidth: true
        ColumnLayout {
            width: parent.width
            spacing: 8
            Repeater {
                model: ["display", "title", "heading", "bodyStrong", "body", "bodyMuted", "small", "micro", "label"]
                RowLayout {
                    required property string modelData
                    spacing: 16
                    VtText { textStyle: "micro"; text: modelData; Layout.preferredWidth: 90 }
                    VtText {
                        textStyle: modelData
                        text: modelData === "label" ? "SECTION CAPTION" : "Browse from anywhere with your proxies"
                    }
                }
            }
            RowLayout {
                spacing: 16
                VtText { textStyle: "micro"; text: "14 · 14.5 · 15"; Layout.preferredWidth: 90 }
                Column {
                    Repeater {
                        model: [14, 14.5, 15]
                        VtText { required property real modelData; size: modelData; text: "Browse from anywhere with your proxies · " + modelData }
                    }
                }
            }
            RowLayout {
                spacing: 16
                VtText { textStyle: "micro"; text: "mono"; Layout.preferredWidth: 90 }
                Column {
                    VtText { textStyle: "body"; mono: true; text: "1111.11 GB / 2000 GB   00:07:41" }
                    VtText { textStyle: "body"; mono: true; text: "8888.88 GB / 9000 GB   12:59:08" }
                }
            }
        }
    }

    SectionLabel { text: "Icons"; trailing: Component { CountText { count: 29 } } Layout.fillWidth: true }
    VtCard {
        Layout.fillWidth: true
        GridLayout {
            width: parent.width
            columns: 10
            rowSpacing: 14
            columnSpacing: 8
            Repeater {
                model: ["arrowLeft", "arrowRight", "check", "chevronDown", "chevronRight", "clipboard", "clock", "dns",
                        "external", "eye", "eyeOff", "globe", "history", "key", "layers", "lock", "logout", "map",
                        "network", "pin", "plus", "power", "refresh", "search", "server", "settings", "shieldCheck",
                        "shuffle", "x"]
                ColumnLayout {
                    required property string modelData
                    spacing: 6
                    Layout.preferredWidth: 80
                    VtIcon { icon: modelData; size: 24; Layout.alignment: Qt.AlignHCenter }
                    VtText { textStyle: "micro"; text: modelData; Layout.alignment: Qt.AlignHCenter }
                }
            }
        }
    }
    RowLayout {
        spacing: 24
        Swatch { caption: "size 16, stroke 1.5"; Row { spacing: 8; Repeater { model: ["search", "settings", "power", "globe"]; VtIcon { required property string modelData; icon: modelData; size: 16; strokeWidth: 1.5; color: Theme.textSecondary } } } }
        Swatch { caption: "size 32, stroke 2.25, accent"; Row { spacing: 10; Repeater { model: ["shieldCheck", "network", "history", "refresh", "settings", "key", "pin"]; VtIcon { required property string modelData; icon: modelData; size: 32; strokeWidth: 2.25; color: Theme.accentLight } } } }
    }

    SectionLabel { text: "Brand"; Layout.fillWidth: true }
    RowLayout {
        spacing: 28
        Glyph { height: 64 }
        Glyph { height: 32 }
        Wordmark { height: 32 }
        Wordmark { height: 20 }
    }
}
