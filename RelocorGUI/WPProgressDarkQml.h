#pragma once
// The progress page's QML view: the migration picture and a progress item that shows the
// transfer operation, fed with the library's progress events.

#include "RelocorGUI/WPProgress.h"

#include <QPointer>

class CTransferProgressOperation;

class CWPProgressDarkQml : public CWPProgress {
    Q_OBJECT
public:
    CWPProgressDarkQml(CAbstractWizardModel& model, int pageId, QObject* parent);

    QUrl pageQml() const override;
    CContentInfo* createContentInfo(CDeclarativeWizardContentProvider* provider, const QVariantMap& properties) override;
    void processPageContentChange(QQuickItem* item) override;
    void Initialize() override;
    void updateProgress(int stage, int stagePercent, int percent) override;

    CTransferProgressOperation* operation() const;

private:
    QPointer<CTransferProgressOperation> m_operation;
};
