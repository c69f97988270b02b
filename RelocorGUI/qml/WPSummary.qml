import QtQuick 2.15
import ZlvGui 1.0
import "qrc:/relocorwizard/qml"

// The end of the migration: what was transferred, by product, side and whether a VM was made.
RelocorWizardPage {
    id: root

    property string migrationSide: ""
    property bool migratedAsVm: false
    readonly property bool styled: typeof pageStyle !== "undefined" && pageStyle !== null
    readonly property string description: {
        if (appExecuteMode !== "sorvi")
            return ""
        if (migrationSide === "onAgent")
            return migratedAsVm
                ? qsTr("Your computer data was successfully transferred to the removable storage device.<br><br>Connect the device to your Mac and start Zolvane Fennick. Open Zolvane Wizard <nobr>(File > New)</nobr>, select Migrate Windows from a PC, and follow the onscreen instructions.")
                : qsTr("The data you selected to migrate has been successfully transferred to Zolvane virtual hard disks. These virtual hard disks can be used as secondary virtual hard disk drives in Zolvane virtual machines. Connect the external storage device to your Mac and add these virtual hard disks to your virtual machines.")
        if (migrationSide === "onClient" && !migratedAsVm)
            return qsTr("The source computer data was successfully transferred to Zolvane virtual hard disks.") + "\n\n"
                + qsTr("These virtual hard disks can be added to Zolvane virtual machines as secondary virtual hard disk drives.")
        return ""
    }

    Text {
        id: title
        objectName: "summaryTitle"
        anchors { top: parent.top; topMargin: 16; horizontalCenter: parent.horizontalCenter }
        font.family: root.styled ? pageStyle.normalFont : "Lucida Grande"
        font.weight: Font.Light
        font.pixelSize: 24
        color: root.styled ? pageStyle.highlightColor : "#ffffff"
        text: qsTr("Successfully")
    }

    Image {
        id: picture
        anchors { top: title.bottom; topMargin: 10; horizontalCenter: parent.horizontalCenter }
        width: 128
        height: 128
        source: "qrc:/migrate.png"
        // The progress page before shows the same picture; a cached one would be shared with it
        // (see releaseQuickResources).
        cache: false
    }

    Text {
        objectName: "summaryDescription"
        anchors { top: picture.bottom; topMargin: 20; left: parent.left; leftMargin: 80; right: parent.right; rightMargin: 80 }
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        font.family: root.styled ? pageStyle.normalFont : "Lucida Grande"
        font.pixelSize: root.styled ? pageStyle.normalFontSize : 13
        color: root.styled ? pageStyle.textColor : "#cccccc"
        text: root.description
    }
}
