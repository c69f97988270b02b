#pragma once
// A wizard page whose view is a widget, its source page: the wizard shows the widget in its page
// area, and the proxy page passes initializePage and cleanupPage on to it.

#include "platform/zlvgui/CDeclarativeWizardPage.h"

#include <QPointer>

class QWizardPage;

class CDeclarativeWizardProxyPage : public CDeclarativeWizardPage {
    Q_OBJECT
public:
    CDeclarativeWizardProxyPage(CAbstractWizardModel& model, int pageId, QObject* parent = nullptr);
    ~CDeclarativeWizardProxyPage() override;

    // The page owns `page` from now on. Refused (false, logged) for a null page, a widget that
    // another widget holds, or when the page has a source page already.
    bool setSourcePage(QWizardPage* page);
    QWizardPage* sourcePage() const;

    // The source page as widget content; without one, the declarative page's QML.
    CContentInfo* createContentInfo(CDeclarativeWizardContentProvider* provider, const QVariantMap& properties) override;
    void initializePage() override;
    void cleanupPage() override;

private:
    QPointer<QWizardPage> m_sourcePage;
};
