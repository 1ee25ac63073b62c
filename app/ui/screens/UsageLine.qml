import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components

// Traffic left of a residential plan (with its bar when the service gave figures), or the
// unlimited bandwidth of an ISP plan.
ColumnLayout {
    id: root
    property var membership: null

    readonly property bool _isp: !!membership && membership.type === "isp"
    readonly property bool _hasTraffic: !!membership && !_isp && !!membership.hasTraffic
    readonly property string _caption: { I18n.code; return _isp ? I18n.tr("Bandwidth") : I18n.tr("Traffic left") }
    readonly property string _value: {
        I18n.code
        if (_isp)
            return I18n.tr("Unlimited")
        return _hasTraffic ? membership.trafficLeft + " / " + membership.trafficTotal : "—"
    }

    spacing: 8

    RowLayout {
        spacing: 12
        Layout.fillWidth: true

        VtText {
            textStyle: "small"
            text: root._caption
            elide: Text.ElideRight
            maximumLineCount: 1
            Layout.fillWidth: true
        }
        VtText {
            textStyle: "body"
            mono: root._hasTraffic
            size: 13
            text: root._value
            color: root._hasTraffic || root._isp ? Theme.textPrimary : Theme.textMuted
            maximumLineCount: 1
        }
    }
    VtProgressBar {
        visible: root._hasTraffic
        fraction: root._hasTraffic ? root.membership.trafficFraction : 0
        Layout.fillWidth: true
    }
}
