/*
 * Gives wizard pages null-tolerant access to the model, the logic and the flow, and picks the help
 * topic for the wizard's situation. Each lookup starts at wizardModel(), so a page in a model of
 * another class gets null from getZRModel and getZRLogic, while getPageFlow still works there. The
 * adapter widget takes the page's title once when built and then follows titleChanged.
 */
#include "RelocorGUI/CRelocorWizardPage.h"

#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"

#include <QCoreApplication>
#include <QWizardPage>

namespace HelpTopic {
enum : int {
    None = 0,
    AgentSide = 29378,
    AppStoreConnection = 29393,
    AppStoreExtStorage = 29378,
    UsbMigration = 33151,
    NetMigration = 33153,
    ExtStorMigration = 33155,
};
} // namespace HelpTopic

CRelocorWizardPage::CRelocorWizardPage(CAbstractWizardModel& model, int pageId, QObject* parent)
    : CDeclarativeWizardProxyPage(model, pageId, parent)
{
    // The adapter reads title() while the page is still under construction, so an override in a
    // derived class is not reached yet. A title set later arrives through titleChanged.
    setSourcePage(new CRelocorWizardPageAdapter(this, nullptr));
    if (QWizardPage* source = sourcePage()) {
        // With a model of another class the source page keeps its default style and palette.
        if (auto* zrModel = qobject_cast<CRelocorWizardModel*>(&model)) {
            source->setStyleSheet(zrModel->getParams().styleSheet);
            source->setPalette(zrModel->getParams().palette);
        }
    }
}

int CRelocorWizardPage::getHelpTopicId()
{
    return HelpTopic::None;
}

void CRelocorWizardPage::OnAgentNotification(NOTIFICATION_WORKING, quint32)
{
}

void CRelocorWizardPage::OnClientNotification(MigrationNotification, err_status_t)
{
}

CRelocorWizardModel* CRelocorWizardPage::getZRModel() const
{
    return qobject_cast<CRelocorWizardModel*>(wizardModel());
}

CRelocorWizardLogic* CRelocorWizardPage::getZRLogic() const
{
    CRelocorWizardModel* model = getZRModel();
    return model ? model->getZRLogic() : nullptr;
}

CAbstractWizardPageFlow* CRelocorWizardPage::getPageFlow() const
{
    CAbstractWizardModel* model = wizardModel();
    return model ? model->pageFlow() : nullptr;
}

QString CRelocorWizardPage::getApplicationName()
{
    return QCoreApplication::applicationName();
}

int CRelocorWizardPage::getWizardHelpTopic() const
{
    CRelocorWizardModel* model = getZRModel();
    CRelocorWizardLogic* logic = getZRLogic();
    if (!model)
        return HelpTopic::None;
    // The edition is tested before the side. On the agent, an App Store edition with a network
    // migration gives 29393, while the same agent without that edition gives 29378 whatever the
    // type, even without a logic.
    if (model->isAppStoreEdition()) {
        if (logic && (logic->isNetMigration() || logic->isUsbMigration()))
            return HelpTopic::AppStoreConnection;
        if (logic && logic->isExtStorMigration())
            return HelpTopic::AppStoreExtStorage;
        return HelpTopic::None;
    }
    if (model->isOnAgent())
        return HelpTopic::AgentSide;
    if (!logic)
        return HelpTopic::None;
    if (logic->isNetMigration())
        return HelpTopic::NetMigration;
    if (logic->isUsbMigration())
        return HelpTopic::UsbMigration;
    if (logic->isExtStorMigration())
        return HelpTopic::ExtStorMigration;
    return HelpTopic::None;
}

CRelocorWizardPageAdapter::CRelocorWizardPageAdapter(CRelocorWizardPage* page, QWidget* parent)
    : QWizardPage(parent), m_page(page)
{
    // The signal reports only later changes, so the present title has to be copied here.
    setTitle(page->title());
    connect(page, &CAbstractWizardPage::titleChanged, this, &CRelocorWizardPageAdapter::onSourcePageTitleChanged);
}

void CRelocorWizardPageAdapter::onSourcePageTitleChanged(QString title)
{
    setTitle(title);
}
