import QtQuick 2.15
import ZlvGui 1.0

// The library's declarative elements as the main window arranges them.
WizardView {
    id: root
    Text {
        anchors.centerIn: contentRect
        text: "Content area"
        color: Qt.rgba(1, 1, 1, 0.45)
        font.family: "Segoe UI"
        font.pixelSize: 24
    }
    HelpButton {
        id: help
        anchors { left: footerArea.left; leftMargin: 16; verticalCenter: footerArea.verticalCenter }
    }
    CheckBox {
        checked: true
        text: "Open on startup"
        anchors { left: help.right; leftMargin: 32; verticalCenter: footerArea.verticalCenter }
    }
}
