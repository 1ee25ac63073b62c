import QtQuick
import Vantrel.Theme
import Vantrel.Components

// A rounded square holding a toned icon; its neutral icon is muted.
Rectangle {
    id: root
    property string icon: ""
    property string tone: "neutral"
    property real size: 40

    implicitWidth: size
    implicitHeight: size
    radius: Math.round(size * 0.28)
    color: Theme.toneFill(tone)
    border.width: 1
    border.color: Theme.toneBorder(tone)

    VtIcon {
        anchors.centerIn: parent
        icon: root.icon
        size: Math.round(0.46 * root.size)
        color: Theme.toneForeground(root.tone, true)
    }
}
