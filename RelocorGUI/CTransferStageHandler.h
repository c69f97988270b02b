#pragma once
// The text under the migration's progress bar: the current stage and, once it can be estimated,
// the time left in it. Each new stage starts a fresh estimate; a first estimate of a second or
// less means the stage is nearly done, and no time is shown for the rest of it.

#include "RelocorGUI/CRemainingTimeEstimator.h"

#include <QObject>
#include <QString>

class CTransferStageHandler : public QObject {
    Q_OBJECT
public:
    explicit CTransferStageHandler(QObject* parent = nullptr,
                                   CRemainingTimeEstimator::Clock clock = CRemainingTimeEstimator::Clock());

    void reset();
    void update(int stage, int percent);
    // The stage's text followed by the time left, or by "..." while no time is shown.
    QString description() const;

    static QString stageText(int stage);
    // " - %1 remaining" filled with hours and minutes, or "less than a minute".
    static QString remainingText(int seconds);

private:
    enum EstimateState : int {
        NoEstimate = 0,       // none for this stage
        AwaitingEstimate = 1, // the stage has started, no estimate yet
        ShowingEstimate = 2,
    };

    int m_nStage = 0;
    int m_nEstimateState = NoEstimate;
    CRemainingTimeEstimator m_estimator;
};
