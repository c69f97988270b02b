import QtQuick 2.15

// Look of CheckBox in the dark theme.
QtObject {
    property int indicatorSize: 16
    property int spacing: 8
    property color boxColor: "#2e2f33"
    property color pressedColor: "#45464c"
    property color borderColor: "#75767d"
    property color checkColor: "#ffffff"
    property color textColor: Qt.rgba(1, 1, 1, 0.45)
    property color disabledTextColor: Qt.rgba(1, 1, 1, 0.2)
    property string fontFamily: "Segoe UI"
    property int fontPixelSize: 14
}
