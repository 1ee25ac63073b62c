import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Screens

// Asks before signing out: a dialog over a dimmed barrier, at most 380 wide. "Sign out"
// closes it with yes (`confirmed`); "Cancel", Escape and a tap outside close it with no.
Popup {
    id: root
    signal confirmed()

    parent: T.Overlay.overlay
    modal: true
    dim: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: parent ? Math.min(380, parent.width - 32) : 380
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    padding: 24

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.55) }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.changeDuration; easing.type: Easing.OutCubic }
        NumberAnimation { property: "scale"; from: 0.94; to: 1; duration: Theme.changeDuration; easing.type: Easing.OutBack }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; to: 0; duration: Theme.hoverDuration; easing.type: Easing.InCubic }
    }

    background: Rectangle {
        color: Theme.raisedSurface
        radius: 20
        border.width: 1
        border.color: Theme.hairline
    }

    contentItem: ColumnLayout {
        spacing: 0
        Accessible.role: Accessible.Dialog
        Accessible.name: I18n.tr("Sign out of Vantrel?")

        IconTile {
            icon: "logout"
            tone: "danger"
            size: 44
        }
        VtText {
            text: I18n.tr("Sign out of Vantrel?")
            textStyle: "heading"
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
            Layout.fillWidth: true
            Layout.topMargin: 16
        }
        VtText {
            text: I18n.tr("This disconnects the proxy and removes your API key from this device.")
            textStyle: "bodyMuted"
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.topMargin: 6
        }
        RowLayout {
            id: buttons
            spacing: 10
            Layout.fillWidth: true
            Layout.topMargin: 22
            // From the dialog's width: the row's own width follows its buttons.
            readonly property real half: Math.floor((root.availableWidth - spacing) / 2)

            VtButton {
                objectName: "cancel"
                variant: "ghost"
                text: I18n.tr("Cancel")
                Layout.preferredWidth: buttons.half
                onClicked: root.close()
            }
            VtButton {
                objectName: "confirm"
                variant: "danger"
                text: I18n.tr("Sign out")
                Layout.preferredWidth: buttons.half
                onClicked: {
                    root.close()
                    root.confirmed()
                }
            }
        }
    }
}
