/*
 * Follows one stage at a time and decides whether its remaining time is shown. A new stage
 * restarts the estimator and waits; the first estimate then settles whether times are shown or
 * dropped until the stage changes. description() only reads this state, so it is current after
 * each update().
 */
#include "RelocorGUI/CTransferStageHandler.h"

#include "agent/app/kit/UiConstants.h"

#include <QCoreApplication>

namespace {

QString text(const char* source)
{
    return QCoreApplication::translate("QObject", source);
}

// Migration stages as the library numbers them in its progress events.
enum MigrationStage : int {
    StageTransferring = 6,
    StageTransferringNext = 7,
    StageOsReconfiguration = 8,
    StageCopyingVm = 12,
    StageBrowserSettings = 16,
    StageDocuments = 22,
    StageDeletingTempData = 23,
};

} // namespace

CTransferStageHandler::CTransferStageHandler(QObject* parent, CRemainingTimeEstimator::Clock clock)
    : QObject(parent), m_estimator(CRemainingTimeEstimator::SinceLastEstimate, std::move(clock))
{
}

void CTransferStageHandler::reset()
{
    m_estimator.reset(CRemainingTimeEstimator::SlidingWindow);
    m_nEstimateState = NoEstimate;
    // None of the named stages is 0, so the first of them to arrive counts as new. Until then the
    // description is just "...".
    m_nStage = 0;
}

void CTransferStageHandler::update(int stage, int percent)
{
    if (stage != m_nStage) {
        m_nStage = stage;
        m_estimator.reset(CRemainingTimeEstimator::SlidingWindow);
        m_nEstimateState = AwaitingEstimate;
    } else if (m_nEstimateState == NoEstimate) {
        return;
    }
    // Right after a reset this call falls inside the estimator's five-second interval and takes no
    // sample. The window needs two samples, so a time appears about ten seconds into a stage at
    // the earliest.
    m_estimator.update(percent);
    const int seconds = m_estimator.remainingSeconds();
    // Settled once per stage: a time already on show stays when it later drops to a second or
    // less.
    if (m_nEstimateState == AwaitingEstimate && seconds >= 0)
        m_nEstimateState = seconds > 1 ? ShowingEstimate : NoEstimate;
}

QString CTransferStageHandler::description() const
{
    const QString tail =
        m_nEstimateState == ShowingEstimate ? remainingText(m_estimator.remainingSeconds()) : QStringLiteral("...");
    return stageText(m_nStage) + tail;
}

QString CTransferStageHandler::stageText(int stage)
{
    switch (stage) {
    case StageTransferring:
    case StageTransferringNext:
        return text(ID_TEXT_MIGRATION_TRANSFERRING_STAGE);
    case StageOsReconfiguration:
        return text(ID_TEXT_MIGRATION_OS_RECONFIG_STAGE);
    case StageCopyingVm:
        return text(ID_TEXT_MIGRATION_COPYING_VM_STAGE);
    case StageBrowserSettings:
        return text(ID_TEXT_MIGRATION_BROWSER_SETTINGS_STAGE);
    case StageDocuments:
        return text(ID_TEXT_MIGRATION_DOCUMENTS_STAGE);
    case StageDeletingTempData:
        return text(ID_TEXT_MIGRATION_DELETING_TEMP_DATA_STAGE);
    }
    // An unnamed stage has no text, so the description is only its tail.
    return QString();
}

QString CTransferStageHandler::remainingText(int seconds)
{
    // From 60 seconds up there is at least one hour or minute, so the text built below is not
    // empty.
    if (seconds < 60)
        return text(IDS_TIME_REMAIN_REMAINING).arg(text(IDS_TIME_REMAIN_LESS_MIN));
    const int hours = seconds >= 3600 ? seconds / 3600 : 0;
    QString time;
    if (hours == 1)
        time = text(IDS_TIME_REMAIN_HOUR);
    else if (hours > 1)
        time = text(IDS_TIME_REMAIN_HOURS).arg(hours);
    // 3725 s gives 1 hour and 125 / 60 = 2 minutes, the odd seconds being dropped; 7200 s gives 2
    // hours and no minutes part.
    const int minutes = (seconds - hours * 3600) / 60;
    if (minutes >= 1) {
        if (hours > 0)
            time += QStringLiteral(" %1 ").arg(text(IDS_TIME_REMAIN_AND));
        time += minutes == 1 ? text(IDS_TIME_REMAIN_MINUTE) : text(IDS_TIME_REMAIN_MINUTES).arg(minutes);
    }
    return text(IDS_TIME_REMAIN_REMAINING).arg(time);
}
