import QtQuick
import Vantrel.Theme
import Vantrel.Components

// Placeholder rows while a list loads: a flag-sized block and a bar of 45 %, 60 % or 75 % of
// the row, cycling from `first` on.
Column {
    id: root
    property int count: 3
    property int first: 0

    spacing: 2

    Repeater {
        model: root.count
        Item {
            required property int index
            width: root.width
            height: 52
            Skeleton {
                id: block
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                width: 28
                height: 20
                cornerRadius: 4
            }
            Skeleton {
                anchors.left: block.right
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                width: [0.45, 0.6, 0.75][(root.first + index) % 3] * (root.width - 52)
                height: 12
                cornerRadius: 6
            }
        }
    }
}
