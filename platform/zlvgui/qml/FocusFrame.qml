import QtQuick 2.15

// The keyboard focus of a control: a ring around `target` while it has the active focus. The
// same colour as the ring of the widgets (KeyboardNavigation).
Rectangle {
    property Item target: parent
    // How far the ring stands out of the target (0 inside a target that clips).
    property int margin: 3
    // Drawn over what is round the target: a scrolling page does not make room for it.
    readonly property bool zlvOutline: true
    anchors { fill: target; margins: -margin }
    visible: target ? target.activeFocus : false
    color: "transparent"
    radius: 4
    border { width: 2; color: "#3d9ce8" }
}
