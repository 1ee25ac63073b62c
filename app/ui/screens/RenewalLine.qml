import QtQuick
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components

// When the plan renews, expires or expired, centred; a plan that cannot connect also offers
// its dashboard page ("Renew" or "Open in panel"). The link goes under the text when both do
// not fit on one line.
Item {
    id: root
    property var membership: null
    // The home dashboard and the plan cards hide the link while purchase links are off.
    property bool linkShown: true
    signal openClicked()

    readonly property string _tone: membership ? (membership.renewalTone || "muted") : "muted"
    readonly property string _link: membership ? (membership.renewalLink || "") : ""
    readonly property bool _hasLink: linkShown && _link !== ""
    readonly property real _gap: 6
    readonly property bool _oneLine: !_hasLink || label.implicitWidth + _gap + link.implicitWidth <= width

    implicitWidth: label.implicitWidth + (_hasLink ? _gap + link.implicitWidth : 0)
    implicitHeight: _oneLine ? Math.max(label.height, _hasLink ? link.implicitHeight : 0)
                             : label.height + 2 + link.implicitHeight

    VtText {
        id: label
        textStyle: "small"
        text: root.membership ? (root.membership.renewalText || "") : ""
        color: root._tone === "danger" || root._tone === "warning" ? Theme.toneForeground(root._tone) : Theme.textMuted
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        width: root._oneLine ? implicitWidth : root.width
        x: root._oneLine ? Math.round((root.width - root.implicitWidth) / 2) : 0
        y: root._oneLine ? Math.round((root.height - height) / 2) : 0
    }
    VtLinkButton {
        id: link
        visible: root._hasLink
        text: root._link
        trailingIcon: "external"
        fontSize: 12.5
        x: root._oneLine ? label.x + label.width + root._gap : Math.round((root.width - implicitWidth) / 2)
        y: root._oneLine ? Math.round((root.height - implicitHeight) / 2) : label.height + 2
        onClicked: root.openClicked()
    }
}
