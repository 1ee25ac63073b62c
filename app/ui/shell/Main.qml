import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Update

// The one window: the update host around a navigator whose first page is the gate-choosing
// root. The navigator is keyed on the language, so a change of language builds every text again.
Window {
    id: window

    title: "Vantrel"
    width: 1100
    height: 780
    minimumWidth: 360
    minimumHeight: 560
    color: Theme.pageBackground

    // Outside the language's rebuild, so that a change of language keeps the update state.
    UpdateHost {
        id: updateHost
        anchors.fill: parent

        Repeater {
            model: [I18n.code]

            delegate: StackView {
                id: navigator
                width: window.width
                height: window.height
                focus: true
                Component.onCompleted: updateHost.navigator = navigator

                /// Closes every pushed page (the sheets belong to the views they cover).
                function popToRoot() {
                    if (depth > 1)
                        pop(null)
                }

                Keys.onEscapePressed: event => {
                    if (depth > 1) {
                        pop()
                        event.accepted = true
                    }
                }
                Keys.onBackPressed: event => {
                    if (depth > 1) {
                        pop()
                        event.accepted = true
                    }
                }

                // The ambient clock runs only while the application is active: every breathing,
                // drifting and ringing view below stops asking for frames when it is not.
                initialItem: UpdateBackGuard {
                    AmbientMotionScope {
                        anchors.fill: parent
                        AppRoot {
                            anchors.fill: parent
                            navigator: navigator
                        }
                    }
                }
            }
        }
    }
}
