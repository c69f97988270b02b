import QtQuick 2.15
import ZlvGui 1.0

// A list of the dark theme: a ListView on a framed background, the current row highlighted, and
// a scroll bar while the rows do not fit. No row is current at first (currentIndex -1).
ListView {
    id: view
    property QtObject style: ZF10_ZlvListViewStyle {}

    clip: true
    currentIndex: -1
    boundsBehavior: Flickable.StopAtBounds
    highlightMoveDuration: 0
    highlightResizeDuration: 0
    highlight: Rectangle { color: view.style.highlightColor }
    activeFocusOnTab: true
    FocusFrame { target: view; parent: view; margin: 0; z: 1 }

    Rectangle {
        parent: view
        anchors.fill: parent
        z: -1
        color: view.style.backgroundColor
        border.color: view.style.borderColor
    }
    Rectangle {
        parent: view
        visible: view.contentHeight > view.height
        x: view.width - width - 2
        y: view.visibleArea.yPosition * view.height
        width: 4
        height: view.visibleArea.heightRatio * view.height
        radius: 2
        color: view.style.scrollBarColor
    }
}
