import QtQuick 2.15

// A button of the wizard's footer: shows one action's state and presses it, on a click or on
// Space, Return or Enter while it has the focus.
Item {
    id: button
    property int actionType: -1
    property var actionState: null
    property QtObject ctrl: null

    function press() {
        if (button.ctrl)
            button.ctrl.triggerAction(button.actionType)
    }

    visible: actionState ? actionState.visible : false
    enabled: actionState ? actionState.enabled : false
    width: Math.max(96, label.implicitWidth + 28)
    height: 30
    activeFocusOnTab: true
    Keys.onShortcutOverride: event.accepted = event.key === Qt.Key_Return || event.key === Qt.Key_Enter
    Keys.onPressed: {
        if (!event.isAutoRepeat && (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter)) {
            event.accepted = true
            button.press()
        }
    }
    FocusFrame {}

    Rectangle {
        anchors.fill: parent
        radius: 3
        border.color: button.enabled ? "#74757b" : "#55565b"
        gradient: Gradient {
            GradientStop { position: 0.0; color: mouse.pressed ? "#3c3d42" : mouse.containsMouse && button.enabled ? "#68696f" : "#5b5c62" }
            GradientStop { position: 1.0; color: mouse.pressed ? "#343539" : mouse.containsMouse && button.enabled ? "#535459" : "#47484d" }
        }
        opacity: button.enabled ? 1.0 : 0.6
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: button.actionState ? button.actionState.text : ""
        color: button.enabled ? "#ececec" : "#808080"
        font { family: "Segoe UI"; pixelSize: 14 }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.press()
    }
}
