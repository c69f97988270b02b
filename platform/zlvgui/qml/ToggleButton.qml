import QtQuick 2.15
import "ExclusiveGroup.js" as ExclusiveGroup

// A button that stays down: a click (clicked(), also when emitted from outside) toggles `checked`
// when the button is checkable; a checked button of an exclusive group stays checked. toggled()
// follows every change of `checked`. The border pictures show while the button is checked or
// pressed (pressedImage) or under the pointer (hoveredImage), fading in animationDuration ms.
Item {
    id: button
    property bool checkable: false
    property bool checked: false
    property bool autoExclusive: false
    property url iconSource
    property string text: ""
    property url pressedImage
    property url hoveredImage
    property int borderMargin: 8
    property int animationDuration: 200
    property bool hovered: mouse.containsMouse
    property bool pressed: mouse.pressed
    signal toggled(bool checked)
    signal clicked()
    signal doubleClicked()

    implicitWidth: 128
    implicitHeight: 128
    // Space, Return and Enter click it while it has the focus.
    activeFocusOnTab: true
    Keys.onShortcutOverride: event.accepted = event.key === Qt.Key_Return || event.key === Qt.Key_Enter
    Keys.onPressed: {
        if (!event.isAutoRepeat && (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter)) {
            event.accepted = true
            button.clicked()
        }
    }
    FocusFrame {}

    Connections {
        target: button
        function onCheckedChanged() { button.toggled(button.checked) }
        function onClicked() {
            if (button.checkable && !(button.checked && button.autoExclusive))
                button.checked = !button.checked
        }
    }
    Component.onDestruction: ExclusiveGroup.remove(button)

    BorderImage {
        anchors.fill: parent
        source: button.hoveredImage
        border { left: button.borderMargin; top: button.borderMargin; right: button.borderMargin; bottom: button.borderMargin }
        opacity: button.hovered && !button.checked && !button.pressed ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: button.animationDuration } }
    }
    BorderImage {
        anchors.fill: parent
        source: button.pressedImage
        border { left: button.borderMargin; top: button.borderMargin; right: button.borderMargin; bottom: button.borderMargin }
        opacity: button.checked || button.pressed ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: button.animationDuration } }
    }
    Image {
        id: icon
        anchors.centerIn: parent
        anchors.verticalCenterOffset: label.text ? -label.height / 2 : 0
        source: button.iconSource
        opacity: button.enabled ? 1 : 0.4
    }
    Text {
        id: label
        anchors { horizontalCenter: parent.horizontalCenter; top: icon.bottom; topMargin: 4 }
        visible: text !== ""
        text: button.text
        color: button.enabled ? "#ececec" : "#808080"
        font { family: "Segoe UI"; pixelSize: 13 }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
        onDoubleClicked: button.doubleClicked()
    }
}
