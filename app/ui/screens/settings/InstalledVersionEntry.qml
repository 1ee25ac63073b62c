import QtQuick
import Vantrel.Update

// The settings page's updates block: the app updates entry, only below an update host.
Item {
    id: root
    readonly property bool hasHost: UpdateScope.of !== null

    visible: hasHost
    implicitHeight: hasHost ? entry.implicitHeight : 0

    AppUpdatesEntry {
        id: entry
        objectName: "appUpdatesEntry"
        width: root.width
        visible: root.hasHost
    }
}
