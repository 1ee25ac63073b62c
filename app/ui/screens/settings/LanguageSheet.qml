import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Screens

// The language picker: a modal bottom sheet (at most 85 % of the window high) with
// "Automatic" and the eight languages by their own names. A choice closes the sheet first;
// `chosen` follows once it is closed, with the code or "" for automatic.
Drawer {
    id: root
    // The setting: a code, or "" for automatic.
    property string language: ""
    signal chosen(string code)

    property string _choice: ""
    property bool _hasChoice: false
    readonly property real _windowHeight: parent ? parent.height : 0

    function choose(code) {
        _choice = code
        _hasChoice = true
        close()
    }

    onClosed: {
        if (!_hasChoice)
            return
        _hasChoice = false
        chosen(_choice)
    }

    parent: T.Overlay.overlay
    edge: Qt.BottomEdge
    modal: true
    dim: true
    // Only the open sheet reacts to drags; the window's bottom edge does not open it.
    interactive: opened
    dragMargin: 0
    width: parent ? Math.min(parent.width, 640) : 0
    x: parent ? Math.round((parent.width - width) / 2) : 0
    height: Math.min(sheet.implicitHeight + topPadding + bottomPadding, 0.85 * _windowHeight)
    topPadding: 0
    bottomPadding: 8
    leftPadding: 0
    rightPadding: 0

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.55) }

    background: Rectangle {
        color: Theme.raisedSurface
        radius: 20
        border.width: 1
        border.color: Theme.hairline
        // Squares off the bottom corners against the window's edge.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.radius
            color: parent.color
        }
    }

    contentItem: ColumnLayout {
        id: sheet
        readonly property real padding: 20
        readonly property real chromeHeight: handleArea.implicitHeight + header.implicitHeight + 8
        spacing: 0
        Accessible.role: Accessible.Dialog
        Accessible.name: I18n.tr("App language")

        Item {
            id: handleArea
            implicitHeight: 20
            Layout.fillWidth: true
            Rectangle {
                anchors.centerIn: parent
                width: 40
                height: 4
                radius: 2
                color: Theme.textFaint
                opacity: 0.6
            }
        }

        RowLayout {
            id: header
            spacing: 8
            Layout.fillWidth: true
            Layout.leftMargin: sheet.padding
            Layout.rightMargin: sheet.padding - 6
            Layout.bottomMargin: 8

            VtText {
                text: I18n.tr("App language")
                textStyle: "heading"
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
                Accessible.role: Accessible.Heading
            }
            VtIconButton {
                objectName: "close"
                icon: "x"
                tooltip: I18n.tr("Close")
                onClicked: root.close()
            }
        }

        Flickable {
            id: scroller
            clip: true
            contentWidth: width
            contentHeight: rows.implicitHeight + 12
            boundsBehavior: Flickable.StopAtBounds
            implicitHeight: Math.min(contentHeight, Math.max(0, 0.85 * root._windowHeight - root.bottomPadding - sheet.chromeHeight))
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight

            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            Column {
                id: rows
                x: sheet.padding - 8
                width: scroller.width - 2 * x
                spacing: 2

                VtRow {
                    objectName: "language:"
                    width: parent.width
                    title: I18n.tr("Automatic")
                    subtitle: I18n.trf("Follows your device: {language}", { language: SettingsLogic.deviceLanguageName() })
                    selected: root.language === ""
                    leading: Component { VtFlag { code: "" } }
                    onClicked: root.choose("")
                }
                Repeater {
                    model: SettingsLogic.languages()
                    VtRow {
                        id: languageRow
                        required property var modelData
                        objectName: "language:" + modelData.code
                        width: rows.width
                        title: modelData.name
                        selected: root.language === modelData.code
                        leading: Component { VtFlag { code: languageRow.modelData.flag } }
                        onClicked: root.choose(modelData.code)
                    }
                }
            }
        }
    }
}
