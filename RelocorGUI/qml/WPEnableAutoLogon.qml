import QtQuick 2.15
import ZlvGui 1.0
import "qrc:/relocorwizard/qml"

// Automatic logon in the new VM: the box, and the current user's password when the page does not
// know it. passwordState: "enterPassword", "checkingPassword" (the source checks it) or
// "wrongPassword".
RelocorWizardPage {
    id: root

    property string userName: ""
    property bool passwordRequired: true
    property alias autoLogonChecked: autoLogonCheckBox.checked
    property alias password: passwordField.text
    property alias passwordState: passwordArea.state

    readonly property bool styled: typeof pageStyle !== "undefined" && pageStyle !== null
    readonly property string fontFamily: styled ? pageStyle.normalFont : "Segoe UI"
    readonly property int fontPixelSize: styled ? pageStyle.normalFontSize : 13
    readonly property color textColor: styled ? pageStyle.textColor : "#cccccc"
    readonly property color highlightColor: styled ? pageStyle.highlightColor : "#ffffff"
    readonly property color disabledTextColor: styled ? pageStyle.disabledTextColor : "#808080"

    // The user's name goes into rich text as text.
    function escaped(text) {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    }
    // Each place marker filled once, so that a name holding "%2" stays as it is.
    function prompt(enabledPrompt) {
        var text = enabledPrompt ? qsTr("Type the password for <b><span style=\"color:%2\">%1</span></b>:")
                                 : qsTr("Type the password for <b>%1</b>:")
        var name = escaped(userName)
        var colour = "" + highlightColor
        return text.replace("%2", function() { return colour }).replace("%1", function() { return name })
    }

    Text {
        id: introText
        objectName: "introText"
        anchors { top: parent.top; topMargin: 20; left: parent.left; leftMargin: 40; right: parent.right; rightMargin: 40 }
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        color: root.textColor
        font.family: root.fontFamily
        font.pixelSize: root.fontPixelSize
        text: root.appExecuteMode === "sorvi"
              ? qsTr("To avoid typing your Windows password each time you open a Windows application or restart your virtual machine, it is highly recommended to enable Automatic Logon.")
              : ""
    }

    CheckBox {
        id: autoLogonCheckBox
        objectName: "autoLogonCheckBox"
        anchors { top: introText.bottom; topMargin: 24; left: parent.left; leftMargin: 40 }
        text: qsTr("Enable Automatic Logon")
        onClicked: root.passwordState = "enterPassword"
    }

    Item {
        id: passwordArea
        objectName: "passwordArea"
        anchors {
            top: autoLogonCheckBox.bottom; topMargin: 16
            left: autoLogonCheckBox.left
            leftMargin: autoLogonCheckBox.checkBoxStyle.indicatorSize + autoLogonCheckBox.checkBoxStyle.spacing
            right: parent.right
        }
        height: passwordColumn.height
        visible: root.passwordRequired
        enabled: root.passwordRequired && autoLogonCheckBox.checked
        state: "enterPassword"

        Column {
            id: passwordColumn
            spacing: 6

            Text {
                id: promptText
                objectName: "promptText"
                textFormat: Text.StyledText
                color: passwordArea.enabled ? root.textColor : root.disabledTextColor
                font.family: root.fontFamily
                font.pixelSize: root.fontPixelSize
                text: root.prompt(passwordArea.enabled)
            }
            Row {
                spacing: 8
                LineEdit {
                    id: passwordField
                    objectName: "passwordField"
                    width: 346
                    echoMode: TextInput.Password
                    onTextChanged: root.passwordState = "enterPassword"
                }
                Item {
                    width: 21
                    height: passwordField.height
                    BusyIndicator {
                        id: busyIndicator
                        objectName: "busyIndicator"
                        anchors.centerIn: parent
                        width: 21
                        height: 21
                        whiteTheme: true
                        opacity: 0
                        Behavior on opacity { NumberAnimation { duration: 200 } }
                    }
                    Image {
                        id: crossImage
                        objectName: "crossImage"
                        anchors.centerIn: parent
                        source: "qrc:/pixmaps/ZF10_Theme/cross.png"
                        visible: false
                    }
                }
            }
            Text {
                id: wrongPasswordText
                objectName: "wrongPasswordText"
                visible: false
                color: root.textColor
                font.family: root.fontFamily
                font.pixelSize: root.fontPixelSize
                text: qsTr("Incorrect password")
            }
        }

        states: [
            State { name: "enterPassword" },
            State {
                name: "checkingPassword"
                PropertyChanges { target: busyIndicator; opacity: 1 }
            },
            State {
                name: "wrongPassword"
                PropertyChanges { target: crossImage; visible: true }
                PropertyChanges { target: wrongPasswordText; visible: true }
            }
        ]
    }
}
