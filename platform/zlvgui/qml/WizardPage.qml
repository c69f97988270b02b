import QtQuick 2.15

// Root of a wizard page's view. The view also sees the context objects pageStyle, wizardStyle and
// contentProvider (contentProvider.wizardCtrl: goNext(), goBack(), finish()).
Item {
    id: page
    implicitWidth: typeof pageStyle !== "undefined" && pageStyle ? pageStyle.contentWidth : 780
    implicitHeight: typeof pageStyle !== "undefined" && pageStyle ? pageStyle.contentHeight : 425
}
