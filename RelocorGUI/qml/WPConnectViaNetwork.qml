import QtQuick 2.15
import ZlvGui 1.0

// The network connection page: a passcode to type on the source computer, or an agent chosen from
// the discovered ones or by its IPv4 address.
RelocorWizardPage {
    id: page
    property string downloadAgentUrl: ""
    property string passcode: ""
    property bool connecting: false
    // The passcode shown answered all the tries it may: a new one must be shown to pair.
    property bool passcodeSpent: false
    property var agentListModel: []
    readonly property int opacityAnimationDuration: 200
    readonly property color textColor: styleColor("textColor", "#cccccc")
    readonly property color linkColor: styleColor("linkColor", "#aaddf0")
    readonly property color highlightColor: styleColor("highlightColor", "#ffffff")
    readonly property string fontFamily: typeof pageStyle !== "undefined" && pageStyle ? pageStyle.normalFont : "Segoe UI"

    signal agentChanged(string address)
    signal agentSubmitted(string address)
    signal newPasscodeRequested()

    function styleColor(name, fallback) {
        return typeof pageStyle !== "undefined" && pageStyle && pageStyle[name] !== undefined ? pageStyle[name] : fallback
    }

    state: "usePasscode"
    states: [
        State { name: "usePasscode" },
        State { name: "useIPAddress" }
    ]

    Column {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 20 }
        spacing: 6

        Text {
            objectName: "titleText"
            width: parent.width
            wrapMode: Text.WordWrap
            color: page.textColor
            font.family: page.fontFamily
            font.pixelSize: 14
            text: page.appExecuteMode === "sorvi"
                  ? qsTr("Please install Zolvane Relocor Agent on your PC. Use files from Zolvane Fennick disc or downloaded them:")
                  : qsTr("Please install Zolvane Relocor Agent on the source computer you want to migrate. The installation files can be downloaded from the Zolvane website:")
        }
        Text {
            objectName: "downloadAgentUrlObjName"
            width: parent.width
            elide: Text.ElideRight
            textFormat: Text.RichText
            font.family: page.fontFamily
            font.pixelSize: 14
            text: "<a href=\"#\" style=\"color:" + page.linkColor + "\">" + page.downloadAgentUrl + "</a>"
            onLinkActivated: Qt.openUrlExternally(page.downloadAgentUrl)
        }
    }

    Text {
        id: switchButton
        objectName: "switchButton"
        anchors { right: parent.right; top: header.bottom; margins: 20 }
        enabled: !page.connecting
        color: enabled ? page.linkColor : page.styleColor("disabledTextColor", "#808080")
        font.family: page.fontFamily
        font.pixelSize: 13
        font.underline: switchArea.containsMouse
        text: page.state === "usePasscode" ? qsTr("Use IP address instead") : qsTr("Use passcode instead")
        MouseArea {
            id: switchArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: page.state = page.state === "usePasscode" ? "useIPAddress" : "usePasscode"
        }
    }

    Item {
        id: passcodePanel
        objectName: "passcodePanel"
        visible: page.state === "usePasscode"
        anchors { left: parent.left; right: parent.right; top: switchButton.bottom; bottom: parent.bottom; margins: 20 }

        Column {
            anchors.fill: parent
            spacing: 12
            Text {
                width: parent.width
                wrapMode: Text.WordWrap
                color: page.textColor
                font.family: page.fontFamily
                font.pixelSize: 14
                text: qsTr("When you're prompted, enter the following passcode on your PC:")
            }
            Text {
                objectName: "passcodeText"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: !page.passcodeSpent
                color: page.highlightColor
                font.family: page.fontFamily
                font.pointSize: 36
                font.weight: Font.Light
                text: page.passcode
            }
            Text {
                objectName: "passcodeSpentText"
                width: parent.width
                visible: page.passcodeSpent
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                color: page.textColor
                font.family: page.fontFamily
                font.pixelSize: 14
                text: qsTr("This passcode was tried too many times and can no longer be used.")
            }
            Text {
                objectName: "newPasscodeLink"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: page.passcodeSpent
                color: page.linkColor
                font.family: page.fontFamily
                font.pixelSize: 14
                font.underline: newPasscodeArea.containsMouse
                text: qsTr("Show a new passcode")
                MouseArea {
                    id: newPasscodeArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.newPasscodeRequested()
                }
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: !page.passcodeSpent
                spacing: 8
                BusyIndicator { anchors.verticalCenter: parent.verticalCenter }
                Text {
                    objectName: "passcodeStatusText"
                    anchors.verticalCenter: parent.verticalCenter
                    color: page.textColor
                    font.family: page.fontFamily
                    font.pixelSize: 13
                    text: page.connecting ? qsTr("Collecting information about the source computer...")
                                          : qsTr("Waiting for passcode verification...")
                }
            }
            Text {
                width: parent.width
                wrapMode: Text.WordWrap
                textFormat: Text.StyledText
                color: page.textColor
                font.family: page.fontFamily
                font.pixelSize: 13
                text: qsTr("<b>Note:</b> Your Mac and PC must be connected to the same network.")
            }
        }
    }

    Item {
        id: addressPanel
        objectName: "addressPanel"
        visible: page.state === "useIPAddress"
        anchors { left: parent.left; right: parent.right; top: switchButton.bottom; bottom: parent.bottom; margins: 20 }

        Text {
            id: chooseText
            anchors { left: parent.left; right: parent.right; top: parent.top }
            wrapMode: Text.WordWrap
            color: page.textColor
            font.family: page.fontFamily
            font.pixelSize: 14
            text: qsTr("Choose the computer you want to migrate from the list below:")
        }
        Row {
            id: heads
            anchors { left: parent.left; right: parent.right; top: chooseText.bottom; topMargin: 8 }
            Text {
                width: heads.width / 2
                leftPadding: 28
                color: page.textColor
                font.family: page.fontFamily
                font.pixelSize: 12
                text: qsTr("Name")
            }
            Text {
                width: heads.width / 2
                color: page.textColor
                font.family: page.fontFamily
                font.pixelSize: 12
                text: qsTr("IP address")
            }
        }
        ZlvListView {
            id: agentList
            objectName: "agentList"
            style: ZF10_ZlvListViewStyle {}
            anchors { left: parent.left; right: parent.right; top: heads.bottom; bottom: manualRow.top; topMargin: 4; bottomMargin: 10 }
            model: page.agentListModel
            onCurrentIndexChanged: {
                if (currentIndex !== -1 && model && currentIndex < model.length) {
                    forceActiveFocus()
                    page.agentChanged(model[currentIndex].ip)
                }
            }
            delegate: Item {
                id: row
                readonly property bool current: ListView.isCurrentItem
                readonly property color rowColor: row.current ? "#aaddf0"
                                                  : page.connecting ? agentList.style.disabledTextColor
                                                                    : agentList.style.textColor
                width: agentList.width
                height: 40
                Image {
                    objectName: "alertIcon"
                    anchors { left: parent.left; leftMargin: 6; verticalCenter: parent.verticalCenter }
                    visible: !modelData.enabled
                    source: "qrc:/relocorwizard/pixmaps/alert_16x16.png"
                }
                Text {
                    x: 28
                    width: row.width / 2 - 28
                    anchors.verticalCenter: parent.verticalCenter
                    elide: Text.ElideRight
                    color: row.rowColor
                    font.family: agentList.style.fontFamily
                    font.pixelSize: agentList.style.fontPixelSize
                    text: modelData.name
                }
                Text {
                    x: row.width / 2
                    anchors.verticalCenter: parent.verticalCenter
                    color: row.rowColor
                    font.family: agentList.style.fontFamily
                    font.pixelSize: agentList.style.fontPixelSize
                    text: modelData.ip
                }
                BusyIndicator {
                    anchors { right: parent.right; rightMargin: 10; verticalCenter: parent.verticalCenter }
                    width: 16; height: 16
                    opacity: row.current && page.connecting ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: page.opacityAnimationDuration } }
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: !page.connecting
                    onClicked: agentList.currentIndex = index
                    onDoubleClicked: page.agentSubmitted(modelData.ip)
                }
            }
            BusyIndicator {
                objectName: "discoveryIndicator"
                anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 8 }
                width: 16; height: 16
                opacity: page.connecting ? 0 : 1
                Behavior on opacity { NumberAnimation { duration: page.opacityAnimationDuration } }
            }
        }
        Row {
            id: manualRow
            anchors { left: parent.left; bottom: parent.bottom }
            spacing: 10
            Text {
                anchors.verticalCenter: parent.verticalCenter
                color: page.textColor
                font.family: page.fontFamily
                font.pixelSize: 13
                text: qsTr("Or specify its IP address manually:")
            }
            LineEdit {
                id: addressField
                objectName: "addressField"
                width: 160
                style: ZF10_LineEditStyle {}
                validator: IPv4Validator {}
                enabled: !page.connecting
                onActiveFocusChanged: if (activeFocus) agentList.currentIndex = -1
                onTextChanged: page.agentChanged(text)
                onAccepted: page.agentSubmitted(text)
            }
            BusyIndicator {
                anchors.verticalCenter: parent.verticalCenter
                width: 16; height: 16
                opacity: page.connecting && agentList.currentIndex === -1 ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: page.opacityAnimationDuration } }
            }
        }
    }
}
