import QtQuick 2.15

// Look of LineEdit in the dark theme.
QtObject {
    property int height: 28
    property color textColor: "#ececec"
    property color disabledTextColor: "#808080"
    property color backgroundColor: "#2e2f33"
    property color disabledBackgroundColor: "#2a2b2e"
    property color borderColor: "#75767d"
    property color focusBorderColor: "#aaddf0"
    property color selectionColor: "#4a6f8a"
    property string fontFamily: "Segoe UI"
    property int fontPixelSize: 14
}
