import QtQuick
import QtQuick.Window

// Holds content that a modal surface covers. While `shielded` the content takes no input, and
// once a still picture of it stands in its place it is hidden: only hidden items leave focus
// and the accessibility tree (`Accessible.ignored` would lift their children a level up).
// Nothing else about the content changes: pages, drafts, typed text and running work stay as
// they are. Lifting the shield shows the content in the same frame as the picture goes.
//
// A still, not a live layer of the hidden content: a hidden item made visible again inside a
// hidden parent keeps drawing nothing until the parent shows, so a layer would lose pages
// that a page stack brings back. When the size changes while shielded, the content is shown
// again (it lays itself out, and a change of layout animates) and pictured anew once the size
// has held still for `settleDelay`.
FocusScope {
    id: root
    property bool shielded: false
    default property alias content: body.data
    /// The content is hidden behind its picture.
    readonly property bool covered: _covered
    /// Long enough for the longest change of layout that a resize sets off (a new gate fading
    /// in over half a second, then its entrance) to finish before the picture is taken.
    property int settleDelay: 1000

    property bool _covered: false
    // A newer picture, or the shield lifted, makes a pending grab stale.
    property int _generation: 0
    // Holds the grabbed image that the picture's source points at.
    property var _grab: null

    enabled: !shielded

    onShieldedChanged: {
        if (shielded)
            _capture()
        else
            _uncover()
    }
    onWidthChanged: _resized()
    onHeightChanged: _resized()

    function _capture() {
        const generation = ++_generation
        const dpr = Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
        const started = body.grabToImage(result => {
            if (generation !== root._generation || !root.shielded)
                return
            root._grab = result
            picture.source = result.url
            if (picture.status === Image.Ready)
                root._covered = true
        }, Qt.size(Math.ceil(width * dpr), Math.ceil(height * dpr)))
        // Not grabbable (no window yet, or empty): the content stays shown, still without input.
        if (!started)
            _generation++
    }

    function _uncover() {
        ++_generation
        settle.stop()
        _covered = false
        picture.source = ""
        _grab = null
    }

    function _resized() {
        if (!shielded)
            return
        _uncover()
        settle.restart()
    }

    Image {
        id: picture
        objectName: "shieldPicture"
        anchors.fill: parent
        visible: root._covered
        cache: false
        smooth: true
        onStatusChanged: {
            if (status === Image.Ready && root.shielded && root._grab && source == root._grab.url)
                root._covered = true
        }
    }

    FocusScope {
        id: body
        objectName: "shieldedContent"
        anchors.fill: parent
        focus: true
        visible: !root._covered
    }

    Timer {
        id: settle
        interval: root.settleDelay
        onTriggered: if (root.shielded) root._capture()
    }
}
