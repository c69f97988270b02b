/*
 * Ties each page's signals to the wizard's course. Both handlers find the page through sender(),
 * so they see one only when its signal calls them; a plain call finds none. A page that starts to
 * execute or revert becomes the one activePage() returns, and a finished rollback either ends the
 * model with a result or enters the page again.
 */
#include "RelocorGUI/CRelocorWizardPageStateController.h"

#include "RelocorGUI/CRelocorWizardActionHandler.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/CRelocorWizardPageLogicWrap.h"

CRelocorWizardPageStateController::CRelocorWizardPageStateController(CRelocorWizardModel* model)
    : QObject(model), m_model(model)
{
}

void CRelocorWizardPageStateController::onPageCreated(CRelocorWizardPageLogicWrap* page)
{
    connect(page, &CRelocorWizardPageLogicWrap::stateChanged, this, &CRelocorWizardPageStateController::onPageStateChanged);
    connect(page, &CAbstractWizardPage::pageRolledBack, this, &CRelocorWizardPageStateController::onPageRolledBack);
}

void CRelocorWizardPageStateController::onPageStateChanged(int)
{
    auto* page = qobject_cast<CRelocorWizardPageLogicWrap*>(sender());
    if (page && (page->GetPageState() == PS_EXECUTING || page->GetPageState() == PS_REVERTING))
        m_activePage = page;
}

void CRelocorWizardPageStateController::onPageRolledBack()
{
    auto* handler = qobject_cast<CRelocorWizardActionHandler*>(m_model->actionHandler());
    // Tested before the leave request, so with both pending the wizard ends as closed.
    if (handler && handler->isCloseRequested()) {
        m_model->done(CRelocorWizardModel::kResultClosedAfterRevert);
        return;
    }
    if (handler && handler->isLeaveRequested()) {
        m_model->done(CRelocorWizardModel::kResultBackToAgent);
        return;
    }
    if (m_model->isRollingBack())
        return;
    if (auto* page = qobject_cast<CRelocorWizardPageLogicWrap*>(sender()))
        page->enterPage(GUI::NoDirection);
}

CRelocorWizardPageLogicWrap* CRelocorWizardPageStateController::activePage() const
{
    // Null again once the page has been destroyed.
    return m_activePage.data();
}
