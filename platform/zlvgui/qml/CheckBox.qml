import QtQuick 2.15

// Check box with a text to its right; a click, or Space, Return or Enter while it has the focus,
// toggles `checked`, then emits clicked().
Item {
    id: box
    property bool checked: false
    property string text: ""
    property QtObject checkBoxStyle: ZF10_CheckBoxStyle {}
    signal clicked()

    function toggle() {
        box.checked = !box.checked
        box.clicked()
    }

    implicitWidth: indicator.width + checkBoxStyle.spacing + label.implicitWidth
    implicitHeight: Math.max(indicator.height, label.implicitHeight)
    width: implicitWidth
    height: implicitHeight
    activeFocusOnTab: true
    Keys.onShortcutOverride: event.accepted = event.key === Qt.Key_Return || event.key === Qt.Key_Enter
    Keys.onPressed: {
        if (!event.isAutoRepeat && (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter)) {
            event.accepted = true
            box.toggle()
        }
    }
    FocusFrame {}

    Rectangle {
        id: indicator
        width: box.checkBoxStyle.indicatorSize
        height: box.checkBoxStyle.indicatorSize
        anchors.verticalCenter: parent.verticalCenter
        radius: 2
        color: mouse.pressed ? box.checkBoxStyle.pressedColor : box.checkBoxStyle.boxColor
        border.color: box.checkBoxStyle.borderColor
        border.width: 1

        Text {
            anchors.centerIn: parent
            visible: box.checked
            text: "\u2713"
            color: box.checkBoxStyle.checkColor
            font.family: box.checkBoxStyle.fontFamily
            font.pixelSize: box.checkBoxStyle.indicatorSize - 2
        }
    }
    Text {
        id: label
        anchors { left: indicator.right; leftMargin: box.checkBoxStyle.spacing; verticalCenter: parent.verticalCenter }
        text: box.text
        color: box.enabled ? box.checkBoxStyle.textColor : box.checkBoxStyle.disabledTextColor
        font.family: box.checkBoxStyle.fontFamily
        font.pixelSize: box.checkBoxStyle.fontPixelSize
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        onClicked: box.toggle()
    }
}
