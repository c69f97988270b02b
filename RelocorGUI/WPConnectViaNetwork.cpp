/*
 * Connects the migration to an agent on another computer and follows the connection until that
 * computer has been described. Agents are found over UDP: the library's callback queues its events
 * to the page, which keeps the list that the view shows. A connection begins either with an
 * address, through Commit, or with an agent's request that answers the passcode on show. Client
 * notifications then drive the handshake, the initialisation and the document tree, and a refused
 * handshake may be tried again with an older protocol or new credentials. m_bConnecting marks the
 * time up to the end of the initialisation, and Revert depends on it.
 */
#include "RelocorGUI/WPConnectViaNetwork.h"

#include "RelocorGUI/AgentInstaller.h"
#include "RelocorGUI/CClientAuthDlg.h"
#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/WizardPageId.h"

#include "agent/app/kit/MessageBoxes.h"
#include "common/Logger.h"
#include "platform/communication/PasscodeCrypto.h"
#include "platform/zlvgui/CContentInfo.h"
#include "platform/zlvgui/CDeclarativeWizardContentProvider.h"
#include "platform/zlvgui/CWizardController.h"

#include <QCursor>
#include <QQuickItem>

namespace {

const char kLog[] = "RelocorWizardModel";
const char kAgentName[] = "Zolvane Relocor Agent";
const char kProductName[] = "Zolvane Relocor";

namespace HelpTopic {
enum : int { AppStore = 29393, Default = 33153 };
}

// Typed as quint32 to match the size of 4 that configureAgent passes along with its numeric
// parameters.
enum : quint32 {
    kAgentPort = 1622,
    kSecurityLevel = 2,
    // An agent gets the last flag of its CAgentData set when it uses exactly this version. One
    // that uses 8 is listed too, with the flag false.
    kFullProtocolVersion = 9,
    kOlderProtocolVersion = 8,
    kAgentEndpointType = ZRV_UDP_ENDPOINT_AGENT,
};

// The ports the agent needs open, for the connection error.
const quint16 kAgentPorts[] = {1620, 1621, 1622, 1623};

// Statuses of a handshake and of the source's initialisation that the page tells apart.
enum PageStatus : err_status_t {
    // The First and Last pairs are the ends of ranges that processHandshakeNotify tests
    // inclusively, so codes in between take the same path. A code with a case of its own in that
    // switch is taken before the ranges.
    StHandshakeVersionFirst = Global::ErrHandshakeVersion,
    StHandshakeVersionLast = Global::ErrPacketVersionOld,
    StOlderProtocol = Global::ErrOlderProtocol,
    StAuthFailed = Global::ErrAuthFailed,
    StAuthNotAdministrator = Global::ErrAuthNotAdministrator,
    StAuthEmptyPassword = Global::ErrAuthEmptyPassword,
    StAuthInvalid = Global::ErrAuthInvalid,
    StLocalCredentialsRefused = Global::ErrLocalCredentialsRefused,
    StPasscodeFirst = Global::ErrPasscodeMissing,
    StPasscodeLast = Global::ErrPasscodeMismatch,
    StInitNoDriver = Global::ErrInitNoDriver,
    StInitNoLib = Global::ErrInitNoLibrary,
    StInitHddPrivileges = Global::ErrSysDataNoDiskAccess,
    StInitNoRawAccess = Global::ErrInitNoRawAccess,
    StInitSnapApi = Global::ErrInitSnapshotLibrary,
    StInitSnapApiLast = Global::ErrInitSnapshotLibraryOther,
};

void showError(const QString& message, const QString& description)
{
    showErrorMessage(CRelocorWizardPage::getDialogParent(), CRelocorWizardPage::getApplicationName(), message,
                     description);
}

// Reads parameter `index` of an event through `convert`; a handle read so belongs to the caller.
template <typename T>
ZLV_INT32 eventParam(ZRV_HANDLE hEvent, ZLV_UINT32 index, ZLV_INT32 (*convert)(ZRV_HANDLE, T*), T* value)
{
    ZrvHandleWrap hParam;
    ZLV_INT32 rc = ZlvZRVEvent_GetParam(hEvent, index, &hParam.GetHandle());
    // A negative result means failure, as in the rest of the page. The caller must not use value
    // then, since convert has not run.
    if (rc < 0) {
        ZLV_LOG(L_FATAL, kLog, "Error: Unable to get event param. error 0x%X", unsigned(rc));
        return rc;
    }
    rc = convert(hParam, value);
    if (rc < 0)
        ZLV_LOG(L_FATAL, kLog, "Error: Unable to get event param value. error 0x%X", unsigned(rc));
    return rc;
}

// A failure of a call whose result the page only logs: false after logging `line` with the result.
bool logged(ZLV_INT32 rc, const char* line)
{
    if (rc >= 0)
        return true;
    // The text is itself the format string, so it must hold exactly one conversion for an unsigned
    // value, like the 0x%X of the callers.
    ZLV_LOG(L_FATAL, kLog, line, unsigned(rc));
    return false;
}

} // namespace

CWPConnectViaNetwork::CWPConnectViaNetwork(CAbstractWizardModel& model, int pageId, QObject* parent)
    : IWPConnectToAgent(model, pageId, parent)
{
    setTitle(tr("Connecting to %1").arg(QLatin1String(kAgentName)));
}

CWPConnectViaNetwork::~CWPConnectViaNetwork()
{
    // Once these return no callback runs with this page; the slots it queued go with the page.
    if (m_hWhoIsHere)
        ZlvZRVUdp_RegHandler(m_hWhoIsHere, nullptr, nullptr);
    // The passcode is withdrawn before its handler goes, so that it does not stay on offer with no
    // page to answer a request.
    if (m_hPasscode) {
        ZlvZRVUdpPasscode_Set(m_hPasscode, "");
        ZlvZRVUdp_RegHandler(m_hPasscode, nullptr, nullptr);
    }
}

int CWPConnectViaNetwork::getHelpTopicId()
{
    CRelocorWizardModel* model = getZRModel();
    return model && model->isAppStoreEdition() ? HelpTopic::AppStore : HelpTopic::Default;
}

QUrl CWPConnectViaNetwork::pageQml() const
{
    return QUrl(QStringLiteral("qrc:/relocorwizard/qml/WPConnectViaNetwork.qml"));
}

CContentInfo* CWPConnectViaNetwork::createContentInfo(CDeclarativeWizardContentProvider* provider,
                                                      const QVariantMap& properties)
{
    return new CQmlContentInfo(pageQml(), provider, properties);
}

bool CWPConnectViaNetwork::IsPresentInTOC(QString& name)
{
    name = tr("Connecting to Agent");
    return true;
}

// ---- Discovery ----

void CWPConnectViaNetwork::Initialize()
{
    // This may run more than once: the handlers are registered the first time, while the lookup at
    // the end goes out on each call.
    CRelocorWizardLogic* logic = getZRLogic();
    if (!logic)
        return;
    logic->TurnClientNotifications(true);
    ZrvHandleWrap hAgent = logic->GetAgentHandle();
    ZrvHandleWrap hWhoIsHere;
    logged(ZlvZRVUdp_GetPlugin(hAgent, ZRV_UDP_PLUGIN_WHOISHERE, &hWhoIsHere.GetHandle()),
           "Error : Unable to get 'whoishere' UDP plugin handle error 0x%X");

    if (!m_bUdpHandlersRegistered) {
        // The callback's queued calls copy their arguments, for which Qt must know the types by
        // name. They are registered before a handler can fire, as the first queued call would
        // otherwise fail.
        qRegisterMetaType<ZRV_UDP_PACKET_TYPE>("ZRV_UDP_PACKET_TYPE");
        qRegisterMetaType<ZRV_UDP_PACKET_TYPE>("const ZRV_UDP_PACKET_TYPE");
        qRegisterMetaType<ZrvHandleWrap>("ZrvHandleWrap");
        // The handle is kept just when the registration succeeded, because the destructor takes a
        // kept handle for a handler to remove.
        if (logged(ZlvZRVUdp_RegHandler(hWhoIsHere, &CWPConnectViaNetwork::ZRV_UDP_EVENT_CALLBACK, this),
                   "Error : Unable to reg event handler for 'whoishere' UDP plugin error 0x%X"))
            m_hWhoIsHere = hWhoIsHere;
        if (CRelocorWizardModel::isPasscodeSupported()) {
            ZrvHandleWrap hPasscode;
            if (logged(ZlvZRVUdp_GetPlugin(hAgent, ZRV_UDP_PLUGIN_PASSCODE, &hPasscode.GetHandle()),
                       "Error : Unable to get 'passcode' UDP plugin handle error 0x%X") &&
                logged(ZlvZRVUdp_RegHandler(hPasscode, &CWPConnectViaNetwork::ZRV_UDP_EVENT_CALLBACK, this),
                       "Error : Unable to reg event handler for 'passcode' UDP plugin error 0x%X"))
                m_hPasscode = hPasscode;
        }
        // Set whatever the registrations gave, so a later call goes straight to the lookup.
        m_bUdpHandlersRegistered = true;
    }
    logged(ZlvZRVUdpWhoIsHere_Lookup(hWhoIsHere), "Error : Unable lookup agents using 'whoishere' UDP plugin error 0x%X");
}

// The library calls this with the page as user data. It unpacks the event and queues a slot, so
// the page's list and view are touched in the page's own thread, whichever thread the library
// calls from. It returns the first failing result, else ZRV_S_OK, also for event types it does not
// handle.
ZLV_INT32 CWPConnectViaNetwork::ZRV_UDP_EVENT_CALLBACK(void* event, void* pUserData)
{
    if (!pUserData)
        return ZRV_E_INVALID_ARG;
    auto* page = static_cast<CWPConnectViaNetwork*>(pUserData);
    const ZRV_HANDLE hEvent = ZRV_EVENT_HANDLE(event);
    ZLV_INT32 type = 0;
    ZLV_INT32 rc = ZlvZRVEvent_GetType(hEvent, &type);
    if (rc < 0) {
        ZLV_LOG(L_FATAL, kLog, "Error: Unable to get event type. error 0x%X", unsigned(rc));
        return rc;
    }
    if (type == ZRV_EVENT_UDP_WHOISHERE) {
        ZLV_INT32 packetType = 0;
        ZrvHandleWrap hInfo;
        // Parameter 0 is the packet type and parameter 1 the info handle. The passcode event below
        // has the sender at 0 and the passcode data at 1.
        if ((rc = eventParam(hEvent, 0, ZlvZRVEvtPrm_ToInt32, &packetType)) < 0 ||
            (rc = eventParam(hEvent, 1, ZlvZRVEvtPrm_ToHandle, &hInfo.GetHandle())) < 0)
            return rc;
        // The slot is looked up by name and argument types at run time, so a renamed slot or a
        // changed signature still compiles here but is no longer called.
        QMetaObject::invokeMethod(page, "OnWhoIsHereInfo", Qt::QueuedConnection,
                                  Q_ARG(ZRV_UDP_PACKET_TYPE, ZRV_UDP_PACKET_TYPE(packetType)),
                                  Q_ARG(ZrvHandleWrap, hInfo));
    } else if (type == ZRV_EVENT_UDP_PASSCODE_CONNECT) {
        ZrvHandleWrap hSender;
        ZrvHandleWrap hData;
        if ((rc = eventParam(hEvent, 0, ZlvZRVEvtPrm_ToHandle, &hSender.GetHandle())) < 0 ||
            (rc = eventParam(hEvent, 1, ZlvZRVEvtPrm_ToHandle, &hData.GetHandle())) < 0)
            return rc;
        QMetaObject::invokeMethod(page, "OnPasscodeConnectRequest", Qt::QueuedConnection,
                                  Q_ARG(ZrvHandleWrap, hSender), Q_ARG(ZrvHandleWrap, hData));
    } else if (type == ZRV_EVENT_UDP_PASSCODE_SPENT) {
        QMetaObject::invokeMethod(page, "OnPasscodeSpent", Qt::QueuedConnection);
    }
    return ZRV_S_OK;
}

// Searches by address, which is the key that keeps one entry for each agent; null when the address
// is not listed. The cast relies on the list holding nothing but CAgentData objects.
CAgentData* CWPConnectViaNetwork::findAgent(const QString& ip) const
{
    for (QObject* object : m_agentList) {
        auto* agent = static_cast<CAgentData*>(object);
        if (agent->ip() == ip)
            return agent;
    }
    return nullptr;
}

// A QVariant holds a copy, so the view does not see later changes to m_agentList and must be given
// the list again after each. Without a view nothing is lost, as processPageContentChange publishes
// the list when one arrives.
void CWPConnectViaNetwork::publishAgentList()
{
    if (m_view)
        m_view->setProperty("agentListModel", QVariant::fromValue(m_agentList));
}

void CWPConnectViaNetwork::OnWhoIsHereInfo(ZRV_UDP_PACKET_TYPE type, ZrvHandleWrap hWhoIsHereInfo)
{
    // An announcement must pass several filters before it touches the list: an agent endpoint, a
    // readable listen address and port, and a mode shared with this computer. A query that fails
    // drops the whole announcement.
    CRelocorWizardLogic* logic = getZRLogic();
    if (!logic)
        return;
    ZrvHandleWrap hAgent = logic->GetAgentHandle();
    ZrvHandleWrap hPeer;
    ZLV_UINT32 ownModes = 0;
    if (!logged(ZlvZRAgent_GetPeerInfo(hAgent, &hPeer.GetHandle()), "Error : Unable to get self peer info error 0x%X") ||
        !logged(ZlvZRVPeerInfo_GetModes(hPeer, &ownModes), "Error : Unable to get self peer info modes error 0x%X"))
        return;

    ZrvHandleWrap hEndpoint;
    ZLV_INT32 endpointType = 0;
    if (!logged(ZlvZRVUdpWhoIsHereInfo_GetEndpointInfo(hWhoIsHereInfo, &hEndpoint.GetHandle()),
                "Error : Unable to get endpoint info error 0x%X") ||
        !logged(ZlvZRVUdpEndpointInfo_GetType(hEndpoint, &endpointType), "Error : Unable to get endpoint info type error 0x%X"))
        return;
    if (endpointType != ZLV_INT32(kAgentEndpointType))
        return;

    QString address;
    ZLV_UINT32 port = 0;
    if (!logged(ZlvZRV::GetQStr(ZlvZRVUdpWhoIsHereInfo_ExtractListenAddr, hWhoIsHereInfo, address),
                "Error : Unable to get extract listen address error 0x%X") ||
        !logged(ZlvZRVUdpWhoIsHereInfo_ExtractListenPort(hWhoIsHereInfo, &port),
                "Error : Unable to get extract listen port error 0x%X"))
        return;

    ZrvHandleWrap hIAm;
    ZLV_UINT32 agentModes = 0;
    if (!logged(ZlvZRVUdpWhoIsHereInfo_GetIAmInfo(hWhoIsHereInfo, &hIAm.GetHandle()), "Error : Unable to get 'iam' info error 0x%X") ||
        !logged(ZlvZRVUdpIAmInfo_GetModes(hIAm, &agentModes), "Error : Unable to get 'iam' info modes error 0x%X"))
        return;
    // Modes are bit masks, and one common bit is enough. Own modes 1 and agent modes 3 give 1 and
    // pass; 1 and 2 give 0 and the agent is left out.
    if (!(agentModes & ownModes))
        return;

    if (type == ZRV_UDP_PACKET_IAM || type == ZRV_UDP_PACKET_IAM_REPLY) {
        QString hostName;
        ZLV_UINT32 protocol = 0;
        if (!logged(ZlvZRV::GetQStr(ZlvZRVUdpIAmInfo_GetHostName, hIAm, hostName),
                    "Error : Unable to get 'iam' info host name error 0x%X") ||
            !logged(ZlvZRVUdpIAmInfo_GetProtoVerUsed(hIAm, &protocol),
                    "Error : Unable to get 'iam' info protocol version used error 0x%X"))
            return;
        // An agent may be heard more than once, so an address already listed is not added again
        // and its entry keeps the first host name. The page is the new object's parent and deletes
        // those still there at its own end.
        if (!findAgent(address))
            m_agentList.append(new CAgentData(hostName, address, protocol == kFullProtocolVersion, this));
    } else if (type == ZRV_UDP_PACKET_BYE) {
        if (CAgentData* agent = findAgent(address)) {
            m_agentList.removeOne(agent);
            // deleteLater keeps the object alive until control returns to the event loop; by then
            // the list without it has been published, so the view is not left holding a deleted
            // entry.
            agent->deleteLater();
        }
    }
    publishAgentList();
}

// ---- The view ----

void CWPConnectViaNetwork::processPageContentChange(QQuickItem* item)
{
    IWPConnectToAgent::processPageContentChange(item);
    // Stored before the null test, so that with no item the other methods find m_view empty and
    // leave the view alone.
    m_view = item;
    if (!item)
        return;
    // The agent's download page in the app-store edition, else the client product's.
    CRelocorWizardModel* model = getZRModel();
    item->setProperty("downloadAgentUrl",
                      model && model->isAppStoreEdition() ? agentDownloadPageUrl() : clientDownloadPageUrl());
    if (auto* linkItem = item->findChild<QQuickItem*>(QStringLiteral("downloadAgentUrlObjName")))
        linkItem->setCursor(QCursor(Qt::PointingHandCursor));
    // The view's signals are reached through the plain QQuickItem type, which has no C++ members
    // for them, so they are connected by their text. A mistyped signature shows up at run time,
    // not when compiling.
    connect(item, SIGNAL(stateChanged(QString)), this, SLOT(onStateChanged(QString)));
    connect(item, SIGNAL(agentChanged(QString)), this, SLOT(onAgentChanged(QString)));
    connect(item, SIGNAL(agentSubmitted(QString)), this, SLOT(onAgentSubmitted(QString)));
    connect(item, SIGNAL(newPasscodeRequested()), this, SLOT(onNewPasscodeRequested()));
    // The view may have taken its state before the signals were connected, so the present state is
    // handled by hand. Likewise, agents found before the view existed are published now.
    onStateChanged(item->property("state").toString());
    publishAgentList();
}

void CWPConnectViaNetwork::setConnecting(bool value)
{
    if (m_view)
        m_view->setProperty("connecting", value);
}

// Entering usePasscode makes and offers a new passcode; in other states the offer stays empty,
// which withdraws the one before. The spent mark is cleared either way, since it belonged to the
// earlier passcode.
void CWPConnectViaNetwork::onStateChanged(QString state)
{
    QByteArray offer;
    if (m_view)
        m_view->setProperty("passcodeSpent", false);
    if (state == QLatin1String("usePasscode")) {
        const QByteArray passcode = Passcode::Pin6::Gen();
        QString text;
        // Offered just when its text form could be made, so that the library never pairs on a
        // passcode the user has not been shown.
        if (Passcode::Pin6::ToString(passcode, text)) {
            if (m_view)
                m_view->setProperty("passcode", text);
            offer = passcode;
        }
    }
    OnPasscodeChanged(offer);
    emit DataChanged();
}

bool CWPConnectViaNetwork::getPasscodePlugin(ZrvHandleWrap& hPasscode)
{
    CRelocorWizardLogic* logic = getZRLogic();
    if (!logic)
        return false;
    return logged(ZlvZRVUdp_GetPlugin(logic->GetAgentHandle(), ZRV_UDP_PLUGIN_PASSCODE, &hPasscode.GetHandle()),
                  "Error : Unable to get 'passcode' UDP plugin handle error 0x%X");
}

void CWPConnectViaNetwork::OnPasscodeChanged(QByteArray passcode)
{
    // The log tells an offer from a withdrawal and leaves the passcode itself out; keep it that
    // way.
    ZLV_LOG(L_INFO, kLog, "Client side passcode changed (%s)", passcode.isEmpty() ? "withdrawn" : "new offer");
    ZrvHandleWrap hPasscode;
    if (!getPasscodePlugin(hPasscode))
        return;
    logged(ZlvZRVUdpPasscode_Set(hPasscode, passcode.constData()),
           "Error : Unable to set passcode value to UDP plugin error 0x%X");
}

// Marks the view and nothing more. A new passcode is made when the view asks for one or enters the
// usePasscode state again.
void CWPConnectViaNetwork::OnPasscodeSpent()
{
    ZLV_LOG(L_WARN, kLog, "The passcode on offer was asked for too often: it pairs no more until a new one is shown");
    if (m_view)
        m_view->setProperty("passcodeSpent", true);
}

void CWPConnectViaNetwork::onNewPasscodeRequested()
{
    // Takes the same path as entering the state, which makes a new passcode, offers it and clears
    // the spent mark. A request that arrives after the view left the state is ignored, as it would
    // offer a passcode that is not on show.
    if (m_view && m_view->property("state").toString() == QLatin1String("usePasscode"))
        onStateChanged(QStringLiteral("usePasscode"));
}

// Keeps m_agentAddress either null or a complete address, which IsDataValid tests and Commit
// connects to. Half-typed text therefore leaves it null.
void CWPConnectViaNetwork::onAgentChanged(QString address)
{
    // Only an address written in full: "10.1" would otherwise stand for 10.0.0.1.
    if (!m_agentAddress.setAddress(address) || m_agentAddress.toString() != address)
        m_agentAddress.clear();
    emit DataChanged();
}

void CWPConnectViaNetwork::onAgentSubmitted(QString address)
{
    // Stored before goNext, because Commit takes the address from m_agentAddress and not from the
    // signal.
    onAgentChanged(address);
    if (CRelocorWizardModel* model = getZRModel())
        if (CWizardController* ctrl = model->wizardCtrl())
            ctrl->goNext();
}

bool CWPConnectViaNetwork::IsDataValid() const
{
    if (!m_view)
        return false;
    const QString state = m_view->property("state").toString();
    // With a passcode on show, the connection begins from the agent's side in
    // OnPasscodeConnectRequest, so there is nothing for Next to do. An empty state counts as no
    // way chosen yet.
    if (state.isEmpty() || state == QLatin1String("usePasscode"))
        return false;
    // The second test keeps Commit from starting another connection while one is being made.
    return !m_agentAddress.isNull() && !m_bConnecting;
}

bool CWPConnectViaNetwork::Commit()
{
    // The call just starts the connection. Returning false leaves the page executing, and the
    // client notifications complete it or roll it back.
    connectByIp(m_agentAddress);
    return false;
}

// ---- Connecting ----

void CWPConnectViaNetwork::OnPasscodeConnectRequest(ZrvHandleWrap hSenderInfo, ZrvHandleWrap hPasscodeData)
{
    // Requests are taken from agent endpoints alone, and one whose address, port, digest or salt
    // cannot be read is dropped.
    ZrvHandleWrap hEndpoint;
    ZLV_INT32 endpointType = 0;
    if (!logged(ZlvZRVUdpWhoIsHereInfo_GetEndpointInfo(hSenderInfo, &hEndpoint.GetHandle()),
                "Error : Unable to get sender endpoint info error 0x%X") ||
        !logged(ZlvZRVUdpEndpointInfo_GetType(hEndpoint, &endpointType),
                "Error : Unable to get sender endpoint info type error 0x%X"))
        return;
    if (endpointType != ZLV_INT32(kAgentEndpointType))
        return;
    QString address;
    ZLV_UINT32 port = 0;
    QString digest;
    QString salt;
    if (!logged(ZlvZRV::GetQStr(ZlvZRVUdpWhoIsHereInfo_ExtractListenAddr, hSenderInfo, address),
                "Error : Unable to get extract sender listen address error 0x%X") ||
        !logged(ZlvZRVUdpWhoIsHereInfo_ExtractListenPort(hSenderInfo, &port),
                "Error : Unable to get extract sender listen port error 0x%X") ||
        !logged(ZlvZRV::GetQStr(ZlvZRVUdpPasscodeData_GetDigest, hPasscodeData, digest),
                "Error : Unable to get sender passcode data digest error 0x%X") ||
        !logged(ZlvZRV::GetQStr(ZlvZRVUdpPasscodeData_GetSalt, hPasscodeData, salt),
                "Error : Unable to get sender passcode data salt error 0x%X"))
        return;
    // The slot is queued, so by the time it runs another request or an address chosen by the user
    // may have started a connection; the one under way is kept.
    if (m_bConnecting) {
        ZLV_LOG(L_WARN, kLog, "Ignoring 'connect with the passcode' request, connection is already in progress.");
        return;
    }
    connectByPasscode(address, port, digest, salt);
}

// Points the client at another agent. The session is reset last, once host, port and security
// level are in place, so that the next connection starts from the new values.
void CWPConnectViaNetwork::configureAgent(const QString& host, quint32 port)
{
    ZrvHandleWrap hAgent = getZRLogic()->GetAgentHandle();
    // A variable is needed because the library takes a pointer and an enumerator has no address.
    const quint32 level = kSecurityLevel;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRAgent_Configure, (hAgent, ZRV_AGENT_PARAM_HOST, QSTR2UTF8(host), 0, 0));
    ZRV_CHECKED_CALL_ASSERT(ZlvZRAgent_Configure, (hAgent, ZRV_AGENT_PARAM_PORT, &port, 4, 0));
    ZRV_CHECKED_CALL_ASSERT(ZlvZRAgent_Configure, (hAgent, ZRV_AGENT_PARAM_SEC_LEVEL, &level, 4, 0));
    ZRV_CHECKED_CALL_ASSERT(ZlvZRAgent_ResetSession, (hAgent));
}

// Empties the stored credentials before it sets the type, so that nothing left from an earlier
// agent or attempt goes to the new one. False when the credentials object cannot be had or the
// type is refused.
bool CWPConnectViaNetwork::resetAuthInfo(ZrvHandleWrap& hAuth, ZLV_INT32 type)
{
    if (!logged(ZlvZRAgent_GetAuthInfo(getZRLogic()->GetAgentHandle(), &hAuth.GetHandle()),
                "Error : Unable to get auth info error 0x%X"))
        return false;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRAuthInfo_Clear, (hAuth));
    return logged(ZlvZRAuthInfo_SetAuthType(hAuth, type), "Error : Unable to set auth type error 0x%X");
}

// Common end of both ways to connect; host and credentials must be set before it. The flag goes up
// before the request so that a notification finds it set, and DataChanged follows because
// IsDataValid now gives false.
void CWPConnectViaNetwork::startConnecting()
{
    m_bConnecting = true;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_ConnectComputer, (getZRLogic()->GetMigrationHandle()));
    setConnecting(true);
    emit DataChanged();
}

void CWPConnectViaNetwork::connectByPasscode(const QString& listenAddr, quint32 listenPort, const QString& digest,
                                             const QString& salt)
{
    ZLV_LOG(L_INFO, kLog, "Connect to agent via passcode");
    CRelocorWizardLogic* logic = getZRLogic();
    if (!logic)
        return;
    ZLV_BOOL connected = ZLV_FALSE;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRAgent_IsConnected, (logic->GetAgentHandle(), &connected));
    // An existing connection is left alone: the steps below would change the host and the
    // credentials underneath it.
    if (connected) {
        ZLV_LOG(L_WARN, kLog, "Unable to connect to agent via passcode, already connected.");
        return;
    }
    // Withdrawn before connecting, so that a second agent cannot pair on the same passcode.
    OnPasscodeChanged(QByteArray());
    configureAgent(listenAddr, listenPort);
    ZrvHandleWrap hAuth;
    if (resetAuthInfo(hAuth, ZRV_AUTH_TYPE_PASSCODE)) {
        logged(ZlvZRAuthInfo_SetDigest(hAuth, QSTR2UTF8(digest)), "Error : Unable to set auth digest value error 0x%X");
        logged(ZlvZRAuthInfo_SetSalt(hAuth, QSTR2UTF8(salt)), "Error : Unable to set auth salt value error 0x%X");
    }
    startConnecting();
}

// Begins with no user name or password set. An agent that wants them refuses the handshake, and
// processHandshakeNotify then asks the user and connects again.
void CWPConnectViaNetwork::connectByIp(const QHostAddress& ip)
{
    ZLV_LOG(L_INFO, kLog, "Connect to agent using IP '%s'", qUtf8Printable(ip.toString()));
    if (!getZRLogic())
        return;
    configureAgent(ip.toString(), kAgentPort);
    ZrvHandleWrap hAuth;
    resetAuthInfo(hAuth, ZRV_AUTH_TYPE_PASSWORD);
    startConnecting();
}

// ---- Notifications ----

void CWPConnectViaNetwork::OnClientNotification(MigrationNotification type, err_status_t error)
{
    ZLV_LOG(L_INFO, kLog, "Client computer notification, type = %d, errStatus = 0x%x", int(type), unsigned(error));
    switch (type) {
    case MN_CONNECT:
        processConnectNotify(error);
        break;
    case MN_DISCONNECT:
        processDisconnectNotify(error);
        break;
    case MN_HANDSHAKE:
        processHandshakeNotify(error);
        break;
    case MN_INITIALIZE_COMPUTER:
        processInitNotify(error);
        break;
    case MN_COLLECT_DOC_ITEMS_TREE:
        processDocItemsTreeNotify(error);
        break;
    default:
        break;
    }
}

// Resumes a rollback after the step it waited for has ended. If Revert still finds a connection to
// close it returns false, and a later notification finishes the work.
void CWPConnectViaNetwork::continueRevert()
{
    if (Revert())
        RevertCompleted();
}

// The flag is cleared first, since Revert would otherwise take the connection for one still being
// made and wait for it.
void CWPConnectViaNetwork::giveUp()
{
    m_bConnecting = false;
    RevertPage();
}

void CWPConnectViaNetwork::processConnectNotify(err_status_t error)
{
    // Success needs nothing here; the handshake notification carries the chain on.
    if (error == Global::ErrorSuccess)
        return;
    m_bConnecting = false;
    if (GetPageState() == PS_EXECUTING) {
        QStringList ports;
        for (quint16 port : kAgentPorts)
            ports << QString::number(port);
        // The inner arg makes the list "1620, 1621, 1622, 1623", and the outer one puts it in
        // place of %2. The ports are taken by index, so kAgentPorts must keep at least four
        // entries.
        showError(tr("Unable to connect to %1.").arg(QLatin1String(kAgentName)),
                  tr("Please check your firewall settings and make sure that %1 is not blocked. For successful "
                     "migration, the following ports should be open: %2.")
                      .arg(QLatin1String(kProductName), QStringLiteral("%1, %2, %3, %4")
                                                            .arg(ports[0], ports[1], ports[2], ports[3])));
        setConnecting(false);
        emit DataChanged();
    } else if (GetPageState() == PS_REVERTING) {
        // The connection never came about, so nothing is left to close and the rollback is
        // complete.
        RevertCompleted();
    }
}

// A disconnect is an error while the page executes and the awaited end while it reverts. The flag
// and the view's connecting look are reset in either case, and in other states too.
void CWPConnectViaNetwork::processDisconnectNotify(err_status_t)
{
    m_bConnecting = false;
    if (GetPageState() == PS_EXECUTING)
        showError(tr("Network connection was lost."), tr("Please check your network connection and try again."));
    else if (GetPageState() == PS_REVERTING)
        RevertCompleted();
    setConnecting(false);
    emit DataChanged();
}

// Covers the refusals that have a text. StLocalCredentialsRefused has none, so the login dialog
// follows it without a message.
void CWPConnectViaNetwork::showCredentialsMessage(err_status_t error)
{
    switch (error) {
    case StAuthFailed:
    case StAuthInvalid:
        showError(tr("You entered an invalid name or password."), tr("Please check your name and password and try again."));
        break;
    case StAuthNotAdministrator:
        showError(tr("Administrator's password is required."),
                  tr("You need to type an administrator's name and password to be able to perform the migration."));
        break;
    case StAuthEmptyPassword:
        showError(tr("You entered an invalid name or password."),
                  tr("Make sure that you typed the password correctly and it is not blank."));
        break;
    default:
        break;
    }
}

// Decides after each handshake whether to go on, try again or give up. The branches that start
// another step return with m_bConnecting still set, so Revert goes on treating the connection as
// being made; whatever breaks out of the switch ends in giveUp.
void CWPConnectViaNetwork::processHandshakeNotify(err_status_t error)
{
    if (GetPageState() == PS_REVERTING) {
        continueRevert();
        return;
    }
    if (GetPageState() != PS_EXECUTING)
        return;
    CRelocorWizardLogic* logic = getZRLogic();
    ZrvHandleWrap hAgent = logic->GetAgentHandle();
    ZrvHandleWrap hMigration = logic->GetMigrationHandle();
    switch (error) {
    case Global::ErrorSuccess:
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_InitializeComputer, (hMigration));
        return;
    // The agent is tried again with version 8 and another migration type. The outcome arrives as a
    // new handshake notification and runs through this switch from the start.
    case StOlderProtocol: {
        const quint32 version = kOlderProtocolVersion;
        ZRV_CHECKED_CALL_ASSERT(ZlvZRAgent_Configure, (hAgent, ZRV_AGENT_PARAM_USED_PROTOCOL_VERSION, &version, 4, 0));
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_SetType, (hMigration, MT_P2V_WITHIN_NET_NO_RSM));
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_ConnectComputer, (hMigration));
        return;
    }
    case StAuthFailed:
    case StAuthNotAdministrator:
    case StAuthEmptyPassword:
    case StAuthInvalid:
    case StLocalCredentialsRefused: {
        ZrvHandleWrap hAuth;
        QString user;
        // The message appears just when a user name was already stored. Example: connectByIp
        // clears the credentials, so the first refusal opens the dialog directly; a wrong password
        // typed there is refused with a name stored, and the user sees the message before the
        // dialog returns.
        if (logged(ZlvZRAgent_GetAuthInfo(hAgent, &hAuth.GetHandle()), "Error : Unable to get auth info error 0x%X") &&
            logged(ZlvZRV::GetQStr(ZlvZRAuthInfo_GetUser, hAuth, user), "Error : Unable to get auth user name error 0x%X") &&
            !user.isEmpty())
            showCredentialsMessage(error);
        if (requestLoginPassword()) {
            ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_ConnectComputer, (hMigration));
            return;
        }
        break;
    }
    default:
        // Both ranges include their ends. A version mismatch is shown to the user, while passcode
        // and unknown errors leave a log line, and the page then rolls back.
        if (error >= StHandshakeVersionFirst && error <= StHandshakeVersionLast) {
            showError(tr("%1 has detected that %2 has a build number other than %1.")
                          .arg(QLatin1String(kProductName), QLatin1String(kAgentName)),
                      tr("Please synchronize the versions and try again."));
        } else if (error >= StPasscodeFirst && error <= StPasscodeLast) {
            ZLV_LOG(L_FATAL, kLog, "Handshake passcode error, 0x%x", unsigned(error));
        } else {
            ZLV_LOG(L_WARN, kLog, "Unknown handshake error, 0x%x", unsigned(error));
        }
        break;
    }
    giveUp();
}

// Asks for credentials and stores them for the next connection. True means that they are in place
// and the caller may connect; a failed query, a cancelled dialog or a refused value gives false,
// and the caller gives up.
bool CWPConnectViaNetwork::requestLoginPassword()
{
    CRelocorWizardLogic* logic = getZRLogic();
    ZrvHandleWrap hAgent = logic->GetAgentHandle();
    ZrvHandleWrap hAuth;
    if (!logged(ZlvZRAgent_GetAuthInfo(hAgent, &hAuth.GetHandle()), "Error : Unable to get auth info error 0x%X"))
        return false;
    QString user;
    QString domain;
    QString password;
    // The stored values are read back so that the dialog opens filled in and a typing error can be
    // corrected without entering everything again.
    if (!logged(ZlvZRV::GetQStr(ZlvZRAuthInfo_GetUser, hAuth, user), "Error : Unable to get auth info user name error 0x%X") ||
        !logged(ZlvZRV::GetQStr(ZlvZRAuthInfo_GetDomain, hAuth, domain),
                "Error : Unable to get auth info user domain error 0x%X") ||
        !logged(ZlvZRV::GetQStr(ZlvZRAuthInfo_GetPassword, hAuth, password),
                "Error : Unable to get auth info user password error 0x%X"))
        return false;

    ZrvHandleWrap hInfo;
    QString host;
    if (!logged(ZlvZRAgent_GetInfo(hAgent, &hInfo.GetHandle()), "Error : Unable to get agent info error 0x%X") ||
        !logged(ZlvZRV::GetQStr(ZlvZRAgentInfo_GetHostName, hInfo, host), "Error : Unable to get agent info host name error 0x%X"))
        return false;
    // The dialog names the computer by its host name, or by its address when that name is empty.
    if (host.isEmpty() && !logged(ZlvZRV::GetQStr(ZlvZRAgentInfo_GetHostAddress, hInfo, host),
                                  "Error : Unable to get agent info host address error 0x%X"))
        return false;

    CClientAuthDlg dialog(getApplicationName(), host, getDialogParent());
    dialog.setCredentials(user, domain, password);
    if (dialog.exec() != QDialog::Accepted) {
        // Cancelling drops the credentials of the refused attempt rather than leaving them stored.
        ZRV_CHECKED_CALL_ASSERT(ZlvZRAuthInfo_Clear, (hAuth));
        return false;
    }
    dialog.getCredentials(user, domain, password);
    // The chain stops at the first refused value, so a set written in part gives false and no
    // connection is tried with it.
    const bool set =
        logged(ZlvZRAuthInfo_SetAuthType(hAuth, ZRV_AUTH_TYPE_PASSWORD), "Error : Unable to set auth type error 0x%X") &&
        logged(ZlvZRAuthInfo_SetUser(hAuth, QSTR2UTF8(user)), "Error : Unable to set auth user name error 0x%X") &&
        logged(ZlvZRAuthInfo_SetDomain(hAuth, QSTR2UTF8(domain)), "Error : Unable to set auth user domain error 0x%X") &&
        logged(ZlvZRAuthInfo_SetPassword(hAuth, QSTR2UTF8(password)), "Error : Unable to set auth user password error 0x%X");
    return set;
}

void CWPConnectViaNetwork::processInitNotify(err_status_t error)
{
    // The connecting phase is over whatever the result, so from now on Revert goes by the
    // library's own answer on whether a connection stands.
    m_bConnecting = false;
    if (GetPageState() == PS_REVERTING) {
        continueRevert();
        return;
    }
    if (GetPageState() != PS_EXECUTING)
        return;
    if (error == Global::ErrorSuccess) {
        // The order matters: the question about an older agent is left out when the user has
        // already declined in ValidateVmOs. Where the document tree is supported, the page
        // completes later, in processDocItemsTreeNotify.
        if (!ValidateVmOs() || !checkCompatibilityMode())
            RevertPage();
        else if (!getZRLogic()->isDocItemsTreeSupported())
            ExecutionCompleted();
        else
            ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_CollectDocItemsTree, (getZRLogic()->GetMigrationHandle()));
        return;
    }
    const QString agent = QLatin1String(kAgentName);
    const QString collecting = tr("An error occurred while collecting the information about the source computer.");
    switch (error) {
    case StInitNoDriver:
        showError(collecting, tr("The necessary drivers for %1 could not be found. Reinstall %2 and try again.").arg(agent, agent));
        break;
    case StInitNoLib:
        showError(collecting,
                  tr("The necessary drivers for %1 could not be initialized. Reinstall %2 and try again.").arg(agent, agent));
        break;
    case StInitHddPrivileges:
        showError(collecting, tr("You do not have the permission to access the source computer hard disks. Make sure "
                                 "that you are logged in to the source computer as a user with administrative "
                                 "privileges and try again."));
        break;
    case StInitNoRawAccess:
        showError(collecting, tr("Unable to collect system data on the source computer because some partitioning "
                                 "software is running on it. Quit the partitioning software and try again."));
        break;
    case StInitSnapApi:
    case StInitSnapApiLast:
        showError(collecting, tr("%1 cannot access the required libraries. Reinstall %2 and try again.").arg(agent, agent));
        break;
    default:
        showError(tr("An error occurred while collecting information about the computer."),
                  tr("Please contact the Zolvane support team for assistance."));
        break;
    }
    Revert();
}

// The status is logged and not tested, so an executing page completes with or without the tree.
// While reverting, the end of the collection resumes the rollback.
void CWPConnectViaNetwork::processDocItemsTreeNotify(err_status_t error)
{
    m_bConnecting = false;
    if (GetPageState() == PS_EXECUTING) {
        ZLV_LOG(L_INFO, kLog, "'Collect doc items tree' result 0x%X", unsigned(error));
        ExecutionCompleted();
    } else if (GetPageState() == PS_REVERTING) {
        continueRevert();
    }
}

// True means that nothing is left to undo. A connection still being made and one that stands are
// both closed and give false, and a notification then goes on with the rollback.
bool CWPConnectViaNetwork::Revert()
{
    CRelocorWizardLogic* logic = getZRLogic();
    if (!logic)
        return true;
    ZrvHandleWrap hMigration = logic->GetMigrationHandle();
    // The flag stays set here; the connect, disconnect and initialisation notifications clear it
    // when they come.
    if (m_bConnecting) {
        ZLV_LOG(L_FATAL, kLog, "Disconnecting from the remote agent.");
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_CloseComputer, (hMigration));
        ZLV_LOG(L_FATAL, kLog, "Cannot revert now. Waiting for the computer notifications.");
        return false;
    }
    ZLV_BOOL connected = ZLV_FALSE;
    ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_IsComputerConnected, (hMigration, &connected));
    if (connected) {
        ZLV_LOG(L_FATAL, kLog, "Disconnect from the remote agent.");
        ZRV_CHECKED_CALL_ASSERT(ZlvZRVMigration_CloseComputer, (hMigration));
        return false;
    }
    ZLV_LOG(L_FATAL, kLog, "Not connected to the remote agent.");
    ZrvHandleWrap hAuth;
    // With the connection gone, the name and password are dropped, so that they are not offered to
    // the next agent the user picks.
    if (logged(ZlvZRAgent_GetAuthInfo(logic->GetAgentHandle(), &hAuth.GetHandle()), "Error : Unable to get auth info error 0x%X"))
        ZRV_CHECKED_CALL_ASSERT(ZlvZRAuthInfo_Clear, (hAuth));
    return true;
}
