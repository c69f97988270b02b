import QtQuick 2.15
import ZlvGui 1.0

// Default frame of a wizard: the page's title on top, the table of contents on the left, the
// pages in "wizardPageAreaObject", and the wizard's buttons in the footer. The buttons show the
// action states of the wizard's controller and press its actions.
WizardView {
    id: frame
    property QtObject ctrl: contentProvider ? contentProvider.wizardCtrl : null

    function actionState(type) {
        return ctrl && ctrl.actionStates.length > type ? ctrl.actionStates[type] : null
    }

    Text {
        id: title
        objectName: "wizardTitle"
        anchors { left: pageArea.left; right: contentRect.right; top: contentRect.top; topMargin: 14; rightMargin: 16 }
        text: frame.ctrl ? frame.ctrl.currentTitle : ""
        elide: Text.ElideRight
        color: "#ffffff"
        font { family: "Segoe UI"; pixelSize: 26; weight: Font.Light }
    }

    Column {
        id: contents
        objectName: "wizardContents"
        anchors { left: contentRect.left; top: contentRect.top; leftMargin: 24; topMargin: 70 }
        width: 170
        spacing: 10
        Repeater {
            model: frame.ctrl ? frame.ctrl.tocNames : []
            Text {
                width: contents.width
                wrapMode: Text.WordWrap
                text: modelData
                readonly property int current: frame.ctrl ? frame.ctrl.tocCurrentIndex : -1
                color: index === current ? "#ffffff" : index < current ? Qt.rgba(1, 1, 1, 0.6) : Qt.rgba(1, 1, 1, 0.35)
                font { family: "Segoe UI"; pixelSize: 14; bold: index === current }
            }
        }
    }

    Rectangle {
        anchors { left: contents.right; top: contentRect.top; bottom: contentRect.bottom; leftMargin: 8; topMargin: 64; bottomMargin: 16 }
        width: 1
        color: Qt.rgba(1, 1, 1, 0.08)
    }

    ContentArea {
        id: pageArea
        objectName: "wizardPageAreaObject"
        anchors { left: contentRect.left; right: contentRect.right; top: contentRect.top; bottom: contentRect.bottom
                  leftMargin: 210; rightMargin: 10; topMargin: 64; bottomMargin: 16 }
    }

    HelpButton {
        objectName: "wizardHelpButton"
        property var state: frame.actionState(4)
        visible: state ? state.visible : false
        enabled: state ? state.enabled : false
        anchors { left: footerArea.left; leftMargin: 16; verticalCenter: footerArea.verticalCenter }
        onClicked: frame.ctrl.triggerAction(4)
    }

    Row {
        anchors { right: footerArea.right; rightMargin: 16; verticalCenter: footerArea.verticalCenter }
        spacing: 8
        WizardActionButton { objectName: "wizardCancelButton"; actionType: 2; actionState: frame.actionState(2); ctrl: frame.ctrl }
        WizardActionButton { objectName: "wizardBackButton"; actionType: 0; actionState: frame.actionState(0); ctrl: frame.ctrl }
        WizardActionButton { objectName: "wizardNextButton"; actionType: 1; actionState: frame.actionState(1); ctrl: frame.ctrl }
        WizardActionButton { objectName: "wizardFinishButton"; actionType: 3; actionState: frame.actionState(3); ctrl: frame.ctrl }
    }
}
