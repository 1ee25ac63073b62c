import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.Components

// A scrolling gallery page with a title.
Flickable {
    id: root
    default property alias content: column.data
    property string title: ""
    contentWidth: width
    contentHeight: column.implicitHeight + 56
    clip: true

    ColumnLayout {
        id: column
        x: 28
        y: 24
        width: root.width - 56
        spacing: 14
        VtText { textStyle: "title"; text: root.title; Layout.bottomMargin: 4 }
    }
}
