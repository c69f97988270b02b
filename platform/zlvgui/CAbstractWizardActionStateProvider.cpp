/*
 * Works out from the model, its page flow and the page whether each button is shown and enabled,
 * and adds its translated text. Nothing is stored, so each call reflects the current state. A
 * subclass can override getActionStateForPage and still start from the default.
 */
#include "platform/zlvgui/CAbstractWizardActionStateProvider.h"

#include "platform/zlvgui/CAbstractWizardModel.h"
#include "platform/zlvgui/CAbstractWizardPage.h"
#include "platform/zlvgui/CAbstractWizardPageFlow.h"
#include "platform/zlvgui/CWizardController.h"

#include <QCoreApplication>

namespace {

// The text arrives only marked by QT_TRANSLATE_NOOP and is translated here at each call. The
// context string must be the same in both places, or the lookup finds no translation.
WizardActionState state(bool visible, bool enabled, const char* text)
{
    return {{Wizard::ActionVisible, visible},
            {Wizard::ActionEnabled, enabled},
            {Wizard::ActionText, QCoreApplication::translate("CAbstractWizardActionStateProvider", text)}};
}

} // namespace

CAbstractWizardActionStateProvider::CAbstractWizardActionStateProvider(QObject* parent) : CAbstractWizardPart(parent)
{
}

WizardActionState CAbstractWizardActionStateProvider::getActionStateForPage(WizardActions::ActionType type, int pageId)
{
    return getDefaultActionState(type, pageId);
}

WizardActionState CAbstractWizardActionStateProvider::getDefaultActionState(WizardActions::ActionType type, int pageId)
{
    CAbstractWizardModel* model = wizardModel();
    CAbstractWizardPageFlow* flow = model ? model->pageFlow() : nullptr;
    CAbstractWizardPage* page = model ? model->page(pageId) : nullptr;
    // The model, flow and page may each be null, so every value below is guarded. Without a page,
    // Next is visible but disabled and Finish is hidden.
    const bool moving = model && (model->isRollingBack() || model->hasFinished());
    const bool finalPage = flow && page && flow->isFinalPage(pageId);
    const bool complete = page && page->isComplete();

    switch (type) {
    case WizardActions::ActionBack:
        return state(true, !moving && flow && page && flow->canGoBack(pageId), QT_TRANSLATE_NOOP("CAbstractWizardActionStateProvider", "Back"));
    case WizardActions::ActionNext:
        return state(!finalPage, !moving && complete, QT_TRANSLATE_NOOP("CAbstractWizardActionStateProvider", "Next"));
    case WizardActions::ActionCancel:
        return state(true, true, QT_TRANSLATE_NOOP("CAbstractWizardActionStateProvider", "Cancel"));
    case WizardActions::ActionFinish:
        return state(finalPage, !moving && complete, QT_TRANSLATE_NOOP("CAbstractWizardActionStateProvider", "Finish"));
    case WizardActions::ActionHelp:
        return state(true, true, QT_TRANSLATE_NOOP("CAbstractWizardActionStateProvider", "Help"));
    }
    // Reached only for a value that is none of the cases above.
    return {};
}
