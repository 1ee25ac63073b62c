import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components

// A pushed page whose screen is not built yet: its title and a way back.
PageScaffold {
    id: root
    required property var navigator
    property string title: ""

    header: Component {
        VtTopBar {
            title: root.title
            showBack: true
            onBackClicked: root.navigator.pop()
        }
    }
}
