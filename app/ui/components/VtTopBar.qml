import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components

// The header of every page: optional back button (emits `backClicked`), leading view or
// title, trailing views.
Item {
    id: root
    default property alias trailing: trailingRow.data
    property string title: ""
    property bool showBack: false
    property Component leading: null
    property bool divider: false
    property bool large: false
    property real padding: 12
    signal backClicked()

    implicitHeight: large ? 64 : 56
    implicitWidth: 360

    Rectangle {
        anchors.fill: parent
        visible: !root.large
        color: Theme.topBar
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.hairline
        visible: root.divider && !root.large
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: root.padding
        anchors.rightMargin: root.padding
        spacing: 8

        VtIconButton {
            objectName: "back"
            visible: root.showBack
            icon: "arrowLeft"
            tooltip: { I18n.code; return I18n.tr("Back") }
            iconSize: 20
            color: Theme.textPrimary
            onClicked: root.backClicked()
            Layout.alignment: Qt.AlignVCenter
        }
        Item {
            visible: root.leading !== null
            implicitHeight: leadingLoader.implicitHeight
            Layout.fillWidth: true
            Layout.fillHeight: true
            Loader {
                id: leadingLoader
                anchors.verticalCenter: parent.verticalCenter
                active: root.leading !== null
                sourceComponent: root.leading
            }
        }
        VtSwitcher {
            id: titleSwitcher
            visible: root.title !== ""
            key: root.title
            axis: "horizontal"
            duration: Theme.changeDuration
            fillWidth: true
            clip: true
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: VtText {
                width: titleSwitcher.width
                textStyle: root.large ? "title" : "heading"
                elide: Text.ElideRight
                maximumLineCount: 1
                Accessible.role: Accessible.Heading
                // Assigned once: the leaving title keeps its own text.
                Component.onCompleted: text = root.title
            }
        }
        Item {
            visible: root.title === "" && root.leading === null
            Layout.fillWidth: true
        }
        Row {
            id: trailingRow
            spacing: 4
            Layout.alignment: Qt.AlignVCenter
        }
    }
}
