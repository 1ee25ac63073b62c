import QtQuick
import Vantrel.Theme
import Vantrel.Components

// A small count beside a caption or tab label; nothing while the count is unknown.
VtText {
    id: root
    property var count: undefined
    readonly property bool known: count !== undefined && count !== null

    visible: known
    text: known ? String(count) : ""
    textStyle: "micro"
    mono: true
    size: 12
}
