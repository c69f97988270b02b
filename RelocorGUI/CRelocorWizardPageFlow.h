#pragma once
// The order of the wizard's pages: the first page by side, and every other answer from the
// pages' own routing (GetNextPageId, GetDefNextPageId, IsPresentInTOC, IsInteractive).

#include "platform/zlvgui/CAbstractWizardPageFlow.h"

class CRelocorWizardModel;
class CRelocorWizardPageLogicWrap;

class CRelocorWizardPageFlow : public CAbstractWizardPageFlow {
    Q_OBJECT
public:
    CRelocorWizardPageFlow();

    bool canGoBack(int id) const override;
    bool isFinalPage(int id) const override;
    int getPrevPageId(int id) const override;
    int getNextPageId(int id) const override;
    int getDefNextPageId(int id) const override;
    QString getPageTocName(int id) const override;

    int getFirstPageId() const;

private:
    CRelocorWizardModel* zrModel() const;
    CRelocorWizardPageLogicWrap* zrPage(int id) const;
};
