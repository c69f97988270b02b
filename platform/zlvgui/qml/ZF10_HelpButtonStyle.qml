import QtQuick 2.15

// Look of HelpButton in the dark theme.
QtObject {
    property int diameter: 24
    property color normalColor: "#4a4b51"
    property color hoverColor: "#5a5b62"
    property color pressedColor: "#35363b"
    property color borderColor: "#6a6b72"
    property color textColor: Qt.rgba(1, 1, 1, 0.8)
    property string fontFamily: "Segoe UI"
    property int fontPixelSize: 14
}
