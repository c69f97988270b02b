#pragma once
// Says how the wizard's buttons look on a page: visible, enabled and their texts. The wizard asks
// it again whenever the page or its completeness changes and on CWizardController::updateWizardActions.

#include "platform/zlvgui/CAbstractWizardPart.h"
#include "platform/zlvgui/WizardTypes.h"

class CAbstractWizardActionStateProvider : public CAbstractWizardPart {
    Q_OBJECT
public:
    explicit CAbstractWizardActionStateProvider(QObject* parent = nullptr);

    // The state the wizard shows; here, the default state.
    virtual WizardActionState getActionStateForPage(WizardActions::ActionType type, int pageId);
    // Back is enabled when the flow can go back, Next and Finish when the page is complete, and
    // Finish replaces Next on the final page; while the wizard rolls pages back or after it
    // ended, Back, Next and Finish are disabled. Cancel and Help are always there.
    virtual WizardActionState getDefaultActionState(WizardActions::ActionType type, int pageId);
};
