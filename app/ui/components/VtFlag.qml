import QtQuick
import Vantrel.Theme
import Vantrel.Components

// A country flag from the shipped assets, or the globe placeholder without a code.
// A code whose image cannot be loaded shows a plain raised box. Flags of one size are decoded
// once and shared; `asynchronous` flags (long lists) show the box until theirs is ready.
FlagImage {
    id: root
    // Where the "<code>.png" files are: the shipped flags unless told otherwise.
    folder: Theme.assetsUrl + "flags/"
    readonly property string shows: code === "" ? "globe" : status === "ready" ? "image" : "box"

    radius: 4
    borderColor: Theme.raisedBorder
    boxColor: Theme.raisedSurface
    implicitWidth: 28
    implicitHeight: Math.round(0.7 * width)
    height: implicitHeight

    Loader {
        anchors.fill: parent
        // Rows that show an icon instead keep their flag hidden and empty.
        active: root.code === "" && root.visible
        sourceComponent: Rectangle {
            radius: 4
            color: Theme.toneFill("info")
            border.width: 1
            border.color: Theme.toneBorder("info")
            VtIcon {
                anchors.centerIn: parent
                icon: "globe"
                size: Math.round(parent.height * 0.7)
                color: Theme.accentLight
            }
        }
    }
}
