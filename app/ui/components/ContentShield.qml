import QtQuick

// Holds content that a modal surface covers. While `shielded` the content is hidden, which
// takes it out of focus and out of the accessibility tree (`Accessible.ignored` would only
// lift its children a level up), and a live picture of it stands in its place: a layer still
// renders a hidden item, so the picture follows the content's changes and the window's size.
// Nothing else about the content changes: pages, drafts, typed text and running work stay as
// they are. Content and picture swap within one frame, so nothing flashes.
FocusScope {
    id: root
    property bool shielded: false
    default property alias content: body.data

    enabled: !shielded

    ShaderEffectSource {
        id: picture
        objectName: "shieldPicture"
        anchors.fill: parent
        visible: root.shielded
        // Only while shielded: otherwise the content would be drawn twice.
        sourceItem: root.shielded ? body : null
        live: true
        hideSource: false
    }

    FocusScope {
        id: body
        objectName: "shieldedContent"
        anchors.fill: parent
        focus: true
        visible: !root.shielded
    }
}
