/*
 * Connects a migration to the computer it runs on: Commit starts a local server and returns, and
 * the rest runs on notifications. A started listener makes the library's computer and connects to
 * it; the handshake leads to initialisation, then the system check and, where supported, the
 * document tree, after which the page completes. Revert takes these down in turn and may be called
 * several times, an unfinished call being resumed by a later notification.
 * m_bNotificationsSettled, m_bComputerMade and m_bConnectionEnded carry the state between those
 * calls.
 */
#include "RelocorGUI/WPAgentIntro.h"

#include "RelocorGUI/CRelocorWizardActionStateProvider.h"
#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/InitErrorTexts.h"
#include "RelocorGUI/WizardPageId.h"

#include "agent/app/kit/MessageBoxes.h"
#include "agent/app/kit/UiConstants.h"
#include "agent/core/ServerController.h"
#include "common/ErrStatus.h"
#include "common/Logger.h"
#include "platform/agentmodel/AgentNotifications.h"
#include "platform/zlvgui/CProgressIndicator.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWizardPage>

namespace {

const char kLog[] = "RelocorWizardModel";
const int kHelpTopic = 29378;
// The agent's own server, for this computer's own client only.
const quint16 kLocalPort = 1622;
const quint32 kPeerModesNetwork = 1;
// The product named in the texts of the failures to reach this computer's disks.
const char kAgentProductName[] = "Zolvane Relocor Agent";

} // namespace

// The page's widgets; they belong to the page's source widget.
class WPAgentIntroForm {
public:
    // Fills the page from top to bottom: title, gap, indicator, progress text. The widgets get the
    // page as parent, so Qt deletes them with it and the form keeps plain pointers.
    void setupUi(QWidget* page)
    {
        page->setObjectName(QStringLiteral("WPAgentIntro"));
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(80, layout->contentsMargins().top(), 80, layout->contentsMargins().bottom());
        m_lblTitle = new QLabel(page);
        m_lblTitle->setObjectName(QStringLiteral("m_lblTitle"));
        m_lblTitle->setWordWrap(true);
        m_lblTitle->setAlignment(Qt::AlignCenter);
        layout->addWidget(m_lblTitle);
        layout->addSpacing(10);
        auto* progress = new QVBoxLayout;
        m_lblState = new CProgressIndicator(page);
        m_lblState->setObjectName(QStringLiteral("m_lblState"));
        m_lblState->setIndicatorSize(48);
        m_lblState->setAnimationCentered(true);
        progress->addWidget(m_lblState, 0, Qt::AlignHCenter);
        m_progressDescription = new QLabel(page);
        m_progressDescription->setObjectName(QStringLiteral("m_progressDescription"));
        m_progressDescription->setAlignment(Qt::AlignCenter);
        progress->addWidget(m_progressDescription);
        layout->addLayout(progress);
        layout->addSpacing(40);
    }

    // These stay null until setupUi has run, which needs a source page; the constructor and
    // setProgressState test for that.
    QLabel* m_lblTitle = nullptr;
    CProgressIndicator* m_lblState = nullptr;
    QLabel* m_progressDescription = nullptr;
};

CWPAgentIntro::CWPAgentIntro(CAbstractWizardModel& model, QObject* parent)
    : IWPConnectToAgent(model, WP_AGENT_INTRO, parent), m_form(std::make_unique<WPAgentIntroForm>())
{
    if (QWizardPage* source = sourcePage())
        m_form->setupUi(source);
    setTitle(QObject::tr(IDS_WP_AGENT_EX_ST_INTRO_TITLE));
    const bool appStore = getZRModel() && getZRModel()->isAppStoreEdition();
    // The two-string arg fills both places in one pass, first the Next button's caption and then
    // the application name, so a percent sign in either is not taken for a place.
    if (m_form->m_lblTitle)
        m_form->m_lblTitle->setText(QObject::tr(appStore ? ID_TEXT_AGENT_WELCOME_APPSTORE : ID_TEXT_AGENT_WELCOME)
                                        .arg(QObject::tr(ID_TEXT_CMD_BTN_NEXT), getApplicationName()));
    setProgressState(false, QString());
}

// Defined here and not in the header, because unique_ptr can delete WPAgentIntroForm only where
// that class is complete.
CWPAgentIntro::~CWPAgentIntro() = default;

int CWPAgentIntro::getHelpTopicId()
{
    return kHelpTopic;
}

bool CWPAgentIntro::IsPresentInTOC(QString& name)
{
    name = QObject::tr(IDS_WP_AGENT_EX_ST_INTRO_TOC_NAME);
    return true;
}

// Shows or hides the indicator and its text together. One test stands for both pointers, since
// setupUi sets both; without a source page the call does nothing.
void CWPAgentIntro::setProgressState(bool on, const QString& text)
{
    if (!m_form->m_lblState)
        return;
    m_form->m_lblState->toggleAnimation(on);
    m_form->m_lblState->setVisible(on);
    m_form->m_progressDescription->setText(text);
    m_form->m_progressDescription->setVisible(on);
}

ZrvHandleWrap CWPAgentIntro::migration() const
{
    return getZRLogic()->GetMigrationHandle();
}

void CWPAgentIntro::setBusy(bool busy)
{
    if (auto* provider = qobject_cast<CRelocorWizardActionStateProvider*>(getZRModel()->actionStateProvider()))
        provider->setBusy(busy);
}

void CWPAgentIntro::stopWaiting()
{
    setProgressState(false, QString());
    setBusy(false);
}

void CWPAgentIntro::finishWork()
{
    stopWaiting();
    ExecutionCompleted();
}

void CWPAgentIntro::failAndRevert(const char* shortText, const char* longText, bool withProductName)
{
    const QString product = QString::fromLatin1(kAgentProductName);
    showErrorMessage(getDialogParent(), getApplicationName(), QObject::tr(shortText),
                     withProductName ? QObject::tr(longText).arg(product, product) : QObject::tr(longText));
    RevertPage();
}

// Returns false in every case, which leaves the page executing; finishWork or a rollback ends it
// later. The server is configured in full before Start, and the outcome arrives in
// OnAgentNotification.
bool CWPAgentIntro::Commit()
{
    CRelocorWizardLogic* logic = getZRLogic();
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetType, (migration(), MT_P2V_WITHIN_EXTSTOR));

    // Only this computer's own client may use the server: it listens on the loopback address and
    // lets in only a login that proves to be this process's user.
    Relocor::ServerController* server = logic->getServerController();
    server->SetAuthRequired(::IOChannel::ModeNetwork, true);
    server->SetListenAddress(QHostAddress(QHostAddress::LocalHost), kLocalPort);
    server->SetSecurityLevel(ZLV_SECURITY_LEVEL_PLAIN);
    server->SetUdpAgentEnabled(false);
    server->SetPeerModes(kPeerModesNetwork);
    // The client side gets the same product type in onListenerStarted; change both together, so
    // that the two ends agree.
    if (getZRModel()->isAppStoreEdition())
        server->SetPeerProductType(ZR_PROD_APPSTORE);

    // Turned on before Start, so that the listener's result cannot come while nobody is told of
    // it.
    logic->TurnAgentNotifications(true);
    // From here on Revert has to wait: Back pressed before the listener reports finds the flag
    // false and leaves the rollback to onListenerStarted.
    m_bNotificationsSettled = false;
    server->Start({::IOChannel::ModeNetwork});
    setBusy(true);
    setProgressState(true, QObject::tr(ID_TEXT_COLLECTING_HOST_INFO_STATE));
    return false;
}

void CWPAgentIntro::OnAgentNotification(NOTIFICATION_WORKING type, quint32 result)
{
    ZLV_LOG(L_INFO, kLog, "Agent computer notification, type = %d, error = 0x%x", int(type), unsigned(result));
    switch (toAgentNotification(type)) {
    case AgentNotification::NetListenStarted:
        onListenerStarted(result);
        break;
    case AgentNotification::NetListenStopped:
        if (GetPageState() == PS_REVERTING && Revert())
            RevertCompleted();
        break;
    default:
        break;
    }
}

void CWPAgentIntro::onListenerStarted(quint32 result)
{
    // Back was pressed while the server started: nothing more is to come, so the revert goes on.
    if (GetPageState() == PS_REVERTING) {
        // No computer has been made yet, so nothing else is pending. If the server is running,
        // Revert stops it and returns false, and the stop notification completes the rollback; if
        // it is stopped already, the rollback completes at once.
        m_bNotificationsSettled = true;
        if (Revert())
            RevertCompleted();
        return;
    }
    if (GetPageState() != PS_EXECUTING)
        return;
    if (result != Global::ErrorSuccess) {
        // No client notification is to come; a fresh server is made on the next try.
        m_bNotificationsSettled = true;
        CRelocorWizardLogic* logic = getZRLogic();
        logic->TurnAgentNotifications(false);
        dropServer();
        showListenFailure(result);
        stopWaiting();
        return;
    }
    CRelocorWizardLogic* logic = getZRLogic();
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_CreateComputer, (migration()));
    // Revert may now close the computer to end a step; resetting m_bConnectionEnded gives this new
    // connection its own close.
    m_bComputerMade = true;
    m_bConnectionEnded = false;
    if (getZRModel()->isAppStoreEdition()) {
        ZRV_CHECKED_CALL_ASSERT(ZlvZRAgent_ResetSession, (logic->GetAgentHandle()));
        ZrvHandleWrap peerInfo;
        ZRV_CHECKED_CALL_ASSERT(ZlvZRAgent_GetPeerInfo, (logic->GetAgentHandle(), &peerInfo.GetHandle()));
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVPeerInfo_SetProductType, (peerInfo, ZR_PROD_APPSTORE));
    }
    // Turned on before the connection is asked for, because MN_CONNECT and the notifications after
    // it drive the remaining steps.
    logic->TurnClientNotifications(true);
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_ConnectComputer, (migration()));
}

// The local server is the first step: its failure is told as such, not as one of collecting.
void CWPAgentIntro::showListenFailure(quint32 status)
{
    ZLV_LOG(L_FATAL, kLog, "The local server could not listen on port %u: 0x%X", unsigned(kLocalPort), status);
    const QString port = QString::number(kLocalPort);
    if (status == Global::ErrListenAddressInUse) {
        showErrorMessage(getDialogParent(), getApplicationName(), QObject::tr(IDS_RSPP_ERR_PORT_IN_USE_SHORT).arg(port),
                         QObject::tr(IDS_RSPP_ERR_PORT_IN_USE_LONG).arg(port, QObject::tr(ID_TEXT_CMD_BTN_NEXT)));
        return;
    }
    showErrorMessage(getDialogParent(), getApplicationName(),
                     QObject::tr(IDS_RSPP_ERR_LISTEN_SHORT).arg(QString::fromLatin1(kAgentProductName), port),
                     QObject::tr(IDS_RSPP_ERR_DATA_LOCAL_LONG));
}

// Runs the chain once the connection has been asked for. The first switch sorts out which
// notifications end a step, and the second acts on them, so the flag and a pending rollback are
// dealt with in one place between the two.
void CWPAgentIntro::OnClientNotification(MigrationNotification type, err_status_t error)
{
    ZLV_LOG(L_INFO, kLog, "Client computer notification, type = %d, error = 0x%x", int(type), unsigned(error));
    const int state = GetPageState();
    if (state != PS_EXECUTING && state != PS_REVERTING)
        return;
    const bool ok = error == Global::ErrorSuccess;
    switch (type) {
    case MN_CONNECT:
        // Success is followed by the handshake.
        if (ok)
            return;
        break;
    case MN_DISCONNECT:
    case MN_HANDSHAKE:
    case MN_INITIALIZE_COMPUTER:
    case MN_COLLECT_DOC_ITEMS_TREE:
        break;
    default:
        return;
    }
    m_bNotificationsSettled = true;
    // Back pressed during the step wins over its result: even a successful handshake starts
    // nothing further.
    if (state == PS_REVERTING) {
        if (Revert())
            RevertCompleted();
        return;
    }
    switch (type) {
    // A disconnect counts as a failure here even when its status is success, because the chain
    // still needed the connection.
    case MN_CONNECT:
    case MN_DISCONNECT:
        failAndRevert(IDS_RSPP_ERR_DATA_LOCAL_SHORT, IDS_RSPP_ERR_DATA_LOCAL_LONG);
        break;
    case MN_HANDSHAKE:
        if (!ok) {
            failAndRevert(IDS_RSPP_ERR_DATA_LOCAL_SHORT, IDS_RSPP_ERR_DATA_LOCAL_LONG);
            break;
        }
        // A new step begins, so Revert must wait again, now for the end of the initialisation or a
        // disconnect.
        m_bNotificationsSettled = false;
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_InitializeComputer, (migration()));
        break;
    case MN_INITIALIZE_COMPUTER:
        onComputerInitialized(error);
        break;
    case MN_COLLECT_DOC_ITEMS_TREE:
        // The status is logged and not tested: the page completes with or without the tree.
        ZLV_LOG(L_INFO, kLog, "'Collect doc items tree' result 0x%X", unsigned(error));
        finishWork();
        break;
    default:
        break;
    }
}

void CWPAgentIntro::onComputerInitialized(err_status_t error)
{
    if (error != Global::ErrorSuccess) {
        const InitErrorText& row = initErrorText(error);
        failAndRevert(row.shortText, row.longText, row.withProductName);
        return;
    }
    // ValidateVmOs has already shown its own message or question, so the rollback starts without
    // another.
    if (!ValidateVmOs()) {
        RevertPage();
        return;
    }
    // m_bNotificationsSettled stays true during this collection, so a Revert meanwhile goes
    // straight to its connection check and closes the connection.
    if (getZRLogic()->isDocItemsTreeSupported()) {
        // The page completes with notification 19, whatever the call's own result.
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_CollectDocItemsTree, (migration()));
        return;
    }
    finishWork();
}

// Undoes the chain in stages: end the pending step, close the connection, clear the computer, stop
// the server, delete it. False means that a stage is still running and its notification will call
// Revert again. Example, Back during the initialisation: the first call closes the connection;
// once that is reported, the next clears the computer and stops the server; the stop notification
// brings the call that returns true.
bool CWPAgentIntro::Revert()
{
    if (!m_bNotificationsSettled) {
        ZLV_LOG(L_FATAL, kLog, "Cannot revert now. Waiting for the computer notifications.");
        // A step that may never end (the collection of a disk that does not answer) is not waited
        // for: its connection ends, and the step ends with its notification.
        if (m_bComputerMade && !m_bConnectionEnded) {
            // Set before the close, so that a repeated Revert during the wait does not close a
            // second time.
            m_bConnectionEnded = true;
            ZLV_LOG(L_INFO, kLog, "The connection to this computer's agent ends, so that the step under way ends");
            ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_CloseComputer, (migration()));
        }
        setProgressState(true, QObject::tr(ID_TEXT_CANCEL_WAITING_STATE));
        return false;
    }
    CRelocorWizardLogic* logic = getZRLogic();
    if (GetVal(ZlvZRVMigration_IsComputerConnected, migration(), true)) {
        // The disconnect notification calls Revert again.
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_CloseComputer, (migration()));
        return false;
    }
    // The connection is gone, so the client's notifications have done their part. These steps run
    // again on the call after the listener's stop and must bear being repeated.
    logic->TurnClientNotifications(false);
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_ClearComputer, (migration()));
    m_bComputerMade = false;
    Relocor::ServerController* server = logic->getServerController();
    if (server->GetState() != Relocor::ServerController::Stopped) {
        // The listener's stop notification calls Revert again; a notification that came meanwhile
        // finds the server stopping already.
        if (server->GetState() == Relocor::ServerController::Started)
            server->Stop();
        return false;
    }
    // Left on until the server has stopped: turned off earlier, the notification that resumes
    // Revert would be lost and the rollback would never finish.
    logic->TurnAgentNotifications(false);
    stopWaiting();
    dropServer();
    return true;
}

void CWPAgentIntro::dropServer()
{
    Relocor::ServerController* server = getZRLogic()->getServerController();
    // Its packet workers end with it: a collection under way must not hold them.
    const QStringList left = server->GetComputer()->stopCollecting();
    delete server;
    if (left.isEmpty())
        return;
    showInfoMessage(getDialogParent(), getApplicationName(), QObject::tr(ID_TEXT_COLLECTION_STOPPED_SHORT),
                    QObject::tr(ID_TEXT_COLLECTION_STOPPED_LONG).arg(left.join(QStringLiteral(", "))));
}
