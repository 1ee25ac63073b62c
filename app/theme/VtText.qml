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
    property real size: _s.size
    property int weight: _s.weight
    property real letterSpacing: _mono ? 0 : _s.letterSpacing

    readonly property var _s: Theme.textStyle(style)
    readonly property bool _mono: mono || style === "mono"
    // Qt rounds every font pixel size to a whole pixel. A size between whole pixels (14.5)
    // takes the registered copy of the face with a doubled em at twice the size (29), which
    // draws the glyphs and advances of size 14.5. Only for text that copy draws entirely:
    // a character it lacks (Chinese, Japanese, Korean, Greek, emoji) comes from a fallback
    // face at the size asked, 29, so such text takes the ordinary face at the rounded size.
    // A `font.pixelSize` or `font.family` set from outside is plain: the ordinary face at
    // whole pixels then.
    readonly property int _doubled: Math.round(2 * size)
    property bool _plain: false
    readonly property bool _half: !_plain && _doubled % 2 === 1 && Theme.halfFits(text, _mono)
    Component.onCompleted: {
        const family = _mono ? (_half ? Theme.monoHalfFamily : Theme.monoFamily) : (_half ? Theme.sansHalfFamily : Theme.sansFamily)
        if (font.family !== family || font.pixelSize !== (_half ? _doubled : Math.round(size)))
            _plain = true
    }

    color: _s.color
    font.family: _mono ? (_half ? Theme.monoHalfFamily : Theme.monoFamily) : (_half ? Theme.sansHalfFamily : Theme.sansFamily)
    font.pixelSize: _half ? _doubled : Math.round(size)
    font.weight: weight
    font.letterSpacing: letterSpacing
    lineHeightMode: Text.FixedHeight
    lineHeight: Math.round(size * _s.lineHeight)
    verticalAlignment: Text.AlignVCenter

    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.ignored: !visible
}
