import QtQuick 2.15
import ZlvGui 1.0

// The last page.
WizardPage {
    Image {
        id: picture
        anchors { horizontalCenter: parent.horizontalCenter; top: parent.top; topMargin: 30 }
        source: "qrc:/zlvgui/pixmaps/profiles/profile3_64.png"
    }
    Text {
        anchors { horizontalCenter: parent.horizontalCenter; top: picture.bottom; topMargin: 20 }
        text: "Every page has been shown."
        color: pageStyle.textColor
        font { family: pageStyle.normalFont; pixelSize: pageStyle.normalFontSize }
    }
}
