import QtQuick
import QtQuick.Templates as T
import Vantrel.Theme
import Vantrel.Components

// The tab behaviour of a navigation entry: a page tab named by `text` whose checked state is
// the current section, so assistive technology tells the sections apart from the controls
// with the same names and knows which one is shown. The look comes from the user's children.
T.TabButton {
    id: root
    default property alias content: body.data
    property bool selected: false

    checkable: false
    checked: selected
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    Accessible.name: text
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: null
    contentItem: Item {
        id: body
        scale: root.pressed ? 0.97 : 1.0
        Behavior on scale { NumberAnimation { duration: root.pressed ? Theme.pressInDuration : Theme.pressOutDuration; easing.type: Easing.OutCubic } }
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
