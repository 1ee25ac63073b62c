import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Update

// The settings page's "App updates" block: the installed version, the choice of unattended
// installs (only where this installation can replace itself) and a button that opens the update
// panel, whose own button then checks. Below no host it shows only its heading and button.
ColumnLayout {
    id: root
    readonly property UpdateHostState scope: UpdateScope.of
    readonly property UpdateCoordinator coordinator: scope ? scope.coordinator : null

    spacing: 10

    SectionLabel {
        text: I18n.tr("App updates")
        Accessible.role: Accessible.Heading
        Accessible.name: I18n.tr("App updates")
        Layout.fillWidth: true
    }
    VtCard {
        padding: 16
        Layout.fillWidth: true

        ColumnLayout {
            width: parent.width
            spacing: 0

            RowLayout {
                visible: root.coordinator !== null
                spacing: 14
                Layout.fillWidth: true
                Layout.bottomMargin: 12
                IconTile {
                    icon: "refresh"
                    size: 36
                }
                VtText {
                    objectName: "version"
                    text: root.coordinator ? I18n.trf("Version {version} ({build})",
                                                      { version: root.coordinator.installedVersion,
                                                        build: String(root.coordinator.installedBuild) })
                                           : ""
                    textStyle: "body"
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }

            Item {
                id: automatic
                objectName: "automaticInstall"
                visible: root.coordinator !== null && root.coordinator.canInstallInPlace
                implicitHeight: automaticRow.implicitHeight + 24
                Layout.fillWidth: true

                Rectangle {
                    width: parent.width
                    height: 1
                    color: Theme.hairline
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.scope.setAutomaticInstall(!toggle.checked)
                }
                RowLayout {
                    id: automaticRow
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 14
                    ColumnLayout {
                        spacing: 3
                        Layout.fillWidth: true
                        VtText {
                            text: I18n.tr("Install eligible updates automatically")
                            textStyle: "bodyStrong"
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                            // The toggle carries the name.
                            Accessible.ignored: true
                        }
                        VtText {
                            text: I18n.tr("Applies at startup while disconnected.")
                            textStyle: "small"
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                    VtToggle {
                        id: toggle
                        objectName: "automaticToggle"
                        text: I18n.tr("Install eligible updates automatically")
                        checked: root.coordinator !== null && root.coordinator.automaticInstallEnabled
                        onToggled: (value) => root.scope.setAutomaticInstall(value)
                        Layout.alignment: Qt.AlignVCenter
                    }
                }
            }

            Rectangle {
                visible: automatic.visible
                height: 1
                color: Theme.hairline
                Layout.fillWidth: true
                Layout.bottomMargin: 8
            }

            TextAction {
                objectName: "checkForUpdates"
                text: I18n.tr("Check for updates")
                enabled: root.scope !== null
                Layout.alignment: Qt.AlignLeft
                Layout.leftMargin: -14
                onClicked: root.scope.show()
            }
        }
    }
}
