import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Update

// The optional update panel: what is installed, what the coordinator is doing, the offered
// release, and the actions that fit the phase. "Later", "Close" and the close button dismiss it
// through the host (which snoozes prompts); none of them works while the installation is
// being prepared.
ColumnLayout {
    id: root
    required property UpdateHostState host
    readonly property UpdateCoordinator coordinator: host.coordinator
    readonly property string phase: coordinator ? coordinator.phase : ""
    readonly property bool preparing: phase === "preparingInstall"
    readonly property bool busy: coordinator ? coordinator.busy : false
    readonly property bool hasCandidate: coordinator ? coordinator.hasCandidate : false

    spacing: 0

    RowLayout {
        spacing: 12
        Layout.fillWidth: true

        VtText {
            objectName: "heading"
            text: I18n.tr("App updates")
            textStyle: "heading"
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Layout.fillWidth: true
        }
        VtIconButton {
            objectName: "closeButton"
            icon: "x"
            tooltip: I18n.tr("Close app updates")
            enabled: !root.preparing
            onClicked: root.host.close()
        }
    }

    VtText {
        objectName: "installed"
        visible: root.coordinator !== null
        text: root.coordinator ? I18n.trf("Installed: {version} ({build})",
                                          { version: root.coordinator.installedVersion,
                                            build: String(root.coordinator.installedBuild) })
                               : ""
        textStyle: "small"
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.topMargin: 2
    }

    VtText {
        objectName: "status"
        text: root.coordinator ? root.coordinator.status
            : root.host.unavailableMessage !== "" ? I18n.tr(root.host.unavailableMessage)
            : I18n.tr("Update information is loading…")
        textStyle: "body"
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.topMargin: 18
    }

    VtText {
        objectName: "lastChecked"
        readonly property string time: root.coordinator ? root.host.checkTimeText(root.coordinator.lastCheck) : ""
        visible: time !== ""
        text: I18n.trf("Last checked: {time}", { time: time })
        textStyle: "small"
        Layout.fillWidth: true
        Layout.topMargin: 4
    }

    VtCard {
        objectName: "candidate"
        visible: root.hasCandidate
        padding: 14
        radius: 14
        Layout.fillWidth: true
        Layout.topMargin: 16

        ColumnLayout {
            width: parent.width
            spacing: 6
            RowLayout {
                spacing: 10
                Layout.fillWidth: true
                VtText {
                    objectName: "candidateVersion"
                    text: root.hasCandidate ? I18n.trf("Version {version}", { version: root.coordinator.candidateVersion }) : ""
                    textStyle: "bodyStrong"
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                VtText {
                    objectName: "candidateSize"
                    text: root.hasCandidate ? root.host.megabytesText(root.coordinator.candidateBytes) : ""
                    mono: true
                    textStyle: "small"
                }
            }
            VtText {
                objectName: "notes"
                readonly property string notes: root.hasCandidate ? root.coordinator.candidateNotes : ""
                visible: notes !== ""
                text: notes
                textFormat: Text.PlainText
                textStyle: "bodyMuted"
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    UpdateProgress {
        objectName: "progress"
        visible: root.phase === "downloading" || root.phase === "verifying" || root.preparing
        determinate: root.phase === "downloading"
        fraction: root.coordinator && root.coordinator.progress !== undefined && root.coordinator.progress !== null
                  ? root.coordinator.progress : 0
        Layout.fillWidth: true
        Layout.topMargin: 16
    }

    ColumnLayout {
        objectName: "actions"
        visible: root.coordinator !== null
        spacing: 10
        Layout.fillWidth: true
        Layout.topMargin: 20

        Rectangle {
            objectName: "disconnectNotice"
            visible: root.host.connectionActive && root.coordinator !== null && root.coordinator.canInstall
            radius: 12
            color: Theme.toneFill("warning")
            border.width: 1
            border.color: Theme.toneBorder("warning")
            implicitHeight: notice.implicitHeight + 20
            Layout.fillWidth: true
            VtText {
                id: notice
                x: 12
                width: parent.width - 24
                anchors.verticalCenter: parent.verticalCenter
                text: I18n.tr("Vantrel will disconnect before opening the installer. It will stay disconnected afterward.")
                textStyle: "small"
                color: Theme.toneForeground("warning")
                wrapMode: Text.Wrap
            }
        }
        VtButton {
            objectName: "manualDownload"
            visible: root.coordinator !== null && root.coordinator.manualDownload.toString() !== ""
            variant: "ghost"
            text: I18n.tr("Download AppImage")
            enabled: !root.busy
            fullWidth: true
            Layout.fillWidth: true
            onClicked: root.host.openManualDownload()
        }
        VtButton {
            objectName: "download"
            visible: root.coordinator !== null && root.coordinator.canDownload
            text: I18n.tr("Download update")
            fullWidth: true
            Layout.fillWidth: true
            onClicked: root.host.download()
        }
        VtButton {
            objectName: "install"
            visible: root.coordinator !== null && root.coordinator.canInstall
            text: root.host.connectionActive ? I18n.tr("Disconnect and restart") : I18n.tr("Restart and install")
            fullWidth: true
            Layout.fillWidth: true
            onClicked: root.host.install()
        }
        TextAction {
            objectName: "cancelDownload"
            visible: root.phase === "downloading" && root.coordinator.canCancel
            text: I18n.tr("Cancel download")
            Layout.fillWidth: true
            onClicked: root.host.cancelDownload()
        }
        VtButton {
            objectName: "check"
            visible: root.phase !== "ready" && root.phase !== "handingOff"
            variant: "ghost"
            text: I18n.tr("Check for updates")
            enabled: !root.busy
            fullWidth: true
            Layout.fillWidth: true
            onClicked: root.host.check()
        }
    }

    TextAction {
        objectName: "dismiss"
        text: root.hasCandidate ? I18n.tr("Later") : I18n.tr("Close")
        enabled: !root.preparing
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 10
        onClicked: root.host.close()
    }
}
