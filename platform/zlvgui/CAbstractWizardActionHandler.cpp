/*
 * Gives each button its default by passing the request on to the model or its controller. Each
 * handler that needs the model looks it up first and does nothing without one.
 */
#include "platform/zlvgui/CAbstractWizardActionHandler.h"

#include "platform/zlvgui/CAbstractWizardModel.h"
#include "platform/zlvgui/CWizardController.h"
#include "platform/zlvgui/WizardTypes.h"

CAbstractWizardActionHandler::CAbstractWizardActionHandler(QObject* parent) : CAbstractWizardPart(parent)
{
}

bool CAbstractWizardActionHandler::handleClose()
{
    return true;
}

void CAbstractWizardActionHandler::handleBack()
{
    if (CAbstractWizardModel* model = wizardModel())
        model->wizardCtrl()->goBack();
}

void CAbstractWizardActionHandler::handleNext()
{
    if (CAbstractWizardModel* model = wizardModel())
        model->wizardCtrl()->goNext();
}

void CAbstractWizardActionHandler::handleCancel()
{
    // Cancel goes straight to done(), which ignores the call if the wizard has already ended, so
    // the first result stands.
    if (CAbstractWizardModel* model = wizardModel())
        model->done(WIZARD_REJECTED);
}

void CAbstractWizardActionHandler::handleFinish()
{
    if (CAbstractWizardModel* model = wizardModel())
        model->wizardCtrl()->finish();
}

void CAbstractWizardActionHandler::handleHelp()
{
}
