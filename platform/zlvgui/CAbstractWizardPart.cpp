/*
 * Holds the link from a part to its model, null once the model is destroyed.
 */
#include "platform/zlvgui/CAbstractWizardPart.h"

#include "platform/zlvgui/CAbstractWizardModel.h"

CAbstractWizardPart::CAbstractWizardPart(QObject* parent) : QObject(parent)
{
}

CAbstractWizardModel* CAbstractWizardPart::wizardModel() const
{
    return m_model;
}
