import QtQuick
import QtQuick.Controls.Basic
import Vantrel.Theme
import Vantrel.Screens

// A plan's name; for a team workspace's plan followed by the workspace name in brackets,
// smaller and muted. Too long a title first loses the end of the workspace name, and only
// then the end of the name (ScreenLogic.fitMembershipTitle measures with the same fonts).
Item {
    id: root
    property var membership: null
    property font font: Qt.font({ family: Theme.sansFamily, pixelSize: 15, weight: 600, letterSpacing: -0.2 })
    property int maxLines: 1
    property color color: Theme.textPrimary

    readonly property string displayName: membership ? (membership.displayName || membership.name || "") : ""
    readonly property string _name: membership ? (membership.name || "") : ""
    readonly property string _workspace: membership && membership.team ? (membership.workspaceName || "") : ""
    readonly property var _fitted: _workspace !== "" && width > 0
                                  ? ScreenLogic.fitMembershipTitle(_name, _workspace, font, width, maxLines)
                                  : ({ name: _name, workspace: _workspace, shortened: false })
    readonly property real _smallSize: (font.pixelSize > 0 ? font.pixelSize : 15) * 0.8

    function _escape(s) {
        return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    }
    function _rich(name, workspace) {
        return _escape(name) + "<span style=\"font-size:" + Math.max(1, Math.round(_smallSize)) + "px; font-weight:400; color:"
                + Theme.textMuted + ";\">" + _escape(" (" + workspace + ")") + "</span>"
    }

    implicitWidth: _workspace !== "" ? measure.implicitWidth : plain.implicitWidth
    implicitHeight: _workspace !== "" ? rich.implicitHeight : plain.implicitHeight

    // A personal plan: the name alone, cut with an ellipsis.
    Text {
        id: plain
        visible: root._workspace === ""
        width: root.width
        text: root._name
        font: root.font
        color: root.color
        elide: Text.ElideRight
        wrapMode: root.maxLines > 1 ? Text.WrapAtWordBoundaryOrAnywhere : Text.NoWrap
        maximumLineCount: root.maxLines
        Accessible.ignored: true
    }

    // A team plan: already fitted, so no eliding is needed (rich text cannot elide).
    Text {
        id: rich
        visible: root._workspace !== ""
        width: root.width
        textFormat: Text.RichText
        text: root._workspace !== "" ? root._rich(root._fitted.name, root._fitted.workspace) : ""
        font: root.font
        color: root.color
        wrapMode: root.maxLines > 1 ? Text.WrapAtWordBoundaryOrAnywhere : Text.NoWrap
        Accessible.ignored: true
    }

    // The unshortened title's width, for layouts that size the title by its content.
    Text {
        id: measure
        visible: false
        textFormat: Text.RichText
        text: root._workspace !== "" ? root._rich(root._name, root._workspace) : ""
        font: root.font
    }

    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered && root.displayName !== ""
    ToolTip.text: root.displayName
    ToolTip.delay: Theme.tooltipDelay

    Accessible.role: Accessible.StaticText
    Accessible.name: root.displayName
}
