import QtQuick 2.15

// Frame of the agent's windows: a dark page with the content on top and a footer bar below.
// Children anchor to `contentRect` and `footerArea`.
Rectangle {
    id: view
    width: 1000
    height: 561

    property alias contentRect: contentRectItem
    property alias footerArea: footerItem

    gradient: Gradient {
        GradientStop { position: 0.0; color: "#3a3b40" }
        GradientStop { position: 1.0; color: "#26272b" }
    }

    Item {
        id: contentRectItem
        objectName: "contentRect"
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: footerItem.top }
    }

    Rectangle {
        id: footerItem
        objectName: "footerArea"
        height: 56
        color: "#202124"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }

        Rectangle {
            width: parent.width
            height: 1
            color: "#45464c"
        }
    }
}
