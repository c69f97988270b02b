#pragma once
// What Back, Cancel, closing the window and Help do while a page works: a page at work is
// reverted first and the wizard ends once it has rolled back.

#include "platform/zlvgui/CAbstractWizardActionHandler.h"

class CRelocorWizardModel;
class CRelocorWizardPageLogicWrap;

class CRelocorWizardActionHandler : public CAbstractWizardActionHandler {
    Q_OBJECT
public:
    CRelocorWizardActionHandler();

    bool handleClose() override;
    void handleBack() override;
    void handleCancel() override;
    void handleHelp() override;

    // Set before a page is reverted because the user closed or cancelled the wizard; never cleared.
    bool isCloseRequested() const { return m_bCloseRequested; }
    // Set before the first page is reverted because the user went back from it.
    bool isLeaveRequested() const { return m_bLeaveRequested; }

private:
    CRelocorWizardModel* zrModel() const;
    CRelocorWizardPageLogicWrap* currentPage() const;

    bool m_bCloseRequested = false;
    bool m_bLeaveRequested = false;
};
