import QtQuick 2.15
import ZlvGui 1.0

// A page that works on its own: a busy indicator and the progress of its operation.
WizardPage {
    property QtObject operation: null

    BusyIndicator {
        id: busy
        anchors { horizontalCenter: parent.horizontalCenter; top: parent.top; topMargin: 40 }
        width: 32
        height: 32
    }
    ProgressItem {
        objectName: "collectProgress"
        anchors { horizontalCenter: parent.horizontalCenter; top: busy.bottom; topMargin: 30 }
        width: 400
        progressOperation: operation
        pauseButtonVisible: false
    }
}
