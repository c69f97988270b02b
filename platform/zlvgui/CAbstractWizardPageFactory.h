#pragma once
// Makes the page objects of a wizard, one per page id, when the wizard first needs them.

#include "platform/zlvgui/CAbstractWizardPart.h"

class CAbstractWizardModel;
class CAbstractWizardPage;

class CAbstractWizardPageFactory : public CAbstractWizardPart {
    Q_OBJECT
public:
    // A new page for `id`, or null for an id the wizard does not know. A page without a parent
    // becomes the model's child.
    virtual CAbstractWizardPage* createPage(int id, CAbstractWizardModel& model) = 0;

protected:
    using CAbstractWizardPart::CAbstractWizardPart;
};
