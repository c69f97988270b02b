import QtQuick 2.15

// The profiles of a new virtual machine (the objects of CVmProfileDataObject::vmProfiles in
// `model`), one row each with its icon, name and description. A click makes a profile current
// (currentProfileType) and emits profileSelected, a double click also profileDoubleClicked.
// `style` is the wizard style: its selection pictures frame the current row and the row under
// the pointer. With the focus, Up and Down select the profile above or below.
Item {
    id: list
    property var model: null
    property int currentProfileType: -1
    property bool boldInfo: true
    property bool bigIcons: false
    property int profilesSpacing: 4
    property int infoSpacing: 4
    property QtObject style: null
    property int maxWidth: 560
    signal profileSelected(int profile)
    signal profileDoubleClicked(int profile)

    implicitWidth: Math.min(maxWidth, 560)
    implicitHeight: column.implicitHeight
    width: implicitWidth
    activeFocusOnTab: true

    function selectNeighbour(step) {
        if (!list.model || list.model.length === 0)
            return
        var at = -1
        for (var i = 0; i < list.model.length; ++i)
            if (list.model[i].type === list.currentProfileType)
                at = i
        var next = Math.max(0, Math.min(list.model.length - 1, at + step))
        list.currentProfileType = list.model[next].type
        list.profileSelected(list.currentProfileType)
    }
    Keys.onUpPressed: selectNeighbour(-1)
    Keys.onDownPressed: selectNeighbour(1)
    FocusFrame {}

    Column {
        id: column
        width: list.width
        spacing: list.profilesSpacing
        Repeater {
            model: list.model
            Item {
                id: row
                objectName: "vmProfile" + modelData.type
                readonly property bool current: modelData.type === list.currentProfileType
                width: column.width
                height: Math.max(icon.height, info.implicitHeight) + 16

                BorderImage {
                    anchors.fill: parent
                    visible: row.current || mouse.containsMouse
                    source: !list.style ? "" : row.current ? list.style.selectionImage : list.style.selectionHoverImage
                    border { left: 8; top: 8; right: 8; bottom: 8 }
                }
                Image {
                    id: icon
                    anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
                    source: list.bigIcons ? modelData.bigIcon : modelData.icon
                }
                Column {
                    id: info
                    anchors { left: icon.right; leftMargin: 12; right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                    spacing: list.infoSpacing
                    Text {
                        width: info.width
                        text: modelData.name
                        color: "#ffffff"
                        font { family: "Segoe UI"; pixelSize: 16; bold: list.boldInfo }
                    }
                    Text {
                        width: info.width
                        text: modelData.description
                        wrapMode: Text.WordWrap
                        color: "#cccccc"
                        font { family: "Segoe UI"; pixelSize: 13 }
                    }
                }
                MouseArea {
                    id: mouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: {
                        list.currentProfileType = modelData.type
                        list.profileSelected(modelData.type)
                    }
                    onDoubleClicked: {
                        list.currentProfileType = modelData.type
                        list.profileDoubleClicked(modelData.type)
                    }
                }
            }
        }
    }
}
