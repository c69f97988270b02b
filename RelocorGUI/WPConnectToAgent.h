#pragma once
// Base of the pages that connect the session to the computer to migrate (network, USB cable,
// agent introduction): whether that computer becomes a bootable VM or data disks, the page after
// the connection, and the check for an agent of an older version.

#include "RelocorGUI/CRelocorWizardPageLogicWrap.h"

class IWPConnectToAgent : public CRelocorWizardPageLogicWrap {
    Q_OBJECT
public:
    IWPConnectToAgent(CAbstractWizardModel& model, int pageId, QObject* parent);

    int GetDefNextPageId() override;
    int GetNextPageId() override;

    // Tells the library whether to migrate as a VM or as data disks, asking the user where a
    // choice is needed. False: the user declined or the check failed; the caller rolls back.
    bool ValidateVmOs();
    // False when the migration is not to go on with the connected agent (an older version that
    // the edition cannot use, or the user chose not to).
    bool checkCompatibilityMode();

private:
    bool validateVmMigration();
    bool validateHdiMigration(int result);
};
