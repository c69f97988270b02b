import QtQuick 2.15
import ZlvGui 1.0

// The wizard's first page in this build: external-storage migration is not available yet.
WizardPage {
    Column {
        anchors { horizontalCenter: parent.horizontalCenter; top: parent.top; topMargin: 60 }
        spacing: 16
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("External Storage device")
            color: pageStyle.textColor
            font { family: pageStyle.normalFont; pixelSize: 24 }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 560
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Migration to an external storage device is not available in this version. Click Back to transfer this computer over the network.")
            color: pageStyle.textColor
            font { family: pageStyle.normalFont; pixelSize: pageStyle.normalFontSize }
        }
    }
}
