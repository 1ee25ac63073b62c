import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Update

// The blocking panel of a required update: it cannot be dismissed. One main action updates
// (or, where this installation cannot replace itself, opens the AppImage download).
ColumnLayout {
    id: root
    required property UpdateHostState host
    readonly property UpdateCoordinator coordinator: host.coordinator
    readonly property string phase: coordinator ? coordinator.phase : ""
    readonly property bool busy: coordinator ? coordinator.busy : false
    readonly property bool hasManualDownload: coordinator !== null && coordinator.manualDownload.toString() !== ""
    readonly property bool offersAppImage: coordinator !== null && !coordinator.canInstallInPlace && hasManualDownload
    readonly property bool working: busy || phase === "error" || phase === "unavailable"

    spacing: 0

    Wordmark {
        height: 22
        Layout.alignment: Qt.AlignHCenter
    }
    IconTile {
        icon: "refresh"
        tone: "info"
        size: 52
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 22
    }
    VtText {
        objectName: "heading"
        text: I18n.tr("Update required")
        textStyle: "title"
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
        Layout.fillWidth: true
        Layout.topMargin: 16
    }
    VtText {
        text: I18n.tr("A new version of Vantrel is required. Update to keep using the app.")
        textStyle: "bodyMuted"
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.topMargin: 6
    }
    Row {
        spacing: 10
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 18
        VersionBadge {
            objectName: "installedBadge"
            text: root.coordinator ? root.coordinator.installedVersion : ""
            tone: "neutral"
        }
        VtIcon {
            icon: "arrowRight"
            size: 16
            color: Theme.textMuted
            anchors.verticalCenter: parent.verticalCenter
        }
        VersionBadge {
            objectName: "requiredBadge"
            text: root.coordinator ? root.coordinator.requiredVersion : ""
            tone: "info"
        }
    }

    UpdateProgress {
        objectName: "progress"
        visible: root.phase === "downloading" || root.phase === "verifying" || root.phase === "preparingInstall"
        determinate: root.phase === "downloading"
        fraction: root.coordinator && root.coordinator.progress !== undefined && root.coordinator.progress !== null
                  ? root.coordinator.progress : 0
        Layout.fillWidth: true
        Layout.topMargin: 20
    }
    VtText {
        objectName: "status"
        visible: root.working
        text: root.coordinator ? root.coordinator.status : ""
        textStyle: "small"
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.topMargin: 12
    }

    VtButton {
        id: main
        objectName: "updateNow"
        text: root.offersAppImage ? I18n.tr("Download AppImage") : I18n.tr("Update now")
        enabled: !root.busy && root.phase !== "handingOff"
        large: true
        fullWidth: true
        Layout.fillWidth: true
        Layout.topMargin: 22
        onClicked: root.host.updateNow()
        labelComponent: Row {
            spacing: 8
            VtIcon {
                // The arrow turned to point down: a download.
                icon: "arrowRight"
                rotation: 90
                size: 17
                color: main.labelColor
                anchors.verticalCenter: parent.verticalCenter
            }
            VtText {
                text: main.text
                color: main.labelColor
                size: 15.5
                weight: 600
                letterSpacing: -0.2
                Accessible.ignored: true
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
    TextAction {
        objectName: "manualDownload"
        visible: root.phase === "error" && !root.offersAppImage && root.hasManualDownload
        text: I18n.tr("Download AppImage")
        enabled: !root.busy
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 8
        onClicked: root.host.openManualDownload()
    }
}
