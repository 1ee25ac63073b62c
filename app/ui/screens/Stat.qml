import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.Components

// One figure of the stats card: a capitalised label (with a chevron when tappable), the
// value in monospace, an optional bar and a detail line. Only a tappable stat is a button;
// the others are plain labels to assistive technology.
Item {
    id: root
    property string label: ""
    property string value: ""
    property string detail: ""
    // Share for the bar under the value, 0 … 1; negative for no bar.
    property real fraction: -1
    property bool tappable: false
    signal clicked()

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    Pressable {
        id: tap
        anchors.fill: parent
        enabled: root.tappable
        text: root.label
        pressedScale: 1
        Accessible.ignored: !root.tappable
        onClicked: root.clicked()
    }

    ColumnLayout {
        id: column
        width: root.width
        spacing: 4
        scale: tap.pressed ? 0.97 : 1
        Behavior on scale {
            NumberAnimation {
                duration: tap.pressed ? Theme.pressInDuration : Theme.pressOutDuration
                easing.type: tap.pressed ? Easing.OutQuad : Easing.OutBack
            }
        }

        Item {
            Layout.fillWidth: true
            implicitWidth: labelText.implicitWidth + (root.tappable ? chevron.width + 4 : 0)
            implicitHeight: labelText.implicitHeight
            VtText {
                id: labelText
                width: Math.min(implicitWidth, parent.width - (root.tappable ? chevron.width + 4 : 0))
                text: root.label
                textStyle: "label"
                font.capitalization: Font.AllUppercase
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            VtIcon {
                id: chevron
                visible: root.tappable
                x: labelText.width + 4
                anchors.verticalCenter: labelText.verticalCenter
                icon: "chevronRight"
                size: 12
                color: Theme.textFaint
            }
        }
        VtText {
            text: root.value
            textStyle: "bodyStrong"
            mono: true
            elide: Text.ElideRight
            maximumLineCount: 1
            Layout.fillWidth: true
        }
        VtProgressBar {
            visible: root.fraction >= 0
            fraction: Math.max(0, root.fraction)
            // Takes the stat's width; it has no width of its own to ask for.
            implicitWidth: 0
            Layout.fillWidth: true
            Layout.preferredHeight: 4
            Layout.topMargin: 2
            Layout.bottomMargin: 2
        }
        VtText {
            visible: text !== ""
            text: root.detail
            textStyle: "small"
            elide: Text.ElideRight
            maximumLineCount: 1
            Layout.fillWidth: true
        }
    }
}
