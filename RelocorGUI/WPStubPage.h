#pragma once
// Stands for a page of the wizard whose own class is not built yet: its title, the flow's
// routing of that page read from the session, and a plain life: the connection pages listen for
// the migration's notifications while they execute. Every other stub completes on Next.

#include "RelocorGUI/CRelocorWizardPageLogicWrap.h"

class WPStubPage : public CRelocorWizardPageLogicWrap {
    Q_OBJECT
public:
    WPStubPage(CAbstractWizardModel& model, int pageId, QObject* parent);

    int GetNextPageId() override;
    int GetDefNextPageId() override;
    int getHelpTopicId() override;
    void OnClientNotification(MigrationNotification type, err_status_t error) override;
    void Initialize() override;
    bool Revert() override;

private:
    bool isConnectionPage() const;
};
