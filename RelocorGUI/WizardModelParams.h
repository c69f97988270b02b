#pragma once
// What the agent hands to the migration wizard's model when it starts the wizard.

#include <QPalette>
#include <QString>

namespace WizardFlags {
enum : quint32 {
    CustomVolumeSelection = 0x2,
    AppStoreEdition = 0x4,
    AgentDefaults = 0x18,
    DataDisksMode = 0x40,
};
} // namespace WizardFlags

namespace WizardSide {
enum : int {
    Agent = 0, // the wizard runs on the agent
};
} // namespace WizardSide

struct WizardModelParams {
    int side = WizardSide::Agent;
    int productType = 1;
    quint32 flags = WizardFlags::AgentDefaults;
    QString styleSheet;
    QPalette palette;
};
