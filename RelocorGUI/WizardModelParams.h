#pragma once
// What the application hands to the migration wizard's model when it starts the wizard.

#include <QPalette>
#include <QString>

namespace WizardFlags {
enum : quint32 {
    CustomVolumeSelection = 0x2,
    AppStoreEdition = 0x4,
    // Finish is hidden while a VM is to be created; on the client the wizard ends with the migration.
    FinishWithMigration = 0x8,
    // Back is always allowed; Back on the first page ends the wizard (with FinishWithMigration too).
    BackLeavesWizard = 0x10,
    AgentDefaults = FinishWithMigration | BackLeavesWizard,
    UsbPreferred = 0x20,
    DataDisksMode = 0x40,
};
} // namespace WizardFlags

namespace WizardSide {
enum : int {
    Agent = 0,  // the wizard runs on the computer that is migrated
    Client = 1, // the wizard runs on the computer that receives it
};
} // namespace WizardSide

// The client product the wizard serves; any other value is none.
namespace WizardProduct {
enum : int {
    None = 0,
    Sorvi = 1,
    Brelk = 2,
};
} // namespace WizardProduct

struct WizardModelParams {
    int side = WizardSide::Agent;
    int productType = WizardProduct::Sorvi;
    quint32 flags = WizardFlags::AgentDefaults;
    QString styleSheet;
    QPalette palette;
};

// The style sheet the agent gives the wizard's pages: transparent pages, the white indicator,
// indented check box labels, and the theme's menus, fonts and pages.
QString wizardStyleSheet();
