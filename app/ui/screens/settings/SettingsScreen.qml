import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.App
import Vantrel.Links
import Vantrel.Components
import Vantrel.Screens

// The settings page: session, connection, routing facts, bypass list, language, account and
// the installed version, as sections that enter one after another. It keeps no copy of the
// settings: every control shows the controller's value and a change is stored at once.
// In the wide shell (`inShell`) it has a large title; pushed, a back button that emits `back`.
PageScaffold {
    id: root
    property bool inShell: false
    signal back()

    readonly property var view: AppScope.view
    // The controller's settings map (bound, never copied).
    property var settings: view ? view.settings : ({})
    readonly property string sessionMode: settings.sessionMode === "rotating" ? "rotating" : "sticky"
    readonly property bool sticky: sessionMode === "sticky"
    readonly property int ttl: settings.ttlSeconds !== undefined ? settings.ttlSeconds : 600
    readonly property var bypassList: settings.bypassList || []
    readonly property string language: settings.language || ""
    readonly property alias languageSheet: languageSheet
    readonly property alias signOutDialog: signOutDialog

    header: inShell ? shellBar : pageBar

    Component {
        id: shellBar
        VtTopBar {
            large: true
            padding: 16
            title: I18n.tr("Settings")
        }
    }
    Component {
        id: pageBar
        VtTopBar {
            title: I18n.tr("Settings")
            showBack: true
            onBackClicked: root.back()
        }
    }

    SettingsActions { id: actions }

    component Divider: Rectangle {
        implicitHeight: 1
        height: 1
        color: Theme.hairline
    }

    component Section: FadeSlideIn {
        property int index: 0
        delay: Motion.stagger(index, 60)
        width: parent ? parent.width : 0
    }

    Flickable {
        id: scroller
        objectName: "scroller"
        readonly property real padding: LayoutX.pagePadding(width)
        anchors.fill: parent
        contentWidth: width
        contentHeight: sections.implicitHeight + (root.inShell ? 8 : 16) + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: sections
            width: Math.min(640, scroller.width - 2 * scroller.padding)
            x: Math.round((scroller.width - width) / 2)
            y: root.inShell ? 8 : 16
            spacing: 24

            // 0: the IP session
            Section {
                index: 0
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    SectionLabel { text: I18n.tr("IP session"); Layout.fillWidth: true }
                    VtCard {
                        padding: 16
                        Layout.fillWidth: true
                        Column {
                            width: parent.width
                            spacing: 14

                            VtSegmented {
                                objectName: "sessionMode"
                                width: parent.width
                                segments: [
                                    { value: "sticky", label: I18n.tr("Sticky"), icon: "clock" },
                                    { value: "rotating", label: I18n.tr("Rotating"), icon: "shuffle" },
                                ]
                                value: root.sessionMode
                                onActivated: (value) => actions.setSessionMode(value)
                            }
                            VtSwitcher {
                                width: parent.width
                                key: root.sessionMode
                                axis: "vertical"
                                duration: 250
                                fillWidth: true
                                sourceComponent: VtText {
                                    textStyle: "small"
                                    wrapMode: Text.Wrap
                                    // Assigned once: the leaving description keeps its text.
                                    Component.onCompleted: text = root.sticky
                                        ? I18n.tr("Keep the same exit IP for a while. Best for logins, carts and anything with a session.")
                                        : I18n.tr("A fresh exit IP on every request. Best for scraping and price checks.")
                                }
                            }
                            Item {
                                id: ttlBox
                                objectName: "ttlBox"
                                // The editor sits below a hairline.
                                readonly property real editorTop: 16
                                width: parent.width
                                height: root.sticky ? editorTop + ttlEditor.implicitHeight : 0
                                visible: height > 0
                                clip: true
                                Behavior on height {
                                    NumberAnimation { duration: 380; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.emphasisCurve }
                                }

                                Rectangle {
                                    width: parent.width
                                    height: 1
                                    color: Theme.hairline
                                }
                                TtlEditor {
                                    id: ttlEditor
                                    objectName: "ttlEditor"
                                    y: ttlBox.editorTop
                                    width: parent.width
                                    value: root.ttl
                                    onEdited: (seconds) => actions.setTtl(seconds)
                                }
                            }
                        }
                    }
                }
            }

            // 1: the connection
            Section {
                index: 1
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    SectionLabel { text: I18n.tr("Connection"); Layout.fillWidth: true }
                    VtCard {
                        padding: 16
                        Layout.fillWidth: true
                        Column {
                            width: parent.width
                            SwitchRow {
                                objectName: "strict"
                                width: parent.width
                                verticalPadding: 0
                                height: implicitHeight + 12
                                title: I18n.tr("Strict location")
                                description: I18n.tr("Fail instead of falling back to a wider area when the exact city or ISP has no free IP.")
                                checked: root.settings.strict === true
                                onToggled: (value) => actions.setStrict(value)
                            }
                            Divider { width: parent.width }
                            SwitchRow {
                                objectName: "autoConnect"
                                width: parent.width
                                verticalPadding: 0
                                height: implicitHeight + 12
                                title: I18n.tr("Connect on launch")
                                description: I18n.tr("Reconnect to your last location when Vantrel starts.")
                                checked: root.settings.autoConnect === true
                                onToggled: (value) => actions.setAutoConnect(value)
                            }
                        }
                    }
                }
            }

            // 2: what the proxy covers
            Section {
                index: 2
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    SectionLabel { text: I18n.tr("How traffic is routed"); Layout.fillWidth: true }
                    VtCard {
                        padding: 16
                        Layout.fillWidth: true
                        ColumnLayout {
                            width: parent.width
                            spacing: 14
                            InfoRow {
                                icon: "dns"
                                title: I18n.tr("DNS through Vantrel")
                                text: I18n.tr("Apps that follow the system proxy (browsers and most apps) look sites up at your exit location, not on your local network.")
                                Layout.fillWidth: true
                            }
                            Divider { Layout.fillWidth: true }
                            InfoRow {
                                icon: "shieldCheck"
                                title: I18n.tr("What connects directly")
                                text: I18n.tr("UDP traffic (WebRTC calls, games) and apps that ignore the system proxy don’t go through Vantrel. Turn off WebRTC in your browser if it must never show your real IP.")
                                Layout.fillWidth: true
                            }
                        }
                    }
                }
            }

            // 3: the bypass list
            Section {
                index: 3
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    SectionLabel { text: I18n.tr("Bypass proxy for"); Layout.fillWidth: true }
                    VtCard {
                        padding: 16
                        Layout.fillWidth: true
                        BypassList {
                            id: bypass
                            objectName: "bypassList"
                            width: parent.width
                            rules: root.bypassList
                            onEdited: (rules) => actions.setBypassList(rules)
                        }
                    }
                }
            }

            // 4: the language
            Section {
                index: 4
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    SectionLabel { text: I18n.tr("Language"); Layout.fillWidth: true }
                    VtCard {
                        padding: 8
                        Layout.fillWidth: true
                        ValueRow {
                            objectName: "languageRow"
                            width: parent.width
                            label: I18n.tr("App language")
                            value: SettingsLogic.languageValue(root.language, I18n.code)
                            onClicked: languageSheet.open()
                        }
                    }
                }
            }

            // 5: the account
            Section {
                index: 5
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    SectionLabel { text: I18n.tr("Account"); Layout.fillWidth: true }
                    VtCard {
                        padding: 8
                        Layout.fillWidth: true
                        Column {
                            width: parent.width

                            RowLayout {
                                width: parent.width
                                spacing: 12
                                IconTile {
                                    icon: "key"
                                    tone: "info"
                                    size: 40
                                    Layout.margins: 8
                                    Layout.rightMargin: 0
                                }
                                ColumnLayout {
                                    spacing: 2
                                    Layout.fillWidth: true
                                    Layout.rightMargin: 8
                                    VtText {
                                        objectName: "accountTitle"
                                        text: actions.accountTitle
                                        textStyle: "bodyStrong"
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        Layout.fillWidth: true
                                    }
                                    VtText {
                                        objectName: "maskedKey"
                                        visible: text !== ""
                                        text: actions.maskedKey
                                        mono: true
                                        textStyle: "small"
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        Layout.fillWidth: true
                                    }
                                }
                            }
                            Divider { visible: Links.showPurchaseLinks; width: parent.width }
                            LinkRow {
                                visible: Links.showPurchaseLinks
                                width: parent.width
                                text: I18n.tr("Open Vantrel dashboard")
                                onClicked: Links.openExternal(this, Links.page("/panel"))
                            }
                            Divider { width: parent.width }
                            LinkRow {
                                width: parent.width
                                text: I18n.tr("Help & support")
                                onClicked: Links.openExternal(this, Links.page("/contact"))
                            }
                            Divider { width: parent.width }
                            LinkRow {
                                width: parent.width
                                text: I18n.tr("Privacy policy")
                                onClicked: Links.openExternal(this, Links.page("/privacy-policy"))
                            }
                        }
                    }
                    VtButton {
                        objectName: "signOut"
                        variant: "danger"
                        leadingIcon: "logout"
                        text: I18n.tr("Sign out")
                        fullWidth: true
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        onClicked: signOutDialog.open()
                    }
                }
            }

            // 6: updates
            Section {
                index: 6
                InstalledVersionEntry { width: parent.width }
            }
        }
    }

    LanguageSheet {
        id: languageSheet
        language: root.language
        onChosen: (code) => actions.setLanguage(code)
    }

    SignOutDialog {
        id: signOutDialog
        onConfirmed: if (root.view) root.view.signOut()
    }
}
