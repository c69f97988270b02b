import QtQuick 2.15

// A spinning busy indicator: twelve spokes lit one after another while it runs and shows.
// whiteTheme: white spokes for dark backgrounds, else dark ones.
Item {
    id: indicator
    property bool running: true
    property bool whiteTheme: true
    readonly property int spokeCount: 12
    property int step: 0

    implicitWidth: 21
    implicitHeight: 21

    Timer {
        interval: 80
        repeat: true
        running: indicator.running && indicator.visible && indicator.opacity > 0
        onTriggered: indicator.step = (indicator.step + 1) % indicator.spokeCount
    }
    Repeater {
        model: indicator.spokeCount
        Rectangle {
            readonly property int age: (indicator.step - index + indicator.spokeCount) % indicator.spokeCount
            width: Math.max(2, indicator.width / 9)
            height: indicator.height * 0.28
            radius: width / 2
            x: (indicator.width - width) / 2
            color: indicator.whiteTheme ? "#ffffff" : "#303030"
            opacity: 1.0 - 0.8 * age / indicator.spokeCount
            transform: Rotation { origin.x: width / 2; origin.y: indicator.height / 2; angle: index * 360 / indicator.spokeCount }
        }
    }
}
