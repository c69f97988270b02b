#pragma once
// Windows reactivation notice: software moved into the VM may need reactivation and the user
// must hold the rights to move it; Next only once "I want to continue" is ticked, then the
// migration is prepared as on the destination page.

#include "RelocorGUI/WPPrepareForMigrate.h"

class QCheckBox;
class QLabel;

class CWPLicenseWarning : public IWPPrepareForMigrate {
    Q_OBJECT
public:
    CWPLicenseWarning(CAbstractWizardModel& model, int pageId, QObject* parent);

    int getHelpTopicId() override;
    void OnClientNotification(MigrationNotification type, err_status_t error) override;
    int GetDefNextPageId() override;
    bool IsPresentInTOC(QString& name) override;
    bool IsDataValid() const override;

private:
    QLabel* m_lblActivationWng;
    QCheckBox* m_chbKey;
};
