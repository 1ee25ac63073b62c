import QtQuick
import Vantrel.Theme
import Vantrel.Components

// A page's message area: one snack-bar message at a time, floating above the content.
Item {
    id: root
    readonly property bool vtMessageHost: true
    property string message: ""
    readonly property bool showing: bar.shown

    function showMessage(text, millis) {
        message = text
        timer.interval = millis > 0 ? millis : 4000
        bar.shown = true
        timer.restart()
    }
    function hideMessage() {
        timer.stop()
        bar.shown = false
    }

    z: 1000

    Timer {
        id: timer
        onTriggered: bar.shown = false
    }

    Rectangle {
        id: bar
        property bool shown: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: shown ? 20 : 8
        width: Math.min(root.width - 32, label.implicitWidth + 36)
        height: Math.max(44, label.implicitHeight + 20)
        radius: 12
        color: Theme.raisedSurface
        border.width: 1
        border.color: Theme.raisedBorder
        opacity: shown ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: Theme.selectDuration } }
        Behavior on anchors.bottomMargin { NumberAnimation { duration: Theme.pressOutDuration; easing.type: Easing.OutCubic } }
        Accessible.role: Accessible.AlertMessage
        Accessible.name: root.message

        Text {
            id: label
            anchors.fill: parent
            anchors.leftMargin: 18
            anchors.rightMargin: 18
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            text: root.message
            color: Theme.textPrimary
            font.family: Theme.sansFamily
            font.pixelSize: 14
            font.weight: 500
        }
    }
}
