import QtQuick
import Vantrel.Theme

// Text in one of the named styles ("display", "title", "heading", "bodyStrong", "body",
// "bodyMuted", "small", "micro", "label"; `style` and `textStyle` name the same thing).
// `mono` (or the style "mono") switches to the monospaced face, keeping the size and weight.
// Set `size`, `weight` and `letterSpacing` to depart from the style.
// Shown to assistive technology as a label with its text.
//
// Many of these are made at once (a list's rows), so each costs as few bindings as it can:
// the style is an object shared by every text of that style, and the font is set in one
// write (Theme.applyFont), which keeps whatever else of the font the owner sets.
// Qt rounds every font pixel size to a whole pixel. A size between whole pixels (14.5) takes
// the registered copy of the face with a doubled em at twice the size (29), which draws the
// glyphs and advances of size 14.5. Only for text that copy draws entirely: a character it
// lacks (Chinese, Japanese, Korean, Greek, emoji) comes from a fallback face at the size
// asked, 29, so such text takes the ordinary face at the rounded size. A `font.pixelSize` or
// `font.family` set from outside is plain: the ordinary face at whole pixels then.
Text {
    id: root
    property string textStyle: "body"
    // Replaces Text's own outline `style`, which the theme does not use.
    property string style: textStyle
    property bool mono: false
    property real size: _s.size
    property int weight: _s.weight
    property real letterSpacing: _mono ? 0 : _s.letterSpacing

    readonly property TextLook _s: Theme.look(style)
    readonly property bool _mono: mono || style === "mono"

    color: _s.color
    lineHeightMode: Text.FixedHeight
    lineHeight: Math.round(size * _s.lineHeight)
    verticalAlignment: Text.AlignVCenter

    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.ignored: !visible

    // Last, so that the properties it reads are settled when it first runs.
    readonly property int _fontState: Theme.applyFont(root, size, weight, letterSpacing, _mono, text)
}
