import QtQuick
import Vantrel.Theme
import Vantrel.Components

// The brand glyph on the page background, breathing on the ambient clock while the
// controller boots or loads the plans.
Rectangle {
    id: root
    color: Theme.pageBackground

    AmbientTicker {
        id: ticker
        running: !ReducedMotion.reduced && root.visible
    }
    // The clock's time when the splash appeared.
    property real t0: -1
    readonly property real breath: ReducedMotion.reduced || t0 < 0 ? 0 : Motion.breathe(ticker.seconds - t0, 1.1)
    Component.onCompleted: t0 = ticker.seconds

    Glyph {
        anchors.centerIn: parent
        height: 64
        opacity: 1 - 0.14 * root.breath
        scale: 1 + 0.045 * root.breath
    }
}
