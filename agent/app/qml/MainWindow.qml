import QtQuick 2.15
import ZlvGui 1.0

// The agent's main window: the pages stand in mainWndPageArea, help and the start option below.
WizardView {
    id: root

    property bool openOnStartupVisible: true
    property alias openOnStartupChecked: openOnStartupBox.checked
    signal openOnStartupToggled(bool checked)
    signal helpClicked()

    ContentArea {
        id: mainWndPageArea
        objectName: "mainWndPageAreaObject"
        anchors.fill: root.contentRect
    }

    HelpButton {
        id: helpButton
        objectName: "mainWndHelpButton"
        anchors { left: root.footerArea.left; leftMargin: 16; verticalCenter: root.footerArea.verticalCenter }
        helpButtonStyle: ZF10_HelpButtonStyle {}
        onClicked: root.helpClicked()
    }

    CheckBox {
        id: openOnStartupBox
        objectName: "openOnStartupBox"
        anchors { left: helpButton.right; leftMargin: 32; verticalCenter: root.footerArea.verticalCenter }
        checkBoxStyle: ZF10_CheckBoxStyle {}
        text: qsTr("Open on startup")
        visible: root.openOnStartupVisible
        onClicked: root.openOnStartupToggled(openOnStartupBox.checked)
    }
}
