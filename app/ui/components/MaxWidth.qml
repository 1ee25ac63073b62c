import QtQuick

// Centres its child at the top and caps its width.
Item {
    id: root
    default property alias content: holder.data
    property real maxWidth: 640

    implicitWidth: Math.min(maxWidth, holder.children.length > 0 ? holder.children[0].implicitWidth : 0)
    implicitHeight: holder.children.length > 0 ? holder.children[0].implicitHeight : 0

    Item {
        id: holder
        width: Math.min(root.width, root.maxWidth)
        height: root.height
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
    }
}
