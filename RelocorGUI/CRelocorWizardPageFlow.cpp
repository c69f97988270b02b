/*
 * Answers the wizard's questions about page order by looking up the page object for an id and
 * asking it. WP_NONE stands for "before the first page" as input and "no page" as result. An id
 * whose page does not exist, or is of another class, gets a neutral answer: no next page, not
 * final, no contents entry.
 */
#include "RelocorGUI/CRelocorWizardPageFlow.h"

#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/CRelocorWizardPageLogicWrap.h"
#include "RelocorGUI/WizardPageId.h"

CRelocorWizardPageFlow::CRelocorWizardPageFlow() : CAbstractWizardPageFlow(nullptr)
{
}

CRelocorWizardModel* CRelocorWizardPageFlow::zrModel() const
{
    return qobject_cast<CRelocorWizardModel*>(wizardModel());
}

CRelocorWizardPageLogicWrap* CRelocorWizardPageFlow::zrPage(int id) const
{
    return qobject_cast<CRelocorWizardPageLogicWrap*>(page(id));
}

int CRelocorWizardPageFlow::getFirstPageId() const
{
    CRelocorWizardModel* model = zrModel();
    // Without a Relocor model the client's first page is chosen.
    return model && model->isOnAgent() ? WP_AGENT_INTRO : WP_MIGRATION_MODE;
}

bool CRelocorWizardPageFlow::canGoBack(int id) const
{
    CRelocorWizardModel* model = zrModel();
    // Either flag allows Back on any page, even the first, without asking the base class.
    if (model && (model->getParams().flags & (WizardFlags::FinishWithMigration | WizardFlags::BackLeavesWizard)))
        return true;
    return CAbstractWizardPageFlow::canGoBack(id);
}

bool CRelocorWizardPageFlow::isFinalPage(int id) const
{
    CRelocorWizardPageLogicWrap* shown = zrPage(id);
    // The default next page decides, not GetNextPageId, so a page that overrides only the latter
    // does not change this answer.
    return shown && shown->GetDefNextPageId() == WP_NONE;
}

int CRelocorWizardPageFlow::getPrevPageId(int id) const
{
    // Steps back until an interactive page or WP_NONE turns up. If the page before this one is not
    // interactive and the one before that is, the second step gives the result. Ids without a
    // usable page are skipped as well.
    do {
        id = CAbstractWizardPageFlow::getPrevPageId(id);
        CRelocorWizardPageLogicWrap* before = zrPage(id);
        if (id == WP_NONE || (before && before->IsInteractive()))
            break;
    } while (true);
    return id;
}

int CRelocorWizardPageFlow::getNextPageId(int id) const
{
    if (id == WP_NONE)
        return getFirstPageId();
    CRelocorWizardPageLogicWrap* shown = zrPage(id);
    return shown ? shown->GetNextPageId() : WP_NONE;
}

int CRelocorWizardPageFlow::getDefNextPageId(int id) const
{
    if (id == WP_NONE)
        return getFirstPageId();
    CRelocorWizardPageLogicWrap* shown = zrPage(id);
    // Unlike getNextPageId, this call can change the model, by adding the page it names.
    const int next = shown ? shown->GetDefNextPageId() : WP_NONE;
    // The wizard asks for the page right after; it has to exist by then.
    if (next != WP_NONE && !page(next) && wizardModel())
        wizardModel()->addPage(next);
    return next;
}

QString CRelocorWizardPageFlow::getPageTocName(int id) const
{
    QString name;
    CRelocorWizardPageLogicWrap* shown = zrPage(id);
    if (shown && shown->IsPresentInTOC(name))
        return name;
    // Whatever the page wrote into the name is dropped when it answers false.
    return QString();
}
