import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.Components

// A full page: header on top, body filling the rest, optional footer, over the background
// and, when asked, the atmosphere backdrop. It is also the page's message area.
Rectangle {
    id: root
    default property alias body: bodyHolder.data
    property Component header: null
    property Component footer: null
    property bool atmosphere: false
    property bool atmosphereActive: false
    property color background: Theme.pageBackground
    readonly property alias messages: messages
    // The atmosphere while it is shown, null otherwise.
    readonly property Item atmosphereItem: atmosphereLoader.item

    color: background

    Loader {
        id: atmosphereLoader
        anchors.fill: parent
        active: root.atmosphere
        sourceComponent: Atmosphere {
            backdrop: root.background
            active: root.atmosphereActive
            intensity: 1
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Loader {
            active: root.header !== null
            visible: active
            sourceComponent: root.header
            Layout.fillWidth: true
        }
        Item {
            id: bodyHolder
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
        Loader {
            active: root.footer !== null
            visible: active
            sourceComponent: root.footer
            Layout.fillWidth: true
        }
    }

    VtMessageHost {
        id: messages
        anchors.fill: parent
    }
}
