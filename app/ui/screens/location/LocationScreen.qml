import QtQuick
import Vantrel.App
import Vantrel.Screens

// Where the active membership's traffic exits: the ISP picker for an ISP plan, the residential
// picker otherwise. Nothing without an active membership. A change of membership starts a
// fresh picker. `applied` carries the title of the saved target.
Item {
    id: root
    property bool embedded: false
    property bool showBack: false
    signal back()
    signal applied(string title)

    readonly property var membership: AppScope.view ? AppScope.view.activeMembership : ({})
    readonly property string membershipId: AppScope.view ? AppScope.view.activeMembershipId : ""
    // The picker shown, named by the kind and the membership id; assigned only when that changes.
    readonly property string pickerKey: membershipId === "" ? "" : (membership.type === "isp" ? "isp:" : "residential:") + membershipId
    property var _shown: []
    onPickerKeyChanged: _shown = pickerKey === "" ? [] : [pickerKey]
    Component.onCompleted: _shown = pickerKey === "" ? [] : [pickerKey]
    readonly property Item picker: shown.count > 0 ? shown.itemAt(0).item : null

    Repeater {
        id: shown
        model: root._shown
        Loader {
            required property string modelData
            width: root.width
            height: root.height
            sourceComponent: modelData.startsWith("isp:") ? ispPicker : residentialPicker
        }
    }

    Component {
        id: residentialPicker
        ResidentialPicker {
            membership: root.membership
            embedded: root.embedded
            showBack: root.showBack
            onBack: root.back()
            onApplied: title => root.applied(title)
        }
    }
    Component {
        id: ispPicker
        IspPicker {
            membership: root.membership
            embedded: root.embedded
            showBack: root.showBack
            onBack: root.back()
            onApplied: title => root.applied(title)
        }
    }
}
