#pragma once
// The order of a wizard's pages. -1 stands for "no page" in every operation: the page before
// the first, and the page after the last.

#include "platform/zlvgui/CAbstractWizardPart.h"

#include <QString>

class CAbstractWizardPage;

class CAbstractWizardPageFlow : public CAbstractWizardPart {
    Q_OBJECT
public:
    // Whether Back is possible from `id`: here, when a page comes before it.
    virtual bool canGoBack(int id) const;
    // Whether `id` is the last page, where Finish replaces Next: here, when its default next
    // page is -1.
    virtual bool isFinalPage(int id) const;
    // The page that Back leads to: here, the page visited before `id`; -1 for the first.
    virtual int getPrevPageId(int id) const;
    // The page that Next leads to; for -1, the first page. Here: the default next page.
    virtual int getNextPageId(int id) const;
    // The page that follows `id` when nothing else is chosen; the table of contents and
    // isFinalPage follow it. For -1, the first page.
    virtual int getDefNextPageId(int id) const = 0;
    // The page's entry in the table of contents, empty for none; here, the page's title.
    virtual QString getPageTocName(int id) const;

    // isFinalPage of the page the wizard shows.
    bool isOnFinalPage() const;

signals:
    // A page's default next page changed: the wizard reads the flow again.
    void defNextPageIdChanged(int pageId);

protected:
    using CAbstractWizardPart::CAbstractWizardPart;

    // The model's page object for `id`, null when there is none (yet).
    CAbstractWizardPage* page(int id) const;
};
