import QtQuick
import Vantrel.Theme
import Vantrel.Components

// The backdrop of the home, login and plan-chooser pages: a drifting halo over a faint grid,
// green when active, blue otherwise. It takes no input.
Item {
    id: root
    property bool active: false
    // The colour it is drawn over, for patches of it (AtmospherePatch).
    property color backdrop: Theme.pageBackground
    readonly property alias halo: haloLayer
    readonly property alias grid: gridLayer
    property real intensity: 1
    readonly property bool reduced: ReducedMotion.reduced
    readonly property color targetHue: active ? Theme.success : Theme.accent
    property color hue: targetHue
    readonly property real effectiveIntensity: intensity * (active ? 0.85 : 1)
    property bool _settled: false

    anchors.fill: parent
    enabled: false

    Behavior on hue {
        enabled: root._settled
        ColorAnimation { duration: 900; easing.type: Easing.InOutQuad }
    }
    Component.onCompleted: _settled = true

    AmbientTicker {
        id: ticker
        running: !root.reduced && root.visible
    }

    HaloItem {
        id: haloLayer
        objectName: "halo"
        anchors.fill: parent
        phase: root.reduced ? 0 : (ticker.seconds / 28) % 1
        hue: root.hue
        intensity: root.effectiveIntensity
    }
    GridItem {
        id: gridLayer
        objectName: "grid"
        anchors.fill: parent
    }
}
