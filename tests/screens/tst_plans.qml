import QtQuick
import QtTest
import Vantrel.Screens

// The plan views' own behaviour: keyed groups and cards across new lists from the
// controller, the expired fold, dimmed cards, and titles fitted to their width.
Item {
    id: top
    width: 520
    height: 900

    // A membership as the controller view maps it (only what the views read).
    function plan(id, status, extra) {
        const m = Object.assign({
            id: id, name: "Residential", status: status, usable: status === "active" || status === "expiring",
            type: "residential", productLabel: "Residential", poolLabel: "Full Geo", hasTraffic: true,
            trafficLeft: "1 GB", trafficTotal: "5 GB", trafficFraction: 0.2, expiresAtMs: 0,
            renewalText: "Renews in 3 days", renewalTone: "muted", dashboardUrl: "",
            renewalLink: status === "active" || status === "expiring" ? "" : "Renew",
            hasWorkspace: false, workspaceId: "", workspaceName: "", team: false
        }, extra || {})
        m.displayName = m.team ? m.name + " (" + m.workspaceName + ")" : m.name
        return m
    }
    function inTeam(workspaceId, name) {
        return { hasWorkspace: true, workspaceId: workspaceId, workspaceName: name, team: true }
    }
    readonly property var teams: [
        { id: "w1", name: "Acme", personal: false },
        { id: "w2", name: "Northwind", personal: false }
    ]

    Component {
        id: groupsComponent
        PlanGroups { width: 480 }
    }
    Component {
        id: cardComponent
        MembershipCard { width: 480 }
    }
    Component {
        id: titleComponent
        MembershipTitle {}
    }

    TestCase {
        name: "Plans"
        when: windowShown

        function cards(root) {
            const found = []
            const walk = item => {
                for (let i = 0; i < item.children.length; ++i) {
                    const child = item.children[i]
                    if (String(child.objectName).startsWith("plan-"))
                        found.push(child)
                    walk(child)
                }
            }
            walk(root)
            return found
        }

        function test_new_lists_keep_folds_and_cards() {
            const expired = plan("old", "expired", Object.assign(inTeam("w1", "Acme"), { expiresAtMs: 1 }))
            const groups = createTemporaryObject(groupsComponent, top, {
                grouped: true, workspaces: top.teams,
                memberships: [plan("a", "active", inTeam("w1", "Acme")), expired, plan("b", "active", inTeam("w2", "Northwind"))]
            })
            const fold = findChild(groups, "expired-w1")
            verify(fold)
            verify(!fold.expanded)
            const cardB = findChild(groups, "plan-b")
            mouseClick(fold.children[0])
            verify(fold.expanded)

            // Traffic changed, order changed, a plan added: same fold, same card objects.
            groups.memberships = [plan("b", "active", Object.assign(inTeam("w2", "Northwind"), { trafficLeft: "0.5 GB" })),
                                  plan("c", "active", inTeam("w1", "Acme")), expired, plan("a", "active", inTeam("w1", "Acme"))]
            compare(findChild(groups, "expired-w1"), fold)
            verify(fold.expanded)
            compare(findChild(groups, "plan-b"), cardB)
            compare(cardB.membership.trafficLeft, "0.5 GB")

            // A plan gone is a card gone.
            groups.memberships = [expired]
            verify(!findChild(groups, "plan-b"))
            compare(findChild(groups, "expired-w1"), fold)
        }

        function test_cards_follow_the_service_order_within_a_group() {
            const groups = createTemporaryObject(groupsComponent, top, {
                grouped: false, workspaces: [],
                memberships: [plan("a", "active"), plan("b", "active"), plan("c", "active")]
            })
            const order = () => cards(groups).filter(c => c.visible).sort((l, r) => l.mapToItem(groups, 0, 0).y - r.mapToItem(groups, 0, 0).y)
                                            .map(c => c.objectName)
            tryVerify(() => order().join() === "plan-a,plan-b,plan-c")
            groups.memberships = [plan("c", "active"), plan("a", "active"), plan("b", "active")]
            tryVerify(() => order().join() === "plan-c,plan-a,plan-b")
        }

        function test_expired_header_toggles_by_keys_and_pointer() {
            const groups = createTemporaryObject(groupsComponent, top, {
                grouped: false, workspaces: [], memberships: [plan("x", "expired")]
            })
            const fold = findChild(groups, "expired-all")
            const header = fold.children[0]
            header.forceActiveFocus(Qt.TabFocusReason)
            keyClick(Qt.Key_Space)
            verify(fold.expanded)
            compare(header.Accessible.checked, true)
            keyClick(Qt.Key_Return)
            verify(!fold.expanded)
            compare(header.Accessible.checked, false)
            mouseClick(header)
            verify(fold.expanded)
            compare(header.Accessible.checked, true)
        }

        function test_only_usable_cards_select() {
            const usable = createTemporaryObject(cardComponent, top, { membership: plan("a", "active") })
            const dimmed = createTemporaryObject(cardComponent, top, { membership: plan("s", "suspended"), y: 300 })
            const selects = signalSpy.createObject(top, { target: dimmed, signalName: "selectClicked" })
            const opens = signalSpy.createObject(top, { target: dimmed, signalName: "openDashboardClicked" })
            const usableSelects = signalSpy.createObject(top, { target: usable, signalName: "selectClicked" })
            wait(50)
            mouseClick(usable, 60, 20)
            compare(usableSelects.count, 1)
            mouseClick(dimmed, 60, 20)
            compare(selects.count, 0)

            const link = findLink(dimmed)
            verify(link, "a dimmed card offers its renewal link")
            mouseClick(link)
            compare(opens.count, 1)
        }

        function findLink(item) {
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child.text === "Renew" && child.clicked !== undefined)
                    return child
                const found = findLink(child)
                if (found)
                    return found
            }
            return null
        }

        function test_title_shortens_workspace_before_name() {
            const m = plan("t", "active", inTeam("w1", "Acme Growth Marketing"))
            const title = createTemporaryObject(titleComponent, top, { membership: m })
            const full = title.implicitWidth
            title.width = full
            compare(title._fitted.workspace, "Acme Growth Marketing")
            title.width = full * 0.8
            verify(title._fitted.workspace.endsWith("…"))
            compare(title._fitted.name, "Residential")
            title.width = 40
            compare(title._fitted.workspace, "…")
            verify(title._fitted.name.endsWith("…"))
            compare(title.Accessible.name, "Residential (Acme Growth Marketing)")
        }
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }
}
