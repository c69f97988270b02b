import QtQuick 2.15

// Look of ZlvListView in the dark theme.
QtObject {
    property color textColor: "#ececec"
    property color disabledTextColor: "#808080"
    property color highlightColor: Qt.rgba(1, 1, 1, 0.12)
    property color backgroundColor: Qt.rgba(0, 0, 0, 0.18)
    property color borderColor: "#55565b"
    property color scrollBarColor: Qt.rgba(1, 1, 1, 0.3)
    property string fontFamily: "Segoe UI"
    property int fontPixelSize: 14
    property int rowHeight: 40
}
