#pragma once
// The last page: what was transferred and what to do next. In the app-store edition Finish also
// tidies up: it opens the folder that holds the new VM, or removes the created data when no VM
// was made.

#include "RelocorGUI/CRelocorWizardPageLogicWrap.h"

class CWPSummary : public CRelocorWizardPageLogicWrap {
    Q_OBJECT
public:
    CWPSummary(CAbstractWizardModel& model, int pageId, QObject* parent);

    int getHelpTopicId() override;
    QUrl pageQml() const override;
    CContentInfo* createContentInfo(CDeclarativeWizardContentProvider* provider, const QVariantMap& properties) override;
    void processPageContentChange(QQuickItem* item) override;
    int GetDefNextPageId() override;
    bool Commit() override;
};
