#pragma once
// The wizard's buttons on a page: the library's states with this wizard's texts, Back hidden on
// the last page, Next off while a page works in the background, Finish hidden while a VM is to
// be created by a wizard that ends with the migration.

#include "platform/zlvgui/CAbstractWizardActionStateProvider.h"

class CRelocorWizardActionStateProvider : public CAbstractWizardActionStateProvider {
    Q_OBJECT
public:
    CRelocorWizardActionStateProvider();

    // A change asks the wizard for the buttons' states again.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

    WizardActionState getActionStateForPage(WizardActions::ActionType type, int pageId) override;

private:
    bool m_busy = false;
};
