import QtQuick 2.15

// A button of the wizard's footer: shows one action's state and presses it.
Item {
    id: button
    property int actionType: -1
    property var actionState: null
    property QtObject ctrl: null

    visible: actionState ? actionState.visible : false
    enabled: actionState ? actionState.enabled : false
    width: Math.max(96, label.implicitWidth + 28)
    height: 30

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
        onClicked: if (button.ctrl) button.ctrl.triggerAction(button.actionType)
    }
}
