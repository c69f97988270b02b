.pragma library
// One checked ToggleButton at a time among the buttons added:
//     import "qrc:/zlvgui/qml/ExclusiveGroup.js" as ExclusiveGroup
//     ToggleButton { checkable: true; Component.onCompleted: ExclusiveGroup.add(this) }
// A button that becomes checked unchecks the others; a checked one stays checked when clicked
// again. The group is one per QML engine, that is per page view of a wizard.

var members = []

function add(button) {
    if (!button || members.indexOf(button) >= 0)
        return
    members.push(button)
    button.autoExclusive = true
    button.toggled.connect(function(checked) {
        if (checked)
            uncheckOthers(button)
    })
    if (button.checked)
        uncheckOthers(button)
}

function remove(button) {
    var at = members.indexOf(button)
    if (at >= 0)
        members.splice(at, 1)
}

function checkedButton() {
    for (var i = 0; i < members.length; ++i)
        if (members[i].checked)
            return members[i]
    return null
}

function uncheckOthers(button) {
    for (var i = 0; i < members.length; ++i)
        if (members[i] !== button && members[i].checked)
            members[i].checked = false
}
