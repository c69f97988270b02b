#pragma once
// Makes the wizard's pages by id and hands each to the page state controller.

#include "platform/zlvgui/CAbstractWizardPageFactory.h"

class CRelocorWizardPageFactory : public CAbstractWizardPageFactory {
    Q_OBJECT
public:
    CRelocorWizardPageFactory();

    // Null for an id the wizard does not know.
    CAbstractWizardPage* createPage(int id, CAbstractWizardModel& model) override;
};
