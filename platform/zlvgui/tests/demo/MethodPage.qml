import QtQuick 2.15
import ZlvGui 1.0
import "qrc:/zlvgui/qml/ExclusiveGroup.js" as ExclusiveGroup

// Three ways to choose from, made by a Repeater: one checked at a time; a double click goes on.
WizardPage {
    id: page
    property string chosen: ""

    Text {
        id: heading
        anchors { horizontalCenter: parent.horizontalCenter; top: parent.top; topMargin: 12 }
        text: "Pick one of the three ways."
        color: pageStyle.textColor
        font { family: pageStyle.normalFont; pixelSize: pageStyle.normalFontSize }
    }
    Row {
        anchors { horizontalCenter: parent.horizontalCenter; top: heading.bottom; topMargin: 24 }
        spacing: 16
        Repeater {
            model: [{ name: "btnNetwork", icon: "qrc:/zlvgui/pixmaps/os/windows_32.png" },
                    { name: "btnStorage", icon: "qrc:/zlvgui/pixmaps/os/linux_32.png" },
                    { name: "btnCable", icon: "qrc:/zlvgui/pixmaps/os/mac_32.png" }]
            ToggleButton {
                objectName: modelData.name
                width: 128
                height: 96
                checkable: true
                iconSource: modelData.icon
                pressedImage: wizardStyle.selectionImage
                hoveredImage: wizardStyle.selectionHoverImage
                Component.onCompleted: ExclusiveGroup.add(this)
                onToggled: if (checked) page.chosen = objectName
                onDoubleClicked: contentProvider.wizardCtrl.goNext()
            }
        }
    }
}
