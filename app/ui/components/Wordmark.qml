import QtQuick
import QtQuick.Layouts
import Vantrel.Theme

// The brand wordmark; set its height, the width follows the artwork's proportions.
Item {
    id: root
    // Proportions of the artwork (its view box is 89 × 28).
    readonly property real aspect: 89 / 28

    height: 24
    width: Math.round(height * aspect)
    implicitHeight: height
    implicitWidth: width
    Layout.preferredHeight: height
    Layout.preferredWidth: width
    Accessible.role: Accessible.Graphic
    Accessible.name: "Vantrel"

    Image {
        anchors.fill: parent
        source: Theme.assetsUrl + "brand/vantrel-wordmark.svg"
        sourceSize.width: Math.ceil(root.width * 2)
        sourceSize.height: Math.ceil(root.height * 2)
        fillMode: Image.PreserveAspectFit
        smooth: true
    }
}
