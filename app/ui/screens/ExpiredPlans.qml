import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components

// The expired plans of a group behind a header that folds them away; starts folded. The
// header is a checkable button whose checked state mirrors the fold for assistive technology.
ColumnLayout {
    id: root
    default property alias cards: cardColumn.data
    property int count: 0
    property bool expanded: false

    spacing: 0

    Pressable {
        id: header
        checkable: true
        checked: false
        text: { I18n.code; return I18n.tr("Expired") }
        pressedScale: 0.99
        radius: 8
        implicitHeight: 32
        Layout.fillWidth: true
        Accessible.checkable: true
        Accessible.checked: root.expanded
        // A pointer or Space toggles `checked` before `clicked`, Return does not: the fold
        // decides and `checked` follows it.
        onClicked: {
            root.expanded = !root.expanded
            checked = root.expanded
        }

        SectionLabel {
            anchors.fill: parent
            text: header.text
            trailing: Component {
                Row {
                    spacing: 6
                    CountText {
                        count: root.count
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    VtIcon {
                        icon: "chevronDown"
                        size: 14
                        color: Theme.textFaint
                        rotation: root.expanded ? 180 : 0
                        anchors.verticalCenter: parent.verticalCenter
                        Behavior on rotation { NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }
                    }
                }
            }
        }
    }

    Item {
        id: reveal
        clip: true
        // Cards are hidden (and out of the tab order) once folded away.
        visible: root.expanded || height > 0.5
        implicitHeight: root.expanded ? cardColumn.implicitHeight + 10 : 0
        Layout.fillWidth: true
        Layout.preferredHeight: implicitHeight
        Behavior on implicitHeight { NumberAnimation { duration: 260; easing.type: Easing.OutCubic } }

        ColumnLayout {
            id: cardColumn
            y: 10
            width: parent.width
            spacing: 12
        }
    }
}
