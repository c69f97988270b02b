import QtQuick 2.15
import ZlvGui 1.0

// Base of the wizard's QML pages: the client product the wizard serves ("sorvi", "brelk" or
// empty), set by the page when its view has loaded.
WizardPage {
    property string appExecuteMode: ""
}
