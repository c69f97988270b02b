import QtQuick 2.15
import QtQuick.Layouts 1.15

// Shows a progress operation (CAbstractProgressOperation, property progressOperation): its name,
// a bar of its progress, its description and, while it is pausable, a button that pauses and
// resumes it (pauseButtonVisible: false hides the button).
Item {
    id: item
    property QtObject progressOperation: null
    property bool pauseButtonVisible: true
    readonly property int progress: progressOperation ? progressOperation.progress : 0

    implicitWidth: 400
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top }
        spacing: 10

        Text {
            objectName: "progressName"
            Layout.fillWidth: true
            text: item.progressOperation ? item.progressOperation.name : ""
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            color: "#ffffff"
            font { family: "Segoe UI"; pixelSize: 20; weight: Font.Light }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Rectangle {
                id: bar
                objectName: "progressBar"
                Layout.fillWidth: true
                height: 6
                radius: 3
                color: "#45464c"
                Rectangle {
                    objectName: "progressFill"
                    width: bar.width * item.progress / 100
                    height: parent.height
                    radius: parent.radius
                    color: "#5ab4ff"
                    // No animation of the width: progress comes every few dozen milliseconds
                    // during a copy, so an animated fill would redraw the page at the frame rate
                    // for the whole copy and take that CPU from it.
                }
            }
            Item {
                id: pauseButton
                objectName: "progressPauseButton"
                readonly property bool paused: item.progressOperation ? item.progressOperation.paused : false
                visible: item.pauseButtonVisible && item.progressOperation !== null && item.progressOperation.pausable
                width: 18
                height: 18
                Row {
                    anchors.centerIn: parent
                    spacing: 4
                    visible: !pauseButton.paused
                    Rectangle { width: 4; height: 12; color: pauseMouse.containsMouse ? "#ffffff" : "#cccccc" }
                    Rectangle { width: 4; height: 12; color: pauseMouse.containsMouse ? "#ffffff" : "#cccccc" }
                }
                Text {
                    anchors.centerIn: parent
                    visible: pauseButton.paused
                    text: "\u25B6"
                    color: pauseMouse.containsMouse ? "#ffffff" : "#cccccc"
                    font.pixelSize: 14
                }
                MouseArea {
                    id: pauseMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: pauseButton.paused ? item.progressOperation.resume() : item.progressOperation.pause()
                }
            }
        }
        Text {
            objectName: "progressDescription"
            Layout.fillWidth: true
            text: item.progressOperation ? item.progressOperation.description : ""
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            color: "#cccccc"
            font { family: "Segoe UI"; pixelSize: 13 }
        }
    }
}
