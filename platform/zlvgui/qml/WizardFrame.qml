import QtQuick 2.15
import ZlvGui 1.0

// Default frame of a wizard: the pages appear in "wizardPageAreaObject".
WizardView {
    ContentArea {
        objectName: "wizardPageAreaObject"
        anchors.fill: contentRect
    }
}
