import QtQuick
import Vantrel.Theme
import Vantrel.Components
import Vantrel.Screens

// Sign-in with an API key: the wide layout (marketing panel and a card) from a window width
// of 840, else the compact one. The check lives here so that a change of layout neither
// drops a running check nor the key typed so far.
PageScaffold {
    id: root
    // True when an update scope exists; the form then offers "About / App updates".
    property bool updatesAvailable: false
    signal showUpdates()

    readonly property real windowWidth: Window.width > 0 ? Window.width : width
    readonly property bool wide: windowWidth >= 840
    // The key in the field, handed to the next layout's form.
    property string _draft: ""

    background: Theme.pageBackground

    LoginCheck { id: loginCheck }

    Loader {
        id: layout
        anchors.fill: parent
        sourceComponent: root.wide ? wideLayout : compactLayout
    }

    Connections {
        target: layout.item
        function onKeyTextChanged() { root._draft = layout.item.keyText }
    }

    Component {
        id: wideLayout
        WideLogin {
            check: loginCheck
            initialKey: root._draft
            updatesAvailable: root.updatesAvailable
            onShowUpdates: root.showUpdates()
        }
    }
    Component {
        id: compactLayout
        CompactLogin {
            check: loginCheck
            initialKey: root._draft
            updatesAvailable: root.updatesAvailable
            onShowUpdates: root.showUpdates()
        }
    }
}
