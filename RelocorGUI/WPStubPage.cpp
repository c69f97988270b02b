/*
 * Serves the network connection page and the automatic logon page with one class, choosing title,
 * routing and behaviour by pageId(). The routes come from WizardRouting, which needs both the
 * model and the session's logic. On the connection page Initialize switches the client
 * notifications on and Revert switches them off; a disconnect goes to the base class's handler.
 */
#include "RelocorGUI/WPStubPage.h"

#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/WizardPageId.h"
#include "RelocorGUI/WizardRouting.h"

#include "common/Logger.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWizardPage>

namespace {

const char kLog[] = "RelocorWizardModel";

QString stubTitle(int id)
{
    switch (id) {
    case WP_CONNECT_VIA_NETWORK:
        return QStringLiteral("Network Connection");
    case WP_ENABLE_AUTO_LOGON:
        return QStringLiteral("Automatic Logon");
    }
    // An id without a case gets an empty title.
    return QString();
}

} // namespace

WPStubPage::WPStubPage(CAbstractWizardModel& model, int pageId, QObject* parent)
    : CRelocorWizardPageLogicWrap(model, pageId, parent)
{
    setTitle(stubTitle(pageId));
    // The label is built only where the page has a source widget; otherwise the title alone is
    // set.
    if (QWizardPage* source = sourcePage()) {
        auto* layout = new QVBoxLayout(source);
        auto* label = new QLabel(title(), source);
        label->setObjectName(QStringLiteral("m_lblTitle"));
        layout->addWidget(label);
        layout->addStretch(1);
        // The label copied the title once, so it has to follow later changes through this signal.
        connect(this, &CAbstractWizardPage::titleChanged, label, &QLabel::setText);
    }
}

bool WPStubPage::isConnectionPage() const
{
    const int id = pageId();
    return id == WP_CONNECT_VIA_NETWORK;
}

int WPStubPage::GetDefNextPageId()
{
    CRelocorWizardModel* model = getZRModel();
    CRelocorWizardLogic* logic = getZRLogic();
    // Without a model or logic there is nothing to route by, so the answer is -1, no page.
    if (!model || !logic)
        return WP_NONE;
    switch (pageId()) {
    case WP_CONNECT_VIA_NETWORK:
        return WizardRouting::connectionDefNextPage(*model);
    case WP_ENABLE_AUTO_LOGON:
        return WP_EXCLUDE_DOCS_MIGRATION;
    }
    return WP_NONE;
}

int WPStubPage::GetNextPageId()
{
    CRelocorWizardModel* model = getZRModel();
    CRelocorWizardLogic* logic = getZRLogic();
    if (!model || !logic)
        return WP_NONE;
    switch (pageId()) {
    case WP_CONNECT_VIA_NETWORK:
        return WizardRouting::connectionNextPage(*model, *logic);
    case WP_ENABLE_AUTO_LOGON:
        // Unlike the fixed default, this asks the session: with no document tree but VM profiles
        // supported, the default is page 8 and the real next page is 9.
        return WizardRouting::documentsOrLaterPage(*logic);
    }
    return GetDefNextPageId();
}

int WPStubPage::getHelpTopicId()
{
    return getWizardHelpTopic();
}

void WPStubPage::Initialize()
{
    CRelocorWizardLogic* logic = getZRLogic();
    if (!logic)
        return;
    if (isConnectionPage())
        logic->TurnClientNotifications(true);
}

bool WPStubPage::Revert()
{
    // Undoes the switch made in Initialize under the same page test, so the logon page never
    // touches the notifications.
    if (isConnectionPage() && getZRLogic())
        getZRLogic()->TurnClientNotifications(false);
    return true;
}

void WPStubPage::OnClientNotification(MigrationNotification type, err_status_t error)
{
    ZLV_LOG(L_INFO, kLog, "Client computer notification, type = %u, error = 0x%x", unsigned(type), unsigned(error));
    if (type == MN_DISCONNECT)
        handleConnectionLost();
}
