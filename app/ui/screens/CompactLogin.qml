import QtQuick
import Vantrel.Theme
import Vantrel.Components
import Vantrel.Screens

// The login form alone, full height, over the backdrop: the wordmark at the top and the
// footer at the bottom, scrolling when the window (or an on-screen keyboard) leaves too
// little room.
Item {
    id: root
    objectName: "compactLogin"
    property LoginCheck check
    property string initialKey: ""
    property bool updatesAvailable: false
    readonly property string keyText: form.keyText
    signal showUpdates()

    readonly property real windowWidth: Window.width > 0 ? Window.width : width
    readonly property real topPadding: 28
    readonly property real bottomPadding: 20

    Atmosphere {
        active: false
        intensity: 1
    }

    Flickable {
        id: flick
        anchors.fill: parent
        anchors.bottomMargin: Qt.inputMethod.visible ? Qt.inputMethod.keyboardRectangle.height : 0
        contentWidth: width
        contentHeight: form.height + root.topPadding + root.bottomPadding
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        // Tapping beside the form also takes the focus away from the field.
        MouseArea {
            width: flick.contentWidth
            height: flick.contentHeight
            onPressed: (mouse) => { form.dropFocus(); mouse.accepted = false }
        }

        LoginForm {
            id: form
            standalone: true
            check: root.check
            initialKey: root.initialKey
            updatesAvailable: root.updatesAvailable
            onShowUpdates: root.showUpdates()
            width: Math.min(440, flick.width - 2 * LayoutX.pagePadding(root.windowWidth))
            height: Math.max(implicitHeight, flick.height - root.topPadding - root.bottomPadding)
            x: Math.round((flick.width - width) / 2)
            y: root.topPadding
        }
    }
}
