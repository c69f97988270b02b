#pragma once
// What the new virtual machine will mostly be used for: the page shows the profiles with the one
// the migration holds as chosen, and stores the chosen one on Next. A double click acts as Next.

#include "RelocorGUI/CRelocorWizardPageLogicWrap.h"

class CWPSelectVmProfile : public CRelocorWizardPageLogicWrap {
    Q_OBJECT
public:
    CWPSelectVmProfile(CAbstractWizardModel& model, int pageId, QObject* parent);

    int getHelpTopicId() override;
    QUrl pageQml() const override;
    CContentInfo* createContentInfo(CDeclarativeWizardContentProvider* provider, const QVariantMap& properties) override;
    void processPageContentChange(QQuickItem* item) override;
    void OnClientNotification(MigrationNotification type, err_status_t error) override;
    int GetDefNextPageId() override;
    bool IsPresentInTOC(QString& name) override;
    bool Commit() override;
};
