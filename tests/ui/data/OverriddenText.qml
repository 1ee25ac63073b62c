import QtQuick
import Vantrel.Theme

// VtTexts whose font is partly set by their owner, and a plain Text for reference.
Column {
    readonly property alias pixelSized: pixelSized
    readonly property alias otherFamily: otherFamily
    readonly property alias reference: reference
    VtText { id: pixelSized; textStyle: "body"; font.pixelSize: 13; text: "Traffic left 12.5 GB" }
    VtText { id: otherFamily; textStyle: "body"; font.family: "DejaVu Sans"; text: "Traffic left" }
    Text {
        id: reference
        font.family: Theme.sansFamily
        font.pixelSize: 13
        font.weight: 500
        font.letterSpacing: -0.1
        text: "Traffic left 12.5 GB"
    }
}
