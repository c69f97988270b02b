/*
 * Answers questions about page order from two sources. Going back follows the controller's record
 * of the pages visited, while going forwards follows getDefNextPageId of the derived flow.
 */
#include "platform/zlvgui/CAbstractWizardPageFlow.h"

#include "platform/zlvgui/CAbstractWizardModel.h"
#include "platform/zlvgui/CAbstractWizardPage.h"
#include "platform/zlvgui/CWizardController.h"

bool CAbstractWizardPageFlow::canGoBack(int id) const
{
    return getPrevPageId(id) != -1;
}

bool CAbstractWizardPageFlow::isFinalPage(int id) const
{
    return getDefNextPageId(id) == -1;
}

int CAbstractWizardPageFlow::getPrevPageId(int id) const
{
    CAbstractWizardModel* model = wizardModel();
    // A flow that is in no model has no history, so canGoBack is false for it.
    return model ? model->wizardCtrl()->previousPageId(id) : -1;
}

int CAbstractWizardPageFlow::getNextPageId(int id) const
{
    return getDefNextPageId(id);
}

QString CAbstractWizardPageFlow::getPageTocName(int id) const
{
    CAbstractWizardPage* shown = page(id);
    return shown ? shown->title() : QString();
}

bool CAbstractWizardPageFlow::isOnFinalPage() const
{
    CAbstractWizardModel* model = wizardModel();
    const int current = model ? model->wizardCtrl()->currentPageId() : -1;
    // The test for -1 has to come first: getDefNextPageId(-1) means the first page, so
    // isFinalPage(-1) would answer another question.
    return current != -1 && isFinalPage(current);
}

CAbstractWizardPage* CAbstractWizardPageFlow::page(int id) const
{
    CAbstractWizardModel* model = wizardModel();
    return model ? model->page(id) : nullptr;
}
