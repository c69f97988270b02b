/*
 * Takes the base class's state for a button and narrows it: a button may be hidden or disabled
 * here, but one that the base class hides or disables is not turned on. The captions are replaced
 * by this wizard's texts. The busy flag is the only state of its own, and changing it makes the
 * controller update the buttons.
 */
#include "RelocorGUI/CRelocorWizardActionStateProvider.h"

#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/CRelocorWizardPageLogicWrap.h"

#include "agent/app/kit/UiConstants.h"
#include "platform/zlvgui/CAbstractWizardPageFlow.h"
#include "platform/zlvgui/CWizardController.h"

#include <QCoreApplication>

namespace {

QString text(const char* source)
{
    return QCoreApplication::translate("QObject", source);
}

} // namespace

CRelocorWizardActionStateProvider::CRelocorWizardActionStateProvider() : CAbstractWizardActionStateProvider(nullptr)
{
}

// A plain flag, not a counter: after two calls with true, one call with false ends the busy state.
// An unchanged value returns early and spares the update.
void CRelocorWizardActionStateProvider::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (CAbstractWizardModel* model = wizardModel())
        model->wizardCtrl()->updateWizardActions();
}

WizardActionState CRelocorWizardActionStateProvider::getActionStateForPage(WizardActions::ActionType type, int pageId)
{
    WizardActionState state = CAbstractWizardActionStateProvider::getActionStateForPage(type, pageId);
    auto* model = qobject_cast<CRelocorWizardModel*>(wizardModel());
    // The page is looked up by the id asked for, which need not be the current one. When it is not
    // found, Back keeps the base class's enabled state.
    auto* page = model ? qobject_cast<CRelocorWizardPageLogicWrap*>(model->page(pageId)) : nullptr;
    const bool visible = state.value(Wizard::ActionVisible).toBool();
    const bool enabled = state.value(Wizard::ActionEnabled).toBool();
    switch (type) {
    case WizardActions::ActionBack: {
        const bool shown = visible && !(model && model->pageFlow() && model->pageFlow()->isOnFinalPage());
        state.insert(Wizard::ActionVisible, shown);
        if (shown)
            state.insert(Wizard::ActionEnabled, enabled && (!page || page->IsBackEnabled()));
        state.insert(Wizard::ActionText, text(ID_TEXT_CMD_BTN_BACK));
        break;
    }
    case WizardActions::ActionNext:
        if (visible)
            state.insert(Wizard::ActionEnabled, enabled && !m_busy);
        state.insert(Wizard::ActionText, text(ID_TEXT_CMD_BTN_NEXT));
        break;
    case WizardActions::ActionFinish:
        // The flag and the logic object are tested first, so the library is asked only in a wizard
        // that ends with the migration and has a logic object to give the handle.
        if (visible && model && (model->getParams().flags & WizardFlags::FinishWithMigration) && model->getZRLogic() &&
            GetVal(ZlvZRVMigration_IsVmMustCreated, model->getZRLogic()->GetMigrationHandle(), true))
            state.insert(Wizard::ActionVisible, false);
        state.insert(Wizard::ActionText, text(ID_TEXT_CMD_BTN_FINISH));
        break;
    case WizardActions::ActionHelp:
        state.insert(Wizard::ActionVisible, false);
        break;
    default:
        break;
    }
    return state;
}
