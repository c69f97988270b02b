import QtQuick 2.15

// Round "?" button of the footer; Space, Return and Enter press it while it has the focus.
Item {
    id: button
    property QtObject helpButtonStyle: ZF10_HelpButtonStyle {}
    signal clicked()

    width: helpButtonStyle.diameter
    height: helpButtonStyle.diameter
    activeFocusOnTab: true
    Keys.onShortcutOverride: event.accepted = event.key === Qt.Key_Return || event.key === Qt.Key_Enter
    Keys.onPressed: {
        if (!event.isAutoRepeat && (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter)) {
            event.accepted = true
            button.clicked()
        }
    }
    FocusFrame {}

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: mouse.pressed ? button.helpButtonStyle.pressedColor
                             : mouse.containsMouse ? button.helpButtonStyle.hoverColor
                                                   : button.helpButtonStyle.normalColor
        border.color: button.helpButtonStyle.borderColor
        border.width: 1
    }
    Text {
        anchors.centerIn: parent
        text: "?"
        color: button.helpButtonStyle.textColor
        font.family: button.helpButtonStyle.fontFamily
        font.pixelSize: button.helpButtonStyle.fontPixelSize
        font.bold: true
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
}
