#pragma once
// Documents migration: a user who already moved documents and bookmarks to the Mac ticks one box
// and the migration leaves them out (on the client, the browser settings too).

#include "RelocorGUI/CRelocorWizardPageLogicWrap.h"

class CMultilineCheckBox;

class CWPExcludeDocsMigration : public CRelocorWizardPageLogicWrap {
    Q_OBJECT
public:
    CWPExcludeDocsMigration(CAbstractWizardModel& model, int pageId, QObject* parent);

    int getHelpTopicId() override;
    void OnClientNotification(MigrationNotification type, err_status_t error) override;
    int GetNextPageId() override;
    int GetDefNextPageId() override;
    bool IsPresentInTOC(QString& name) override;
    bool Commit() override;

private:
    CMultilineCheckBox* m_chbDocsAlreadyMigrated;
};
