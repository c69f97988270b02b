/*
 * Decides whether a wish to leave the wizard takes effect at once or waits until the current page
 * is undone. When a page has to be undone, the handlers note the reason in a flag, start the
 * rollback and return without ending the wizard. The flag is set before rollBackPage(), so that
 * code run by the rollback can already read it.
 */
#include "RelocorGUI/CRelocorWizardActionHandler.h"

#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/CRelocorWizardPageLogicWrap.h"

#include "common/Logger.h"
#include "platform/zlvgui/CAbstractWizardPageFlow.h"
#include "platform/zlvgui/CWizardController.h"

namespace {

const char kLog[] = "RelocorWizardModel";

bool atWork(const CRelocorWizardPageLogicWrap* page)
{
    return page->GetPageState() == PS_EXECUTING || page->GetPageState() == PS_REVERTING;
}

} // namespace

CRelocorWizardActionHandler::CRelocorWizardActionHandler() : CAbstractWizardActionHandler(nullptr)
{
}

CRelocorWizardModel* CRelocorWizardActionHandler::zrModel() const
{
    return qobject_cast<CRelocorWizardModel*>(wizardModel());
}

CRelocorWizardPageLogicWrap* CRelocorWizardActionHandler::currentPage() const
{
    CAbstractWizardModel* model = wizardModel();
    return model ? qobject_cast<CRelocorWizardPageLogicWrap*>(model->wizardCtrl()->currentPage()) : nullptr;
}

// True lets the window close, false keeps it open. A page that blocks closing is not rolled back
// either, so the request has no effect on it.
bool CRelocorWizardActionHandler::handleClose()
{
    CRelocorWizardPageLogicWrap* page = currentPage();
    if (!page || !atWork(page))
        return true;
    if (page->IsCloseBlocked())
        return false;
    ZLV_LOG(L_INFO, kLog, "Handle wizard closing event");
    m_bCloseRequested = true;
    page->rollBackPage();
    return false;
}

void CRelocorWizardActionHandler::handleBack()
{
    CRelocorWizardModel* model = zrModel();
    CRelocorWizardPageLogicWrap* page = currentPage();
    // Back leaves the wizard only under one of the two flags and on a page with no predecessor
    // (previous id -1); in other cases the base class handles it.
    const bool leaves = model && page && model->pageFlow() &&
                        (model->getParams().flags & (WizardFlags::FinishWithMigration | WizardFlags::BackLeavesWizard)) &&
                        model->pageFlow()->getPrevPageId(page->pageId()) == -1;
    if (!leaves) {
        CAbstractWizardActionHandler::handleBack();
        return;
    }
    // A page at work holds what it set up (the local server, a connection): it is undone first,
    // and the page state controller ends the wizard once it has rolled back.
    if (atWork(page)) {
        m_bLeaveRequested = true;
        page->rollBackPage();
        return;
    }
    model->done(CRelocorWizardModel::kResultBackToAgent);
}

void CRelocorWizardActionHandler::handleCancel()
{
    CRelocorWizardPageLogicWrap* page = currentPage();
    if (!page) {
        CAbstractWizardActionHandler::handleCancel();
        return;
    }
    // True means that the page dealt with the cancel itself. Otherwise it is rolled back whatever
    // its state, unlike in handleClose(), which looks at the state first.
    if (page->HandleCancel())
        return;
    m_bCloseRequested = true;
    page->rollBackPage();
}

void CRelocorWizardActionHandler::handleHelp()
{
    // The topic comes from the visual page, so the cast here is to another class than in
    // currentPage().
    CAbstractWizardModel* model = wizardModel();
    auto* page = model ? qobject_cast<CRelocorWizardPage*>(model->wizardCtrl()->currentPage()) : nullptr;
    if (!page)
        return;
    const int topic = page->getHelpTopicId();
    if (CRelocorWizardModel* zr = zrModel()) {
        ZLV_LOG(L_WARN, kLog, "help request");
        zr->requestHelpTopic(topic);
    } else {
        ZLV_LOG(L_WARN, kLog, "No model for help request");
    }
}
