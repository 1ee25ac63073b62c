import QtQuick
import Vantrel.Theme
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

    Timer {
        interval: 1000
        repeat: true
        running: root.visible
        onTriggered: root._tick++
    }
}
