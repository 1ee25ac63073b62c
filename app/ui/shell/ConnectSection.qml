import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.App
import Vantrel.Components
import Vantrel.Screens

// The wide shell's connect section: the dashboard over the atmosphere and, on wide panes,
// the location picker docked at the right.
Item {
    id: root
    required property var navigator
    signal openSettings()

    readonly property var view: AppScope.view
    readonly property var membership: view ? view.activeMembership : ({})
    readonly property bool docked: width >= 700
    readonly property real dockWidth: Math.max(320, Math.min(460, width * 0.42))

    Atmosphere {
        id: backdrop
        anchors.fill: parent
        active: root.view !== null && root.view.shownStatus === "connected"
    }

    Item {
        id: main
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.right: root.docked ? dock.left : parent.right

        Item {
            id: topBar
            anchors.left: parent.left
            anchors.right: parent.right
            height: 64

            Loader {
                anchors.left: parent.left
                anchors.leftMargin: 28
                anchors.right: kind.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: root.membership.team ? teamTitle : plainTitle
            }
            Component {
                id: plainTitle
                VtText {
                    text: I18n.tr("Connect")
                    textStyle: "title"
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
            }
            Component {
                id: teamTitle
                MembershipTitle {
                    membership: root.membership
                    font.family: Theme.sansFamily
                    font.pixelSize: 22
                    font.weight: 600
                    maxLines: 1
                }
            }
            VtPill {
                id: kind
                anchors.right: parent.right
                anchors.rightMargin: 28
                anchors.verticalCenter: parent.verticalCenter
                text: root.membership.type === "isp" ? "ISP" : I18n.tr("Residential")
                tone: root.membership.type === "isp" ? "neutral" : "info"
            }
        }

        Flickable {
            id: scroller
            anchors.top: topBar.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            contentWidth: width
            contentHeight: Math.max(height, dashboard.implicitHeight + 48)
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            Dashboard {
                id: dashboard
                width: Math.min(440, scroller.width - 2 * LayoutX.pagePadding(scroller.width))
                anchors.horizontalCenter: parent.horizontalCenter
                y: 12
                heroSize: ScreenLogic.wideHeroSize(root.height)
                atmosphere: backdrop
                locationDocked: root.docked
                onOpenLocation: if (!root.docked) root.navigator.push(locationPage)
                onOpenSettings: root.openSettings()
            }
        }
    }

    Rectangle {
        id: dock
        visible: root.docked
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: root.docked ? root.dockWidth : 0
        color: Theme.navBackground
        Rectangle {
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: 1
            color: Theme.hairline
        }
        Loader {
            anchors.fill: parent
            anchors.leftMargin: 1
            active: root.docked
            sourceComponent: LocationScreen {
                embedded: true
                onApplied: title => notice.show(title)
            }
        }
    }

    // A short notice when the docked picker applied a location.
    Rectangle {
        id: notice
        property string title: ""
        function show(text) {
            title = text
            noticeAnimation.restart()
        }
        anchors.horizontalCenter: main.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: noticeRow.implicitWidth + 32
        height: 40
        radius: 20
        color: Theme.raisedSurface
        border.width: 1
        border.color: Theme.hairline
        opacity: 0
        visible: opacity > 0
        Accessible.role: Accessible.StaticText
        Accessible.name: title
        Row {
            id: noticeRow
            anchors.centerIn: parent
            spacing: 8
            VtIcon {
                icon: "check"
                size: 16
                color: Theme.success
                anchors.verticalCenter: parent.verticalCenter
            }
            VtText {
                text: notice.title
                textStyle: "small"
                color: Theme.textPrimary
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        SequentialAnimation {
            id: noticeAnimation
            NumberAnimation { target: notice; property: "opacity"; to: 1; duration: 180 }
            PauseAnimation { duration: 1600 }
            NumberAnimation { target: notice; property: "opacity"; to: 0; duration: 220 }
        }
    }

    Component {
        id: locationPage
        LocationScreen {
            showBack: true
            onBack: root.navigator.pop()
            onApplied: root.navigator.pop()
        }
    }
}
