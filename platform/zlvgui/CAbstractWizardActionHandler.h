#pragma once
// What the wizard's buttons and the window's close request do. The wizard calls a handler only
// for a button that is visible and enabled (Help also from F1 while it is enabled).

#include "platform/zlvgui/CAbstractWizardPart.h"

class CAbstractWizardActionHandler : public CAbstractWizardPart {
    Q_OBJECT
public:
    explicit CAbstractWizardActionHandler(QObject* parent = nullptr);

    // The window is asked to close: true lets the wizard end now (with WIZARD_REJECTED), false
    // keeps it. Here: true.
    virtual bool handleClose();
    // Here: CWizardController::goBack.
    virtual void handleBack();
    // Here: CWizardController::goNext.
    virtual void handleNext();
    // Here: the wizard ends with WIZARD_REJECTED.
    virtual void handleCancel();
    // Here: CWizardController::finish.
    virtual void handleFinish();
    // Here: nothing.
    virtual void handleHelp();
};
