import QtQuick 2.15
import ZlvGui 1.0

// A one-line text field of the dark theme. accepted() on Return or Enter once the text is
// acceptable to the validator; those keys stay with the field while it has the focus, rather
// than pressing the wizard's default button.
FocusScope {
    id: edit
    property QtObject style: ZF10_LineEditStyle {}
    property alias text: input.text
    property alias validator: input.validator
    property alias echoMode: input.echoMode
    property alias acceptableInput: input.acceptableInput
    property alias maximumLength: input.maximumLength
    property alias readOnly: input.readOnly
    property alias placeholderText: placeholder.text
    signal accepted()

    implicitWidth: 200
    implicitHeight: style.height
    activeFocusOnTab: true

    Rectangle {
        anchors.fill: parent
        radius: 2
        color: edit.enabled ? edit.style.backgroundColor : edit.style.disabledBackgroundColor
        border.color: input.activeFocus ? edit.style.focusBorderColor : edit.style.borderColor
    }
    TextInput {
        id: input
        objectName: "lineEditInput"
        anchors { fill: parent; leftMargin: 6; rightMargin: 6 }
        verticalAlignment: TextInput.AlignVCenter
        focus: true
        clip: true
        selectByMouse: true
        color: edit.enabled ? edit.style.textColor : edit.style.disabledTextColor
        selectionColor: edit.style.selectionColor
        font { family: edit.style.fontFamily; pixelSize: edit.style.fontPixelSize }
        onAccepted: edit.accepted()
        Keys.onShortcutOverride: event.accepted = (event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
    }
    Text {
        id: placeholder
        anchors { fill: input }
        verticalAlignment: Text.AlignVCenter
        visible: input.text === "" && !input.activeFocus
        color: edit.style.disabledTextColor
        font: input.font
    }
}
