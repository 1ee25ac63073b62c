import QtQuick
import Vantrel.Theme

// Text in one of the named styles; `mono` switches to the monospaced family with
// tabular figures, keeping the style's size and weight.
Text {
    id: root
    property string textStyle: "body"
    property bool mono: false
    readonly property var _s: Theme.textStyle(textStyle)

    color: _s.color
    font.family: mono ? Theme.monoFamily : Theme.sansFamily
    font.pixelSize: Math.round(_s.size)
    font.weight: _s.weight
    font.letterSpacing: mono ? 0 : _s.letterSpacing
    lineHeightMode: Text.FixedHeight
    lineHeight: Math.round(_s.size * _s.lineHeight)
    verticalAlignment: Text.AlignVCenter
}
