/*
 * Lets a QWizardPage widget serve as the view of a declarative wizard page. setSourcePage takes
 * the widget over, createContentInfo hands it to the provider as widget content, and
 * initialization and cleanup are passed on to it. Without a widget the page falls back to its QML
 * view.
 */
#include "platform/zlvgui/CDeclarativeWizardProxyPage.h"

#include "common/Logger.h"
#include "platform/zlvgui/CContentInfo.h"
#include "platform/zlvgui/CDeclarativeWizardContentProvider.h"

#include <QWizardPage>

namespace {

// Widget pages that a proxy page holds; a widget serves one proxy page only.
const char kProxyProperty[] = "_zlv_wizard_proxy_page";

} // namespace

CDeclarativeWizardProxyPage::CDeclarativeWizardProxyPage(CAbstractWizardModel& model, int pageId, QObject* parent)
    : CDeclarativeWizardPage(model, pageId, parent)
{
}

// The guarded pointer is null if the widget was already destroyed elsewhere, for instance by a
// parent it was put into.
CDeclarativeWizardProxyPage::~CDeclarativeWizardProxyPage()
{
    delete m_sourcePage.data();
}

bool CDeclarativeWizardProxyPage::setSourcePage(QWizardPage* page)
{
    const char* refusal = nullptr;
    if (!page)
        refusal = "no page";
    else if (m_sourcePage)
        refusal = "the page has one already";
    else if (page->parentWidget() || page->property(kProxyProperty).isValid())
        refusal = "the widget belongs to another";
    if (refusal) {
        ZLV_LOG(L_WARN, "ZlvGui", "Source page of wizard page %d refused: %s", pageId(), refusal);
        return false;
    }
    m_sourcePage = page;
    // A widget not yet shown has no parent, so this mark is what tells a second proxy page that it
    // is taken. The check is for presence, not value, so page id 0 counts too.
    page->setProperty(kProxyProperty, pageId());
    return true;
}

QWizardPage* CDeclarativeWizardProxyPage::sourcePage() const
{
    return m_sourcePage;
}

CContentInfo* CDeclarativeWizardProxyPage::createContentInfo(CDeclarativeWizardContentProvider* provider,
                                                             const QVariantMap& properties)
{
    if (!m_sourcePage)
        return CDeclarativeWizardPage::createContentInfo(provider, properties);
    return new CWidgetContentInfo(m_sourcePage, provider, properties);
}

void CDeclarativeWizardProxyPage::initializePage()
{
    if (m_sourcePage)
        m_sourcePage->initializePage();
}

void CDeclarativeWizardProxyPage::cleanupPage()
{
    if (m_sourcePage)
        m_sourcePage->cleanupPage();
}
