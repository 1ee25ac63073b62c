import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Update

// Sits above the application's content: builds the update subsystem (UpdateHostState),
// publishes it to the views below (UpdateScope.of), and shows the update dialog over a modal
// barrier. While the dialog is shown the content takes neither input nor focus and is out of
// the accessibility tree; Escape and a tap on the barrier dismiss the optional panel, never
// the required one.
Item {
    id: host
    default property alias content: contentScope.content
    /// The page stack (read for its depth: prompts wait for the root page).
    property var navigator: null
    readonly property alias hostState: hostState
    readonly property alias dialog: dialog

    // The item that had focus before the dialog took it.
    property Item _previousFocus: null

    UpdateScope.provide: hostState

    UpdateHostState {
        id: hostState
        navigator: host.navigator
        onScreen: host.visible && host.Window.window !== null
        minimized: host.Window.visibility === Window.Minimized || host.Window.visibility === Window.Hidden
        onFocusIn: host._focusIn()
        onFocusBack: host._focusBack()
    }

    function _focusIn() {
        if (!_previousFocus)
            _previousFocus = host.Window.activeFocusItem
        // After the next frame, when the panel exists.
        Qt.callLater(() => {
            if (hostState.open)
                dialog.forceActiveFocus()
        })
    }

    function _focusBack() {
        const previous = _previousFocus
        _previousFocus = null
        if (previous && previous.Window.window && previous.enabled)
            previous.forceActiveFocus()
        else
            contentScope.forceActiveFocus()
    }

    // While the dialog is shown the content is a still picture under the barrier: out of
    // focus and out of the accessibility tree, its state untouched.
    ContentShield {
        id: contentScope
        objectName: "updateHostContent"
        anchors.fill: parent
        focus: true
        shielded: hostState.open
    }

    T.AbstractButton {
        id: barrier
        objectName: "updateBarrier"
        anchors.fill: parent
        visible: dialog.visible
        // While fading out it no longer holds taps back from the content.
        enabled: hostState.open
        opacity: dialog.opacity
        focusPolicy: Qt.NoFocus
        hoverEnabled: true
        text: hostState.required ? "" : I18n.tr("Close app updates")
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.ignored: hostState.required || !visible
        background: Rectangle { color: Qt.rgba(0, 0, 0, 0.7) }
        onClicked: hostState.close()
    }

    FocusScope {
        id: dialog
        objectName: "updateDialog"
        readonly property real margin: host.width < 600 ? 16 : 24
        readonly property real padding: host.width < 600 ? 20 : 24
        readonly property real bottomPadding: padding - panels.bottomPadding
        width: Math.min(500, host.width - 2 * margin)
        height: Math.min(panels.implicitHeight + padding + bottomPadding, host.height - 2 * margin)
        anchors.centerIn: parent
        visible: hostState.open || opacity > 0
        enabled: hostState.open
        opacity: hostState.open ? 1 : 0
        scale: hostState.open ? 1 : 0.96
        Behavior on opacity { NumberAnimation { duration: Theme.changeDuration; easing.type: Easing.OutCubic } }
        Behavior on scale { NumberAnimation { duration: Theme.changeDuration; easing.type: Easing.OutCubic } }
        Accessible.role: Accessible.Dialog
        Accessible.name: hostState.required ? I18n.tr("Update required") : I18n.tr("App updates")
        Accessible.ignored: !visible

        // Handled here in every case, so that Escape never reaches the page stack below.
        Keys.onEscapePressed: (event) => {
            hostState.close()
            event.accepted = true
        }
        Keys.onBackPressed: (event) => {
            hostState.close()
            event.accepted = true
        }

        Rectangle {
            anchors.fill: parent
            radius: 20
            color: Theme.raisedSurface
            border.width: 1
            border.color: Theme.hairline
        }
        // Taps inside the dialog stay there instead of reaching the barrier.
        MouseArea { anchors.fill: parent }

        Flickable {
            id: scroller
            objectName: "updateDialogScroller"
            anchors.fill: parent
            anchors.margins: dialog.padding
            anchors.bottomMargin: dialog.bottomPadding
            contentWidth: width
            contentHeight: panels.implicitHeight
            // Only a panel taller than the window scrolls; otherwise taps are never taken for drags.
            interactive: contentHeight > height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: scroller.contentHeight > scroller.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

            Column {
                id: panels
                width: scroller.width
                // Room for the glow below a filled button at the end.
                bottomPadding: 14

                // Built while shown; a change of language builds the texts again.
                Repeater {
                    model: dialog.visible ? [I18n.code] : []
                    delegate: Loader {
                        objectName: "panelLoader"
                        width: panels.width
                        sourceComponent: hostState.required ? requiredPanel : optionalPanel
                    }
                }
            }
        }
    }

    Component {
        id: optionalPanel
        UpdatePanel { host: hostState }
    }
    Component {
        id: requiredPanel
        RequiredUpdatePanel { host: hostState }
    }
}
