#pragma once
// The migration as the progress item shows it: "Transferring your PC", a bar of the overall
// percent and the stage handler's description. `weight` is the share of the bar the migration
// fills: 50 where more work follows it, else 100.

#include "RelocorGUI/CRemainingTimeEstimator.h"

#include "platform/zlvgui/CAbstractProgressOperation.h"

#include <QPointer>

class CTransferStageHandler;

class CTransferProgressOperation : public CAbstractProgressOperation {
    Q_OBJECT
public:
    CTransferProgressOperation(QObject* parent, int weight,
                               CRemainingTimeEstimator::Clock clock = CRemainingTimeEstimator::Clock());

    void start() override;
    void update(int stage, int stagePercent, int overallPercent);
    int weight() const { return m_nWeight; }

private:
    QPointer<CTransferStageHandler> m_stageHandler;
    int m_nWeight;
};
