import QtQuick 2.15
import ZlvGui 1.0

// The running migration: its picture and the progress of the transfer (set by the page as the
// progress item's operation).
RelocorWizardPage {
    Image {
        id: picture
        objectName: "objMigratePicture"
        source: "qrc:/migrate.png"
        // The next page shows the same picture; a cached one would be shared with it (see
        // releaseQuickResources).
        cache: false
        anchors { horizontalCenter: parent.horizontalCenter; top: parent.top; topMargin: 40 }
    }
    ProgressItem {
        objectName: "objTransferProgress"
        anchors { horizontalCenter: parent.horizontalCenter; top: picture.bottom; topMargin: 50 }
        width: 400
        Component.onCompleted: pauseButtonVisible = false
    }
}
