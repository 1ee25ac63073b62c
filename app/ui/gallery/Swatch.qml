import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.Components

// A captioned cell of the gallery.
ColumnLayout {
    id: root
    default property alias content: holder.data
    property string caption: ""
    spacing: 6
    VtText { textStyle: "micro"; text: root.caption }
    Item {
        id: holder
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
    }
}
