/*
 * Feeds the migration's progress events to the stage handler and shows the result: start() puts up
 * the header and the preparing text, and update() moves the bar and replaces the description.
 */
#include "RelocorGUI/CTransferProgressOperation.h"

#include "RelocorGUI/CTransferStageHandler.h"

#include "agent/app/kit/UiConstants.h"

#include <QCoreApplication>

CTransferProgressOperation::CTransferProgressOperation(QObject* parent, int weight, CRemainingTimeEstimator::Clock clock)
    : CAbstractProgressOperation(parent), m_stageHandler(new CTransferStageHandler(this, std::move(clock))),
      m_nWeight(weight)
{
    setPausable(true);
}

void CTransferProgressOperation::start()
{
    m_stageHandler->reset();
    CAbstractProgressOperation::start();
    setName(QCoreApplication::translate("QObject", ID_TEXT_MIGRATION_HEADER));
    setDescription(QCoreApplication::translate("QObject", ID_TEXT_MIGRATION_PREPARING_STAGE));
}

void CTransferProgressOperation::update(int stage, int stagePercent, int overallPercent)
{
    m_stageHandler->update(stage, stagePercent);
    // With a weight of 50, an overall 80 percent fills 40 percent of the bar; fractions are cut
    // off.
    setProgress(int(overallPercent * (m_nWeight / 100.0)));
    setDescription(m_stageHandler->description());
}
