import QtQuick
import Vantrel.Theme
import Vantrel.Components
import Vantrel.Screens

// "· HH:MM:SS" since the connection started, refreshed every second while shown.
VtText {
    id: root
    // Connection start in milliseconds since the epoch.
    property double sinceMs: 0
    property int _tick: 0

    text: { _tick; return ScreenLogic.uptimeText(sinceMs) }
    textStyle: "body"
    mono: true
    color: Theme.textMuted

    // A window covered by others draws nothing that can be seen: no frame a second there.
    Timer {
        interval: 1000
        repeat: true
        running: root.visible && !AmbientMotion.covered
        onTriggered: root._tick++
        onRunningChanged: if (running) root._tick++
    }
}
