import QtQuick
import Vantrel.Theme

// Text in one of the named styles ("display", "title", "heading", "bodyStrong", "body",
// "bodyMuted", "small", "micro", "label"; `style` and `textStyle` name the same thing).
// `mono` (or the style "mono") switches to the monospaced face, keeping the size and weight.
// Set `size`, `weight` and `letterSpacing` to depart from the style.
// Shown to assistive technology as a label with its text.
Text {
    id: root
    property string textStyle: "body"
    // Replaces Text's own outline `style`, which the theme does not use.
    property string style: textStyle
    property bool mono: false
    readonly property var _s: Theme.textStyle(style)
    readonly property bool _mono: mono || style === "mono"
    property real size: _s.size
    property int weight: _s.weight
    property real letterSpacing: _mono ? 0 : _s.letterSpacing

    color: _s.color
    font.family: _mono ? Theme.monoFamily : Theme.sansFamily
    font.pixelSize: Math.round(size)
    font.weight: weight
    font.letterSpacing: letterSpacing
    lineHeightMode: Text.FixedHeight
    lineHeight: Math.round(size * _s.lineHeight)
    verticalAlignment: Text.AlignVCenter

    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
