import QtQuick
import QtQuick.Layouts
import Vantrel.Theme
import Vantrel.I18n
import Vantrel.Components
import Vantrel.Links
import Vantrel.App
import Vantrel.Screens

// The plans grouped by workspace: usable plans, inactive ones, then the expired ones folded
// away. Groups and cards are keyed ("workspace-" + id, "plan-" + id): a new list from the
// controller moves, adds or drops only what changed, so folds and entrance animations stay.
ColumnLayout {
    id: root
    // Marks the active plan (in the shell; the plan chooser has none to mark).
    property bool highlightActive: false
    signal planChosen()

    readonly property var view: AppScope.view
    // From the controller; tests hand in their own.
    property var memberships: view ? view.memberships : []
    property var workspaces: view ? view.workspaces : []
    property bool grouped: view ? view.hasWorkspaceGroups : false
    property string activeId: view ? view.activeMembershipId : ""

    readonly property var groups: ScreenLogic.planGroups(memberships, workspaces, grouped)
    readonly property var _groupsByKey: {
        const byKey = {}
        for (const g of groups)
            byKey["workspace-" + g.id] = g
        return byKey
    }
    // The plan whose selection is awaited; a later tap replaces it.
    property string _pendingId: ""

    function _select(membership) {
        if (!view)
            return
        _pendingId = membership.id
        view.selectMembership(membership.id)
    }

    spacing: 28

    // The view reports a selection only once that plan is the active one.
    Connections {
        target: root.view
        function onMembershipSelected(id) {
            if (id !== root._pendingId)
                return
            root._pendingId = ""
            root.planChosen()
        }
    }

    // A list model that follows `keys` by moving, inserting and removing rows, so that
    // delegates of keys that stay are kept.
    component KeyedModel: ListModel {
        id: keyed
        function sync(keys) {
            for (let i = 0; i < keys.length; ++i) {
                let found = -1
                for (let j = i; j < count; ++j) {
                    if (get(j).key === keys[i]) {
                        found = j
                        break
                    }
                }
                if (found === i)
                    continue
                if (found > i)
                    move(found, i, 1)
                else
                    insert(i, { key: keys[i] })
            }
            if (count > keys.length)
                remove(keys.length, count - keys.length)
        }
    }

    KeyedModel { id: groupModel }
    onGroupsChanged: groupModel.sync(groups.map(g => "workspace-" + g.id))
    Component.onCompleted: groupModel.sync(groups.map(g => "workspace-" + g.id))

    Repeater {
        model: groupModel
        delegate: ColumnLayout {
            id: groupView
            readonly property var group: root._groupsByKey[model.key] || ({ id: "", name: "", grouped: false, usable: [], inactive: [], expired: [] })
            readonly property int groupIndex: index

            spacing: 12
            Layout.fillWidth: true

            RowLayout {
                visible: groupView.group.grouped
                spacing: 8
                Layout.fillWidth: true
                Accessible.role: Accessible.Heading
                Accessible.name: groupView.group.name
                VtIcon {
                    icon: "layers"
                    size: 16
                    color: Theme.textMuted
                }
                VtText {
                    textStyle: "bodyStrong"
                    text: groupView.group.name
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: true
                    Accessible.ignored: true
                }
            }

            // No usable plan in this group.
            VtCard {
                visible: groupView.group.grouped && groupView.group.usable.length === 0
                padding: 16
                Layout.fillWidth: true
                VtText {
                    width: parent.width
                    textStyle: "bodyMuted"
                    wrapMode: Text.WordWrap
                    text: { I18n.code; return I18n.tr("No active Residential or ISP plans in this workspace.") }
                }
            }
            Loader {
                active: !groupView.group.grouped && groupView.group.usable.length === 0
                visible: active
                Layout.fillWidth: true
                Layout.topMargin: 12
                Layout.bottomMargin: 8
                sourceComponent: EmptyState {
                    icon: "layers"
                    title: { I18n.code; return I18n.tr("No active memberships") }
                    message: { I18n.code; return I18n.tr("Get a Residential or ISP plan on Vantrel and it will show up here instantly.") }
                    button: Links.showPurchaseLinks ? viewPlansButton : null
                }
            }

            SectionLabel {
                visible: groupView.group.usable.length > 0
                text: { I18n.code; return I18n.tr("Active") }
                trailing: Component { CountText { count: groupView.group.usable.length } }
                Layout.fillWidth: true
                Layout.topMargin: groupView.group.grouped ? 0 : 2
            }
            CardList {
                memberships: groupView.group.usable
                highlightActive: root.highlightActive
                activeId: root.activeId
                Layout.fillWidth: true
                onSelectRequested: membership => root._select(membership)
                onDashboardRequested: (membership, card) => Links.openExternal(card, membership.dashboardUrl)
            }

            SectionLabel {
                visible: groupView.group.inactive.length > 0
                text: { I18n.code; return I18n.tr("Inactive") }
                Layout.fillWidth: true
                Layout.topMargin: 10
            }
            CardList {
                memberships: groupView.group.inactive
                highlightActive: root.highlightActive
                activeId: root.activeId
                Layout.fillWidth: true
                onSelectRequested: membership => root._select(membership)
                onDashboardRequested: (membership, card) => Links.openExternal(card, membership.dashboardUrl)
            }

            ExpiredPlans {
                // Keyed "expired-" + group id through its group's delegate.
                objectName: "expired-" + groupView.group.id
                visible: groupView.group.expired.length > 0
                count: groupView.group.expired.length
                Layout.fillWidth: true
                Layout.topMargin: 10
                CardList {
                    memberships: groupView.group.expired
                    highlightActive: root.highlightActive
                    activeId: root.activeId
                    Layout.fillWidth: true
                    onSelectRequested: membership => root._select(membership)
                    onDashboardRequested: (membership, card) => Links.openExternal(card, membership.dashboardUrl)
                }
            }
        }
    }

    Component {
        id: viewPlansButton
        VtButton {
            variant: "primary"
            compact: true
            text: { I18n.code; return I18n.tr("View plans") }
            onClicked: Links.openExternal(this, Links.page("/order/residential-proxies"))
        }
    }

    // Cards of one list, keyed by plan. (An inline component does not see this file's ids,
    // so it gets what it needs as properties.)
    component CardList: ColumnLayout {
        id: list
        property var memberships: []
        property bool highlightActive: false
        property string activeId: ""
        signal selectRequested(var membership)
        signal dashboardRequested(var membership, Item card)

        readonly property var _byKey: {
            const byKey = {}
            for (const m of memberships)
                byKey["plan-" + m.id] = m
            return byKey
        }
        visible: memberships.length > 0
        spacing: 12
        onMembershipsChanged: cardModel.sync(memberships.map(m => "plan-" + m.id))
        Component.onCompleted: cardModel.sync(memberships.map(m => "plan-" + m.id))

        KeyedModel { id: cardModel }
        Repeater {
            model: cardModel
            delegate: MembershipCard {
                id: card
                required property string key
                membership: list._byKey[key] || null
                selected: list.highlightActive && !!membership && membership.id === list.activeId
                dashboardLinkShown: Links.showPurchaseLinks
                objectName: key
                Layout.fillWidth: true
                onSelectClicked: if (membership) list.selectRequested(membership)
                onOpenDashboardClicked: if (membership) list.dashboardRequested(membership, card)
            }
        }
    }
}
