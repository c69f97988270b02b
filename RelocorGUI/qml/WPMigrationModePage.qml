import QtQuick 2.15
import ZlvGui 1.0
import "qrc:/relocorwizard/qml"
import "qrc:/zlvgui/qml/ExclusiveGroup.js" as ExclusiveGroup

// The ways the data of the source computer can travel, one large toggle button each; the page
// finds the buttons by their object names. The USB cable stays in the model but is never shown.
RelocorWizardPage {
    id: root

    property int largeButtonWidth: 128
    property int largeButtonHeight: 128

    readonly property bool forMac: appExecuteMode === "sorvi"
    readonly property bool styled: typeof pageStyle !== "undefined" && pageStyle !== null

    function isItemVisible(name) {
        return name !== "btnWithinUsb"
    }
    function getItemTitle(name) {
        if (name === "btnWithinNet")
            return qsTr("Network")
        if (name === "btnWithinExtStor")
            return qsTr("External storage device")
        return ""
    }
    function getItemDescription(name) {
        if (name === "btnWithinNet")
            return forMac ? qsTr("Transfer the data using the network connection between the source computer and your Mac.")
                          : qsTr("Transfer the data using a network connection between the source and target computers.")
        if (name === "btnWithinExtStor")
            return forMac ? qsTr("Copy the data collected by Zolvane Relocor Agent from the external storage device attached to your Mac.")
                          : qsTr("Copy the data collected by Zolvane Relocor Agent from an external storage device connected to your computer.")
        return ""
    }

    Text {
        id: heading
        anchors { top: parent.top; topMargin: 20; horizontalCenter: parent.horizontalCenter }
        text: root.forMac ? qsTr("Choose the way of transferring the data to your Mac.")
                          : qsTr("Choose the way of transferring the data.")
        font.family: root.styled ? pageStyle.normalFont : "Lucida Grande"
        font.pixelSize: root.styled ? pageStyle.normalFontSize : 13
        color: root.styled ? pageStyle.textColor : "#cccccc"
    }

    ListModel {
        id: migrationWayModel
        ListElement { buttonObjName: "btnWithinUsb"; buttonIcon: "qrc:/Pixmaps/USB.png" }
        ListElement { buttonObjName: "btnWithinNet"; buttonIcon: "qrc:/pixmaps/Migration/over_network.png" }
        ListElement { buttonObjName: "btnWithinExtStor"; buttonIcon: "qrc:/pixmaps/Migration/external_storage.png" }
    }

    Component {
        id: migrationWayButton
        Item {
            visible: root.isItemVisible(buttonObjName)
            width: row.width
            height: visible ? row.height : 0
            Row {
                id: row
                spacing: 16
                ToggleButton {
                    id: button
                    objectName: buttonObjName
                    checkable: true
                    width: root.largeButtonWidth
                    height: root.largeButtonHeight
                    pressedImage: typeof wizardStyle !== "undefined" && wizardStyle ? wizardStyle.selectionImage : ""
                    hoveredImage: typeof wizardStyle !== "undefined" && wizardStyle ? wizardStyle.selectionHoverImage : ""
                    borderMargin: 8
                    animationDuration: 200
                    iconSource: buttonIcon
                    Component.onCompleted: ExclusiveGroup.add(button)
                    onDoubleClicked: contentProvider.wizardCtrl.goNext()
                }
                Column {
                    width: 360
                    anchors.verticalCenter: button.verticalCenter
                    spacing: 6
                    Text {
                        text: root.getItemTitle(buttonObjName)
                        font.pixelSize: 24
                        font.weight: Font.Light
                        color: root.styled ? pageStyle.captionColor : "#ffffff"
                        MouseArea {
                            anchors.fill: parent
                            onClicked: { button.clicked(); button.toggled(true) }
                            onDoubleClicked: button.doubleClicked()
                        }
                    }
                    Text {
                        width: parent.width
                        wrapMode: Text.WordWrap
                        text: root.getItemDescription(buttonObjName)
                        font.family: root.styled ? pageStyle.normalFont : "Lucida Grande"
                        font.pixelSize: root.styled ? pageStyle.normalFontSize : 13
                        color: root.styled ? pageStyle.textColor : "#cccccc"
                        MouseArea {
                            anchors.fill: parent
                            onClicked: { button.clicked(); button.toggled(true) }
                            onDoubleClicked: button.doubleClicked()
                        }
                    }
                }
            }
        }
    }

    Column {
        anchors { top: heading.bottom; topMargin: 30; horizontalCenter: parent.horizontalCenter }
        spacing: 5
        Repeater {
            model: migrationWayModel
            delegate: migrationWayButton
        }
    }
}
