import QtQuick 2.15
import ZlvGui 1.0

// What the new virtual machine will mostly be used for. The page sets the profiles and the
// profile shown as chosen, and reads currentProfileType back on Next.
WizardPage {
    id: root

    property int largeButtonWidth: 64
    property int largeButtonHeight: 64
    property variant profilesModel: null
    property int currentProfileType: -1
    signal profileSelected(int profile)
    signal profileDoubleClicked(int profile)

    VmProfileList {
        id: profiles
        objectName: "vmProfileList"
        anchors { top: parent.top; topMargin: 16; horizontalCenter: parent.horizontalCenter }
        boldInfo: false
        bigIcons: true
        profilesSpacing: 8
        infoSpacing: 6
        style: typeof wizardStyle !== "undefined" ? wizardStyle : null
        maxWidth: (typeof pageStyle !== "undefined" && pageStyle ? pageStyle.contentWidth : root.width) - 248
        model: root.profilesModel
        currentProfileType: root.currentProfileType
        onCurrentProfileTypeChanged: root.currentProfileType = currentProfileType
        onProfileSelected: root.profileSelected(root.currentProfileType)
        onProfileDoubleClicked: root.profileDoubleClicked(root.currentProfileType)
    }
}
