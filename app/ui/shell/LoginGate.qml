import QtQuick
import Vantrel.Screens
import Vantrel.Update

// The login gate's view, a file of its own so that it is compiled only when it may be shown.
LoginScreen {
    updatesAvailable: UpdateScope.of !== null
    onShowUpdates: if (UpdateScope.of) UpdateScope.of.show()
}
