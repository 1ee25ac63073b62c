import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.Components

GalleryPage {
    title: "Status and progress"
    readonly property var tones: ["success", "warning", "danger", "info", "neutral", "purple"]

    SectionLabel { text: "VtPill"; Layout.fillWidth: true }
    RowLayout {
        spacing: 10
        Repeater { model: tones; VtPill { required property string modelData; text: modelData; tone: modelData } }
    }
    RowLayout {
        spacing: 10
        Repeater { model: tones; VtPill { required property string modelData; text: modelData; tone: modelData; dense: true; icon: "check" } }
    }
    SectionLabel { text: "statusPill"; Layout.fillWidth: true }
    RowLayout {
        spacing: 10
        Repeater { model: ["active", "expiring", "expired", "suspended"]; StatusPill { required property string modelData; status: modelData } }
    }

    SectionLabel { text: "IconTile"; Layout.fillWidth: true }
    RowLayout {
        spacing: 12
        Repeater {
            model: tones
            IconTile { required property string modelData; required property int index; tone: modelData; icon: ["shieldCheck", "clock", "logout", "globe", "layers", "server"][index]; size: 44 }
        }
        IconTile { tone: "info"; icon: "key"; size: 32 }
        IconTile { tone: "neutral"; icon: "refresh"; size: 56 }
    }

    SectionLabel { text: "Captions"; Layout.fillWidth: true }
    RowLayout {
        spacing: 24
        VtEyebrow { text: "Proxy & VPN" }
        SectionLabel { text: "Active"; trailing: Component { CountText { count: 3 } } Layout.preferredWidth: 160 }
        SectionLabel {
            text: "Germany"
            flag: Component { VtFlag { code: "de"; width: 18 } }
            trailing: Component { CountText { count: 1284 } }
            Layout.preferredWidth: 200
        }
        SectionLabel { text: "Count unknown"; trailing: Component { CountText { } } Layout.preferredWidth: 160 }
    }

    SectionLabel { text: "VtProgressBar"; Layout.fillWidth: true }
    GridLayout {
        columns: 2
        columnSpacing: 16
        rowSpacing: 10
        Repeater {
            model: [0.05, 0.10, 0.25, 0.26, 0.6, 1.4]
            RowLayout {
                required property real modelData
                spacing: 10
                VtText { textStyle: "small"; mono: true; text: modelData.toFixed(2); Layout.preferredWidth: 40 }
                VtProgressBar { fraction: modelData; Layout.preferredWidth: 320 }
            }
        }
    }

    SectionLabel { text: "Busy and placeholders"; Layout.fillWidth: true }
    RowLayout {
        spacing: 24
        VtSpinner { }
        VtSpinner { size: 24; lineWidth: 2.5 }
        ColumnLayout {
            spacing: 8
            Layout.preferredWidth: 360
            RowLayout {
                spacing: 12
                Skeleton { width: 28; height: 20; cornerRadius: 4 }
                Skeleton { height: 12; Layout.fillWidth: true }
            }
            Skeleton { height: 12; width: 220 }
            Skeleton { height: 40; cornerRadius: 12; Layout.fillWidth: true }
        }
    }

    SectionLabel { text: "VtFlag"; Layout.fillWidth: true }
    RowLayout {
        spacing: 16
        Repeater {
            model: ["de", "jp", "br", "us", "fr", "kr", "es", "cn"]
            Swatch { required property string modelData; caption: modelData; VtFlag { code: modelData; width: 36 } }
        }
        Swatch { caption: "no code"; VtFlag { width: 36 } }
        Swatch { caption: "missing"; VtFlag { code: "zz"; width: 36 } }
        Swatch { caption: "small"; VtFlag { code: "it"; width: 20 } }
    }
}
