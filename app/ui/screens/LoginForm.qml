import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Links
import Vantrel.Screens

// The sign-in form of both login layouts. Standalone (compact layout) it draws the wordmark
// and fills its height, with the footer at the bottom. The form owns the key text, the focus
// and the shake; the check, the service call and the hand-over live in `check`.
Item {
    id: root
    objectName: "loginForm"
    property bool standalone: false
    property bool updatesAvailable: false
    // The login screen passes its own, so that a check survives a change of layout.
    property LoginCheck check: LoginCheck {}
    // The key typed before the layout changed.
    property string initialKey: ""
    readonly property alias keyText: input.key
    property bool revealed: false
    signal showUpdates()

    readonly property bool busy: check.busy
    readonly property string phase: check.phase
    readonly property bool hasError: check.error !== ""
    readonly property real windowWidth: Window.width > 0 ? Window.width : width
    property real shakeProgress: 1
    // Three swings that die out.
    readonly property real shakeOffset: Math.sin(6 * Math.PI * shakeProgress) * 9 * (1 - shakeProgress)

    implicitWidth: 400
    implicitHeight: column.implicitHeight

    function paste() {
        const text = check.clipboardText()
        if (text === "") {
            input.forceActiveFocus()
            return
        }
        input.setKey(text)
        check.submit(text)
    }

    // Moves keyboard focus off the field (the form itself takes it and handles no keys).
    function dropFocus() {
        if (input.activeFocus)
            root.forceActiveFocus()
    }

    Component.onCompleted: if (initialKey !== "") input.setKey(initialKey)

    Connections {
        target: root.check
        function onFailed() { shake.restart() }
        function onStarted() { root.dropFocus() }
    }

    NumberAnimation {
        id: shake
        target: root
        property: "shakeProgress"
        from: 0
        to: 1
        duration: 420
    }

    // Tapping anywhere in the form but on a control takes the focus away from the field.
    MouseArea {
        anchors.fill: parent
        onPressed: (mouse) => { root.dropFocus(); mouse.accepted = false }
    }

    ColumnLayout {
        id: column
        width: parent.width
        height: root.standalone ? Math.max(implicitHeight, root.height) : implicitHeight
        spacing: 0

        FadeSlideIn {
            visible: root.standalone
            offset: 0
            Wordmark { height: 24 }
        }

        // Standalone, the two spacers centre the form between the wordmark and the footer.
        Item {
            visible: root.standalone
            Layout.fillHeight: true
            Layout.minimumHeight: 28
        }

        // Header
        FadeSlideIn {
            delay: 60
            Layout.fillWidth: true

            ColumnLayout {
                width: parent.width
                spacing: 0

                VtEyebrow { text: I18n.tr("Proxy & VPN") }
                VtText {
                    text: I18n.tr("Connect your Vantrel account")
                    textStyle: LayoutX.isNarrow(root.windowWidth) ? "title" : "display"
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                    Layout.topMargin: 14
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                VtText {
                    text: I18n.tr("Paste your API key to load your Residential and ISP plans.")
                    textStyle: "bodyMuted"
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                }
            }
        }

        // The key field
        FadeSlideIn {
            delay: 120
            Layout.fillWidth: true
            Layout.topMargin: 26

            Item {
                id: field
                readonly property bool focused: input.activeFocus
                width: parent.width
                implicitHeight: 52
                height: implicitHeight
                transform: Translate { x: root.shakeOffset }

                Rectangle {
                    // Soft accent glow while focused.
                    anchors.fill: parent
                    anchors.margins: -3
                    radius: frame.radius + 3
                    color: "transparent"
                    border.width: 3
                    border.color: Theme.accent
                    opacity: field.focused && !root.hasError ? 0.22 : 0
                    Behavior on opacity { NumberAnimation { duration: 150 } }
                }
                Rectangle {
                    id: frame
                    anchors.fill: parent
                    radius: 13
                    color: Theme.inputFill
                    border.width: 1
                    border.color: root.hasError ? Theme.danger
                                                : field.focused ? Theme.accent : Theme.toneBorder("neutral")
                    Behavior on border.color { ColorAnimation { duration: 150 } }
                }

                TextInput {
                    id: input
                    objectName: "keyField"
                    anchors.left: parent.left
                    anchors.leftMargin: 16
                    anchors.right: revealButton.left
                    anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    height: parent.height
                    verticalAlignment: TextInput.AlignVCenter
                    clip: true
                    enabled: !root.busy
                    font.family: Theme.monoFamily
                    font.pixelSize: 15
                    font.letterSpacing: root.revealed ? 0 : 1
                    color: enabled ? Theme.textPrimary : Theme.textMuted
                    selectionColor: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.35)
                    selectedTextColor: Theme.textPrimary
                    selectByMouse: true
                    activeFocusOnTab: true
                    echoMode: root.revealed ? TextInput.Normal : TextInput.Password
                    passwordCharacter: "•"
                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhSensitiveData
                    // The name is the hint, never the key. The password echo alone makes it a
                    // password field; setting `Accessible.passwordEdit` as well would blank the name.
                    Accessible.role: Accessible.EditableText
                    Accessible.name: I18n.tr("Enter your API key")
                    // The key as typed. `text` is shadowed: Qt 6.4 gives assistive technology a
                    // field's `text` property whatever the echo mode, so while hidden it reads
                    // one bullet per character. Writes go through setKey.
                    property string key: ""
                    readonly property string text: root.revealed ? key : "•".repeat(length)
                    function setKey(value) {
                        clear()
                        insert(0, value)
                        key = value
                    }
                    onTextEdited: {
                        key = getText(0, length)
                        root.check.edited(key)
                    }
                    onDisplayTextChanged: key = getText(0, length)
                    onAccepted: root.check.submit(key)

                    cursorDelegate: Rectangle {
                        id: caret
                        width: 2
                        color: Theme.accentLight
                        visible: input.activeFocus && blink.on
                        Timer {
                            id: blink
                            property bool on: true
                            interval: 530
                            repeat: true
                            running: input.activeFocus
                            onRunningChanged: on = true
                            onTriggered: on = !on
                        }
                        Connections {
                            target: input
                            function onCursorPositionChanged() { blink.on = true; blink.restart() }
                        }
                    }

                    VtText {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        visible: input.length === 0 && input.preeditText === ""
                        text: I18n.tr("Enter your API key")
                        textStyle: "body"
                        color: Theme.textFaint
                        elide: Text.ElideRight
                        Accessible.ignored: true
                    }
                }

                VtIconButton {
                    id: revealButton
                    anchors.right: pasteButton.left
                    anchors.verticalCenter: parent.verticalCenter
                    icon: root.revealed ? "eyeOff" : "eye"
                    tooltip: root.revealed ? I18n.tr("Hide key") : I18n.tr("Show key")
                    enabled: !root.busy
                    onClicked: root.revealed = !root.revealed
                }
                VtIconButton {
                    id: pasteButton
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    icon: "clipboard"
                    tooltip: I18n.tr("Paste from clipboard")
                    enabled: !root.busy
                    onClicked: root.paste()
                }
            }
        }

        // Error message and the help link
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 10
            spacing: 12

            Item {
                id: errorBox
                readonly property string current: root.hasError ? I18n.trNative(root.check.error) : ""
                // The last message stays while the row collapses.
                property string message: ""
                onCurrentChanged: if (current !== "") message = current
                Component.onCompleted: message = current

                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                Layout.preferredHeight: root.hasError ? errorText.implicitHeight : 0
                Behavior on Layout.preferredHeight { NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }
                implicitWidth: 0
                clip: true

                VtText {
                    id: errorText
                    width: parent.width
                    text: errorBox.message
                    textStyle: "small"
                    color: Theme.toneForeground("danger")
                    wrapMode: Text.WordWrap
                    opacity: root.hasError ? 1 : 0
                    visible: parent.height > 0
                    Behavior on opacity { NumberAnimation { duration: 220 } }
                    Accessible.ignored: !root.hasError
                }
            }

            VtLinkButton {
                text: I18n.tr("Where do I find it?")
                fontSize: 12.5
                Layout.alignment: Qt.AlignTop | Qt.AlignRight
                onClicked: Links.openExternal(this, Links.page("/user/profile"))
            }
        }

        // The main button
        VtButton {
            id: mainButton
            Layout.fillWidth: true
            Layout.topMargin: 18
            large: true
            fullWidth: true
            variant: root.phase === "verified" ? "success" : "primary"
            enabled: !root.busy
            text: root.phase === "verifying" ? I18n.tr("Verifying key")
                : root.phase === "verified" ? I18n.tr("Verified") : I18n.tr("Continue")
            onClicked: root.check.submit(input.key)
            labelComponent: Component {
                VtSwitcher {
                    key: root.phase
                    axis: "vertical"
                    duration: 220
                    sourceComponent: root.phase === "verifying" ? verifyingLabel
                                   : root.phase === "verified" ? verifiedLabel : idleLabel
                }
            }
        }

        // Purchase area
        ColumnLayout {
            visible: Links.showPurchaseLinks
            Layout.fillWidth: true
            Layout.topMargin: 24
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.hairline }
                VtText {
                    text: I18n.tr("New to Vantrel?").toUpperCase()
                    textStyle: "label"
                }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.hairline }
            }
            VtButton {
                Layout.fillWidth: true
                Layout.topMargin: 14
                fullWidth: true
                variant: "ghost"
                text: I18n.tr("Create a free account")
                trailingIcon: "external"
                onClicked: Links.openExternal(this, Links.page("/login"))
            }
            VtText {
                Layout.fillWidth: true
                Layout.topMargin: 10
                text: I18n.tr("Sign up, then copy your key from Profile → API Key.")
                textStyle: "small"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }
        }

        Pressable {
            id: updatesButton
            visible: root.updatesAvailable
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 14
            text: I18n.tr("About / App updates")
            hoverColor: Theme.hover
            radius: 8
            implicitWidth: updatesLabel.implicitWidth + 20
            implicitHeight: 30
            onClicked: root.showUpdates()

            VtText {
                id: updatesLabel
                anchors.centerIn: parent
                text: updatesButton.text
                textStyle: "small"
                color: Theme.textSecondary
                Accessible.ignored: true
            }
        }

        Item {
            visible: root.standalone
            Layout.fillHeight: true
            Layout.minimumHeight: 28
        }

        // Footer
        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: root.standalone ? 0 : 24
            spacing: 6

            Item {
                Layout.fillWidth: true
                implicitHeight: lockRow.implicitHeight

                Row {
                    id: lockRow
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 6
                    VtIcon {
                        id: lockIcon
                        icon: "lock"
                        size: 13
                        color: Theme.textFaint
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    VtText {
                        text: I18n.tr("Your key is stored only on this device.")
                        textStyle: "micro"
                        width: Math.min(implicitWidth, lockRow.parent.width - lockIcon.width - lockRow.spacing)
                        wrapMode: Text.WordWrap
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
            VtLinkButton {
                Layout.alignment: Qt.AlignHCenter
                text: I18n.tr("Privacy policy")
                fontSize: 12
                onClicked: Links.openExternal(this, Links.page("/privacy-policy"))
            }
        }
    }

    // The main button's label views, sized like its own label.
    component ButtonText: VtText {
        readonly property var metrics: Theme.buttonMetrics(true, false)
        color: Theme.buttonLabel(mainButton.variant)
        size: metrics.fontSize
        weight: 600
        letterSpacing: -0.2
        Accessible.ignored: true
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
    }

    Component {
        id: idleLabel
        Row {
            spacing: 8
            ButtonText { text: I18n.tr("Continue") }
            VtIcon {
                icon: "arrowRight"
                size: 17
                color: Theme.buttonLabel(mainButton.variant)
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
    Component {
        id: verifyingLabel
        Row {
            spacing: 10
            ButtonText { text: I18n.tr("Verifying key") }
            VtSpinner {
                size: 16
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
    Component {
        id: verifiedLabel
        Row {
            spacing: 8
            PopIn {
                anchors.verticalCenter: parent.verticalCenter
                VtIcon {
                    icon: "check"
                    size: 18
                    strokeWidth: 2.4
                    color: Theme.buttonLabel("success")
                }
            }
            ButtonText { text: I18n.tr("Verified") }
        }
    }
}
