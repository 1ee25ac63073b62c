import QtQuick
import QtQuick.Layouts
import Vantrel.Theme

// The square brand mark; set its height.
Item {
    id: root
    height: 32
    width: height
    implicitHeight: height
    implicitWidth: width
    Layout.preferredHeight: height
    Layout.preferredWidth: width
    Accessible.role: Accessible.Graphic
    Accessible.name: "Vantrel"

    Image {
        anchors.fill: parent
        source: Theme.assetsUrl + "brand/vantrel-glyph.svg"
        sourceSize.width: Math.ceil(root.width * 2)
        sourceSize.height: Math.ceil(root.height * 2)
        fillMode: Image.PreserveAspectFit
        smooth: true
    }
}
