// The server computer's packet operations: handshake and login, credentials, power, documents
// tree, user data size and the resumable migration packets.

#include "agent/core/AuthKeyFile.h"
#include "agent/core/CNetServerComputer.h"
#include "agent/core/LoginFields.h"
#include "agent/migration/RsmBlockMigServerCtx.h"
#include "agent/migration/RsmPhysMigServerCtx.h"
#include "common/CAuthHelper.h"
#include "common/Logger.h"
#include "platform/agentmodel/AgentNotifications.h"
#include "platform/agentmodel/CBaseXmlParser.h"
#include "platform/agentmodel/CSystem.h"
#include "platform/agentmodel/PacketTypes.h"
#include "platform/sysutils/PowerBattery.h"

#include <QDomDocument>
#include <QHostInfo>

#include <thread>

namespace {

const char kLog[] = "AgentCore";


// A client that announces this version is an older one, and is served in it.
constexpr quint32 kOlderClientVersion = 8;
// Refused logins a connection may have; the next drops it.
constexpr int kMaxLoginRefusals = 5;

enum AuthType : quint32 {
    AuthUnspecified = 0,
    AuthUserPassword = 1,
    AuthLocalCredentials = 2,
    AuthStoredKey = 3,
    AuthPasscode = 4,
};

// The systems a migration's begin named, for the log: each with its root volume.
void logMigratedSystems(const QString& xml)
{
    QDomDocument document;
    if (xml.isEmpty() || !document.setContent(xml))
        return;
    for (QDomElement element = document.documentElement().firstChildElement(QStringLiteral("System"));
         !element.isNull(); element = element.nextSiblingElement(QStringLiteral("System"))) {
        CSystem system;
        if (system.readXml(&element, QString(), false) != ZLV_S_OK)
            continue;
        const CSystemLayout* root = system.GetLayoutByFlags(CSystem::kLayoutRoot);
        ZLV_LOG(2, kLog, "The migration holds the system '%s' with its root on %s", qUtf8Printable(system.getName()),
                root ? qUtf8Printable(root->getVolumeId()) : "no volume");
    }
}

void reply(CBaseXmlParser& parser, err_status_t status, PACKET_TYPE type)
{
    parser.setReplyTime(QDateTime::currentDateTimeUtc());
    parser.setReplyStatus(status);
    parser.assemblePacket(type);
}

} // namespace

// ---- Login ----

err_status_t CNetServerComputer::checkAuthModule()
{
    CAuth auth{QString::fromLatin1(kAgentPamService)};
    // Only whether PAM could be used counts here; the refusal costs no delay.
    auth.setFailDelay(false);
    auth.AuthUser(QStringLiteral("root"), QString(), QString());
    if (auth.isAuthModuleAvailable())
        return Global::ErrorSuccess;
    ZLV_LOG(0, kLog, "Warning : Auth module is not available.");
    return Global::ErrAuthModuleMissing;
}

namespace {

quint32 effectiveAuthType(const CAuthInfo& peer)
{
    quint32 type = peer.getAuthType();
    if (type == AuthUnspecified) {
        if (peer.getUserId() != -1)
            type = AuthLocalCredentials;
        else if (!peer.getCheckData().isEmpty())
            type = AuthStoredKey;
        else if (!IsPasscodeAuthEmpty(peer))
            type = AuthPasscode;
    }
    return type;
}

// The answer to a login of that type that is refused unchecked: the same as a wrong proof's.
err_status_t refusalOf(quint32 type)
{
    switch (type) {
    case AuthStoredKey:
    case AuthLocalCredentials:
        return Global::ErrLocalCredentialsRefused;
    case AuthPasscode:
        return Global::ErrPasscodeMismatch;
    default:
        return Global::ErrAuthFailed;
    }
}

} // namespace

err_status_t CNetServerComputer::validateAuthInfo(CAuthInfo& peer, bool newSession)
{
    const quint32 type = effectiveAuthType(peer);
    ZLV_LOG(2, kLog, "Validating auth info (auth type %d) ...", int(type));
    if (const char* field = LoginFieldBeyondBound(peer)) {
        ZLV_LOG(0, kLog, "Error : The client's %s is longer than any can be: the login is refused.", field);
        return refusalOf(type);
    }

    switch (type) {
    case AuthStoredKey:
        if (CheckCredentialsUuid(peer.getCheckData())) {
            ZLV_LOG(2, kLog, "Credentials uuid is valid.");
            return Global::ErrorSuccess;
        }
        ZLV_LOG(0, kLog, "Error : Client tried to connect with invalid uuid.");
        return Global::ErrLocalCredentialsRefused;
    case AuthPasscode: {
        // A client back on its session presents the strings that were accepted for it.
        err_status_t res;
        if (newSession) {
            res = m_passcodeAuthKey.ValidatePasscodeAuth(peer);
        } else {
            CAuthInfo session;
            {
                std::lock_guard<std::recursive_mutex> docs(documentsMutex());
                session = m_sessionAuthInfo;
            }
            res = ComparePasscodeAuth(session, peer);
        }
        ZLV_LOG(0, kLog, "Handshake passcode info validation finished with res : 0x%X", res);
        return res;
    }
    case AuthLocalCredentials: {
        std::lock_guard<std::mutex> lock(m_localCredentialsMutex);
        return m_localCredentials.Check(peer);
    }
    default:
        return CheckUserCredentials(peer);
    }
}

err_status_t CNetServerComputer::checkLogin(CAuthInfo& peer, const QHostAddress& from,
                                            const std::function<err_status_t(CAuthInfo&)>& check)
{
    err_status_t status = refusalOf(effectiveAuthType(peer));
    switch (m_loginThrottle.Begin(from)) {
    case LoginThrottle::Admitted:
        status = check(peer);
        m_loginThrottle.End(from, status == Global::ErrorSuccess || status == Global::ErrLocalCredentialsStage2);
        break;
    case LoginThrottle::LockedOut:
        ZLV_LOG(0, kLog, "Error : %d logins from %s were refused: it must wait before it tries again.",
                m_loginThrottle.Refusals(from), qUtf8Printable(from.toString()));
        break;
    case LoginThrottle::Busy:
        ZLV_LOG(0, kLog, "Error : A login from %s is being checked: another at once is refused.",
                qUtf8Printable(from.toString()));
        break;
    }
    // Every refusal costs the same, whether PAM, a key, a check file or the lock-out refused it;
    // the caller holds no lock meanwhile.
    if (status != Global::ErrorSuccess && status != Global::ErrLocalCredentialsStage2)
        std::this_thread::sleep_for(std::chrono::milliseconds(kRefusalDelayMs));
    return status;
}

void CNetServerComputer::refuseLogin(const Relocor::IOChannel::LinkRef& connection)
{
    connection.SetAuthenticated(false);
    if (connection.NoteLoginRefused() >= kMaxLoginRefusals) {
        ZLV_LOG(0, kLog, "%d logins refused on one connection: the connection is dropped", kMaxLoginRefusals);
        connection.Drop(QStringLiteral("%1 logins refused").arg(kMaxLoginRefusals));
    }
}

void CNetServerComputer::handleHandShake(CBaseXmlParser& parser)
{
    // Asked first: the server mutex is never taken under the documents.
    IOChannel::Mode mode = IOChannel::ModeNetwork;
    const bool hasClient = getClientMode(mode);
    const Relocor::IOChannel::LinkRef connection = parser.connection();

    err_status_t status = Global::ErrHandshakeVersion;
    bool checkNeeded = false;
    bool newSession = false;
    CHandShake handShake;
    CAuthInfo auth;
    {
        std::lock_guard<std::recursive_mutex> docs(documentsMutex());
        deserializeHandShakeInfo(parser.packetDocument());
        deserializeAuthInfo(parser.packetDocument());
        deserializePeerCompatibilityInfo(parser.packetDocument());

        if (peerHandShake().getVersion() == kOlderClientVersion) {
            setHandshakeVersion(kOlderClientVersion);
            ZLV_LOG(0, kLog, "KORD client is connected, using version %i", int(kOlderClientVersion));
        }

        if (peerHandShake().getVersion() == handshakeVersion()) {
            const QUuid session = peerHandShake().getSessionId();
            newSession = session.isNull();
            if (!newSession && session != m_sessionHandShake.getSessionId()) {
                status = Global::ErrHandshakeSession;
            } else {
                if (newSession)
                    peerHandShake() = CHandShake(handshakeVersion(), QUuid::createUuid());
                if (!hasClient)
                    status = Global::ErrHandshakeNoClient;
                else if (isAuthRequired(mode))
                    checkNeeded = true;
                else
                    status = Global::ErrorSuccess;
            }
        }
        handShake = peerHandShake();
        auth = peerAuthInfo();
    }

    // Checked without the documents: PAM, the user database and the refusal delay may take
    // seconds, and discovery and the packet handlers read the documents meanwhile.
    if (checkNeeded) {
        status = checkLogin(auth, connection.PeerAddress(),
                            [&](CAuthInfo& peer) { return validateAuthInfo(peer, newSession); });
        ZLV_LOG(0, kLog, "Handshake info validation finished with res : 0x%X", status);
    }

    const bool accepted = status == Global::ErrorSuccess;
    {
        std::lock_guard<std::recursive_mutex> docs(documentsMutex());
        // The reply is assembled from the documents: this request's, whatever came meanwhile.
        peerAuthInfo() = auth;
        if (accepted) {
            peerHandShake() = handShake;
            m_sessionHandShake = handShake;
            m_sessionAuthInfo = auth;
            m_loggedInClient = connection.PeerAddress();
            connection.SetAuthenticated(true);
        } else {
            // The next attempt starts a new session.
            peerHandShake() = CHandShake(handshakeVersion(), QUuid());
        }
        ZLV_LOG(2, kLog, "GPT to GPT migration is %s supported by remote side.",
                peerCompatibilityInfo().IsPacketSupported(P2V::PT_GPT_TO_GPT) ? "" : "not");
        reply(parser, status, P2V::PT_HANDSHAKE_REPLY);
    }

    emit sNotification(toNotification(AgentNotification::HandshakeProcessed), status);
    if (!accepted) {
        refuseLogin(connection);
        return;
    }
    // Outside the documents: a cancel waits for a running step, whose thread may need them.
    if (newSession)
        onNewClientSession();
    else
        onRestoredClientSession();
}

void CNetServerComputer::handleCredentials(CBaseXmlParser& parser)
{
    CAuthInfo peer;
    {
        std::lock_guard<std::recursive_mutex> docs(documentsMutex());
        deserializeAuthInfo(parser.packetDocument());
        peer = peerAuthInfo();
    }
    // The same proof as a login's, under the same limit: an administrator's password only.
    const auto check = [](CAuthInfo& info) -> err_status_t {
        if (const char* field = LoginFieldBeyondBound(info)) {
            ZLV_LOG(0, kLog, "Error : The client's %s is longer than any can be: the check is refused.", field);
            return Global::ErrAuthFailed;
        }
        return CheckUserCredentials(info);
    };
    const err_status_t status = checkLogin(peer, parser.connection().PeerAddress(), check);
    ZLV_LOG(0, kLog, "Check credentials for user %s res : 0x%X",
            LoginFieldBeyondBound(peer) ? "(beyond the bound)" : qUtf8Printable(peer.getUserName()), status);
    emit sNotification(toNotification(AgentNotification::CredentialsChecked), status);
    reply(parser, status, P2V::PT_CREDENTIALS_REPLY);
}

// ---- Requests answered from this computer alone ----

void CNetServerComputer::handleUserDataSize(CBaseXmlParser& parser)
{
    ZLV_LOG(0, kLog, "Getting size of user's data is implemented for windows only.");
    parser.setReplyText(BaseP2VCFG::packetDescription(P2V::PT_USER_DATA_SIZE_REPLY));
    reply(parser, Global::ErrorSuccess, P2V::PT_USER_DATA_SIZE_REPLY);
}

void CNetServerComputer::handleBatteryCheck(CBaseXmlParser& parser)
{
    ZLV_LOG(2, kLog, "Check the computer power batter status");
    bool onExternalPower = false;
    err_status_t status = Utils::GetPowerBatteryStatus(onExternalPower);
    ZLV_LOG(2, kLog, "Power battery status check result 0x%x, %d", status, int(onExternalPower));
    if (status == Global::ErrorSuccess && !onExternalPower)
        status = Global::ErrPowerState;
    emit sNotification(toNotification(AgentNotification::PowerChecked), status);
    reply(parser, status, P2V::PT_BATTERY_CHECK_REPLY);
}

void CNetServerComputer::handleDocItemsTree(CBaseXmlParser& parser)
{
    ZLV_LOG(0, kLog, "Document items tree is not supported");
    emit sNotification(toNotification(AgentNotification::DocItemsTreeAsked), Global::ErrRequestNotSupported);
    reply(parser, Global::ErrRequestNotSupported, P2V::PT_DOC_ITEMS_TREE_REPLY);
}

// ---- Migration ----

void CNetServerComputer::rsmMigProgress(quint32 done, quint32 total)
{
    ZLV_LOG(0, kLog, "RsmMigration progress (server-side) : done %u, total %u", done, total);
    if (P2VCFGServer* xml = getXmlServer())
        xml->progressNotify(toNotification(AgentNotification::MigrationProgress), 1, 1, done, total);
    emit sRsmMigProgress(done, total);
}

quint32 CNetServerComputer::migrationState() const
{
    std::lock_guard<std::mutex> lock(m_migMutex);
    return m_pMigCtx ? m_nMigState : MigNone;
}

CRsmMigServerCtx* CNetServerComputer::newMigrationContext(bool blockDevices)
{
    if (blockDevices)
        return new CRsmBlockMigServerCtx(this, [this](const QString& name) { return createXenVmProvider(name); });
    return new CRsmPhysMigServerCtx(this);
}

void CNetServerComputer::deleteMigrationContext()
{
    delete m_pMigCtx;
    m_pMigCtx = nullptr;
    m_nMigState = MigNone;
}

void CNetServerComputer::waitForStep(std::unique_lock<std::mutex>& lock)
{
    m_migStepEnded.wait(lock, [this] { return !m_pMigCtx || m_nMigState != MigStepRunning; });
}

err_status_t CNetServerComputer::checkMigrationSession(CBaseXmlParser& parser)
{
    if (!m_pMigCtx)
        return Global::ErrNoMigrationContext;
    std::lock_guard<std::recursive_mutex> docs(documentsMutex());
    deserializeRsmMigrationInfo(parser.packetDocument());
    if (rsmMigrationInfo().getSessionId() != m_pMigCtx->migrationInfo().getSessionId())
        return Global::ErrMigrationSession;
    return Global::ErrorSuccess;
}

err_status_t CNetServerComputer::beginMigration(CBaseXmlParser& parser, bool blockDevices)
{
    if (m_pMigCtx) {
        std::lock_guard<std::recursive_mutex> docs(documentsMutex());
        rsmMigrationInfo().Clear();
        return Global::ErrMigrationContextExists;
    }
    {
        std::lock_guard<std::recursive_mutex> docs(documentsMutex());
        const P2VXML& request = parser.packetDocument();
        deserializeDiskList(request);
        deserializeVolumeList(request);
        deserializeSystemList(request);
        deserializeDocItemsTree(request);
        logMigratedSystems(systemListXml());
    }

    m_pMigCtx = newMigrationContext(blockDevices);
    CRsmMigrationInfo& info = m_pMigCtx->migrationInfo();
    info.setSessionId(QUuid::createUuid());
    info.setStartTime(QDateTime::currentDateTimeUtc());
    info.setHostName(QHostInfo::localHostName());
    info.setPort(diskClonePort());
    const err_status_t res = m_pMigCtx->Init();
    std::lock_guard<std::recursive_mutex> docs(documentsMutex());
    if (res != Global::ErrorSuccess) {
        deleteMigrationContext();
        rsmMigrationInfo().Clear();
        return res;
    }
    m_nMigState = MigReady;
    rsmMigrationInfo() = m_pMigCtx->migrationInfo();
    return Global::ErrorSuccess;
}

err_status_t CNetServerComputer::migrateNextItem(std::unique_lock<std::mutex>& lock)
{
    CRsmMigServerCtx* context = m_pMigCtx;
    m_nMigState = MigStepRunning;
    lock.unlock();
    const err_status_t res = context->MigrateNextItem();
    lock.lock();
    // Nobody deletes a context while its step runs: cancels wait for the step first.
    m_nMigState = res == Global::ErrorSuccess ? MigReady : MigInterrupted;
    m_migStepEnded.notify_all();
    return res;
}

err_status_t CNetServerComputer::cancelMigrationRequest(std::unique_lock<std::mutex>& lock)
{
    if (m_nMigState != MigInterrupted) {
        m_pMigCtx->Interrupt(Global::ErrCancelled);
        waitForStep(lock);
        if (!m_pMigCtx)
            return Global::ErrNoMigrationContext;   // another cancel came first
        m_nMigState = MigInterrupted;
    }
    m_nMigState = MigCancelling;
    m_pMigCtx->Cancel();
    deleteMigrationContext();
    return Global::ErrorSuccess;
}

void CNetServerComputer::handleMigration(CBaseXmlParser& parser)
{
    const PACKET_TYPE type = parser.packetType();
    const P2V::PacketKind* kind = P2V::FindPacketKind(type);
    if (!kind || !kind->reply)
        return;
    std::unique_lock<std::mutex> lock(m_migMutex);
    ZLV_LOG(0, kLog, "Process RsmMigration packet type %d", int(type));

    err_status_t status = Global::ErrorSuccess;
    switch (type) {
    case P2V::PT_RSM_BEGIN:
    case P2V::PT_BLOCK_BEGIN:
        status = beginMigration(parser, type == P2V::PT_BLOCK_BEGIN);
        break;
    case P2V::PT_RSM_RESUME:
    case P2V::PT_BLOCK_RESUME:
        status = checkMigrationSession(parser);
        if (status != Global::ErrorSuccess)
            break;
        if (m_nMigState != MigInterrupted) {
            status = Global::ErrMigrationContextState;
            break;
        }
        status = m_pMigCtx->Reinit();
        if (status == Global::ErrorSuccess) {
            m_nMigState = MigReady;
            m_pMigCtx->migrationInfo().setHostName(QHostInfo::localHostName());
            m_pMigCtx->migrationInfo().setPort(diskClonePort());
            std::lock_guard<std::recursive_mutex> docs(documentsMutex());
            rsmMigrationInfo() = m_pMigCtx->migrationInfo();
        }
        break;
    case P2V::PT_RSM_FINISH:
    case P2V::PT_BLOCK_FINISH:
        status = checkMigrationSession(parser);
        if (status != Global::ErrorSuccess)
            break;
        if (m_nMigState != MigReady) {
            status = Global::ErrMigrationContextState;
            break;
        }
        m_nMigState = MigFinishing;
        m_pMigCtx->Deinit();
        deleteMigrationContext();
        break;
    case P2V::PT_RSM_NEXT:
    case P2V::PT_BLOCK_NEXT:
        status = checkMigrationSession(parser);
        if (status != Global::ErrorSuccess)
            break;
        status = m_nMigState == MigReady ? migrateNextItem(lock) : Global::ErrMigrationContextState;
        break;
    case P2V::PT_RSM_QUERY:
    case P2V::PT_BLOCK_QUERY:
        if (!m_pMigCtx)
            status = Global::ErrNoMigrationContext;
        else if (m_nMigState < MigReady || m_nMigState > MigInterrupted)
            status = Global::ErrMigrationContextState;
        break;
    case P2V::PT_RSM_CANCEL:
    case P2V::PT_BLOCK_CANCEL:
        status = checkMigrationSession(parser);
        if (status != Global::ErrorSuccess)
            break;
        if (m_nMigState < MigReady || m_nMigState > MigInterrupted) {
            status = Global::ErrMigrationContextState;
            break;
        }
        status = cancelMigrationRequest(lock);
        break;
    default:
        return;   // replies of these types travel the other way
    }
    reply(parser, status, kind->reply);
}

void CNetServerComputer::interruptMigration(err_status_t status)
{
    bool notify = false;
    {
        std::unique_lock<std::mutex> lock(m_migMutex);
        if (!m_pMigCtx)
            return;
        if (m_nMigState == MigReady) {
            m_pMigCtx->Interrupt(status);
            m_nMigState = MigInterrupted;
            notify = true;
        } else if (m_nMigState == MigStepRunning) {
            m_pMigCtx->Interrupt(status);
            waitForStep(lock);
            if (m_pMigCtx)
                m_nMigState = MigInterrupted;
        }
    }
    if (notify)
        emit sNotification(toNotification(AgentNotification::MigrationProgress), status);
}

void CNetServerComputer::cancelMigration()
{
    std::unique_lock<std::mutex> lock(m_migMutex);
    if (!m_pMigCtx)
        return;
    if (m_nMigState == MigStepRunning) {
        m_pMigCtx->Interrupt(Global::ErrCancelled);
        waitForStep(lock);
        if (!m_pMigCtx)
            return;
    }
    m_nMigState = MigCancelling;
    m_pMigCtx->Cancel();
    deleteMigrationContext();
}
