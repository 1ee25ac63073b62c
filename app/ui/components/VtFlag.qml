import QtQuick
import Vantrel.Theme
import Vantrel.Components

// A country flag from the shipped assets, or the globe placeholder without a code.
// A code whose image cannot be loaded shows a plain raised box.
Item {
    id: root
    property string code: ""
    // Where the "<code>.png" files are: the shipped flags unless told otherwise.
    property url folder: Theme.assetsUrl + "flags/"
    // Codes name files: anything that could step outside the flags folder is not loaded.
    readonly property bool loadable: code !== "" && /^[A-Za-z0-9_-]+$/.test(code)
    readonly property string shows: code === "" ? "globe"
        : image.status === "ready" ? "image" : "box"

    implicitWidth: 28
    implicitHeight: Math.round(0.7 * width)
    height: implicitHeight

    Rectangle {
        anchors.fill: parent
        radius: 4
        visible: root.shows !== "image"
        color: root.code === "" ? Theme.toneFill("info") : Theme.raisedSurface
        border.width: root.code === "" ? 1 : 0
        border.color: Theme.toneBorder("info")
        VtIcon {
            visible: root.code === ""
            anchors.centerIn: parent
            icon: "globe"
            size: Math.round(parent.height * 0.7)
            color: Theme.accentLight
        }
    }
    RoundedImage {
        id: image
        anchors.fill: parent
        radius: 4
        source: root.loadable ? root.folder + root.code + ".png" : ""
        visible: root.shows === "image"
    }
    Rectangle {
        anchors.fill: parent
        radius: 4
        color: "transparent"
        border.width: 1
        border.color: Theme.raisedBorder
        visible: root.shows === "image"
    }
}
