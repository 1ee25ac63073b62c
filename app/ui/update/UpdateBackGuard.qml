import QtQuick
import Vantrel.Update

// Wraps a page: while the update dialog is shown, going back is refused and closes the optional
// panel instead (the required panel stays). Back keys that reach the guard are handled here;
// a page's own back button asks `requestBack()` first.
Item {
    id: root
    readonly property UpdateHostState scope: UpdateScope.of
    readonly property bool blocking: scope !== null && scope.open

    /// True when the page may go back; otherwise closes the optional panel and returns false.
    function requestBack() {
        if (!blocking)
            return true
        scope.close()
        return false
    }

    Keys.onEscapePressed: (event) => { event.accepted = !root.requestBack() }
    Keys.onBackPressed: (event) => { event.accepted = !root.requestBack() }
}
