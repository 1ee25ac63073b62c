import QtQuick
import Qt5Compat.GraphicalEffects

// Masks a layer to a rounded rectangle of `radius` (VtCard's content where it can reach the
// corners). A file of its own, created only where a card is masked: the graphical effects
// module brings a shader compiler whose static tables take megabytes once loaded, and on the
// software scene graph cards clip instead of masking.
OpacityMask {
    id: mask
    property real radius
    maskSource: Rectangle {
        parent: mask
        width: mask.width
        height: mask.height
        radius: mask.radius
        visible: false
    }
}
