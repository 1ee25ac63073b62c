import QtQuick
import Vantrel.Theme

// The residential pool beside a plan's name ("·  Full Geo"); nothing for an ISP plan. The
// pool names are product names and stay untranslated.
VtText {
    id: root
    property var membership: null
    property real fontSize: 12.5

    readonly property string _label: membership && membership.type === "residential" ? (membership.poolLabel || "") : ""

    visible: _label !== ""
    text: _label !== "" ? "·  " + _label : ""
    textStyle: "small"
    color: Theme.textMuted
    size: fontSize
    maximumLineCount: 1
    elide: Text.ElideRight
    Accessible.name: _label
    Accessible.ignored: !visible
}
