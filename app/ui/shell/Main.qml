import QtQuick
import QtQuick.Window
import Vantrel.I18n

// The window with a placeholder root view until the application shell takes its place.
Window {
    id: window

    title: "Vantrel"
    width: 420
    height: 760
    minimumWidth: 360
    minimumHeight: 560
    color: "#0B0E17"

    // Keyed on the language: a change of language rebuilds every text below.
    Repeater {
        model: [I18n.code]

        delegate: Item {
            width: window.width
            height: window.height

            Column {
                anchors.centerIn: parent
                spacing: 12

                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Vantrel"
                    color: "#F4F6FB"
                    font.pixelSize: 28
                    font.weight: Font.DemiBold
                }

                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: I18n.tr("Loading…")
                    color: "#8A93A6"
                    font.pixelSize: 15
                }
            }
        }
    }
}
