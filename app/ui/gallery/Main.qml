import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.Components

Window {
    id: window
    property string page: "type"
    readonly property var pages: [
        { name: "type", title: "Type, icons, brand", icon: "layers" },
        { name: "buttons", title: "Buttons and controls", icon: "power" },
        { name: "status", title: "Status and progress", icon: "shieldCheck" },
        { name: "lists", title: "Rows, cards, fields", icon: "dns" },
        { name: "atmosphere", title: "Pages and atmosphere", icon: "globe" }
    ]

    width: 1280
    height: 900
    visible: true
    title: "Vantrel gallery"
    color: Theme.pageBackground

    AmbientMotionScope {
        anchors.fill: parent

        RowLayout {
            anchors.fill: parent
            spacing: 0

            Rectangle {
                color: Theme.navBackground
                Layout.preferredWidth: 240
                Layout.fillHeight: true

                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 6

                    RowLayout {
                        spacing: 10
                        Layout.bottomMargin: 18
                        Layout.topMargin: 6
                        Glyph { height: 30 }
                        Wordmark { height: 20 }
                    }
                    SectionLabel { text: "Gallery"; Layout.fillWidth: true; Layout.bottomMargin: 4 }
                    Repeater {
                        model: window.pages
                        VtRow {
                            required property var modelData
                            title: modelData.title
                            selected: window.page === modelData.name
                            leading: Component {
                                VtIcon { icon: modelData.icon; size: 18; color: Theme.textMuted }
                            }
                            onClicked: window.page = modelData.name
                            Layout.fillWidth: true
                        }
                    }
                    Item { Layout.fillHeight: true }
                    VtText {
                        textStyle: "micro"
                        text: "Size class " + LayoutX.sizeClass(window.width) + " · margin " + LayoutX.pagePadding(window.width)
                    }
                }
            }

            Loader {
                Layout.fillWidth: true
                Layout.fillHeight: true
                source: Qt.resolvedUrl(window.page.charAt(0).toUpperCase() + window.page.slice(1) + "Page.qml")
            }
        }
    }
}
