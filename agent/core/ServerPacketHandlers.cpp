// The server computer's request handlers: handshake and login, credentials, power, documents
// tree and user data size. The migration's requests go from the table straight to its concern.

#include "agent/core/CNetServerComputer.h"
#include "agent/core/LoginFields.h"
#include "agent/migration/RsmBlockMigServerCtx.h"
#include "agent/migration/RsmPhysMigServerCtx.h"
#include "common/FrozenFs.h"
#include "common/Logger.h"
#include "common/PeerLines.h"
#include "platform/agentmodel/AgentNotifications.h"
#include "platform/agentmodel/PacketTypes.h"
#include "platform/communication/PreLoginLineLog.h"
#include "platform/sysutils/PowerBattery.h"

namespace {

const char kLog[] = "AgentCore";

// A client that announces this version is an older one, and is served in it.
constexpr quint32 kOlderClientVersion = 8;

} // namespace

// ---- Login ----

P2V::Reply CNetServerComputer::handleHandShake(const P2V::Incoming& request)
{
    // A connection of the listener that has not logged in yet is no client until its login is accepted: it stands
    // for one while it stays.
    IOChannel::Mode mode = IOChannel::ModeNetwork;
    const Relocor::IOChannel::LinkRef& connection = request.from;
    const bool hasClient = getClientMode(mode) || (connection.IsSet() && !connection.Ended());
    // A stranger's refused logins write a few lines a minute; the lines of a login that is
    // accepted are all written, those before the verdict included.
    const bool stranger = isClientLoginRequired() && !connection.IsAuthenticated();
    PeerLineScope lines(stranger ? Relocor::IOChannel::PreLoginLineLog::GateFor(connection) : PeerLineGate(), true);

    // This request's documents, its own: a handshake on another connection meanwhile changes none.
    CHandShake handShake;
    CAuthInfo auth;
    CompatibilityInfo compatibility;
    readBodyDocument(*request.packet, QStringLiteral("HandShake"), handShake);
    readBodyDocument(*request.packet, QStringLiteral("AuthInfo"), auth);
    readBodyDocument(*request.packet, QStringLiteral("CompatibilityInfo"), compatibility);

    // The version is this connection's own: another connection, and the admitted client, go on in
    // theirs.
    P2V::Session& session = *request.session;
    if (handShake.getVersion() == kOlderClientVersion) {
        session.setVersion(kOlderClientVersion);
        ZLV_PEER_LOG(PeerLineKind::Plain, 0, kLog, "KORD client is connected, using version %i", int(kOlderClientVersion));
    }
    AgentStatus status = agentStatus(Global::ErrHandshakeVersion);
    bool checkNeeded = false;
    bool newSession = false;
    if (handShake.getVersion() == session.version()) {
        const QUuid sessionId = handShake.getSessionId();
        newSession = sessionId.isNull();
        if (!newSession && sessionId != m_login.sessionHandShake().getSessionId()) {
            status = agentStatus(Global::ErrHandshakeSession);
        } else {
            if (newSession)
                handShake = CHandShake(session.version(), QUuid::createUuid());
            if (!hasClient)
                status = agentStatus(Global::ErrHandshakeNoClient);
            else if (isAuthRequired(mode))
                checkNeeded = true;
            else
                status = AgentStatus::Success;
        }
    }

    // Checked under no lock: PAM and the user database may take seconds, and discovery and the
    // packet handlers go on meanwhile.
    ServerLogin::Verdict verdict{status, {}};
    if (checkNeeded) {
        verdict = m_login.check(auth, connection.PeerAddress(),
                                [&](CAuthInfo& peer) { return m_login.validate(peer, newSession); });
        status = verdict.status;
        ZLV_PEER_LOG(PeerLineKind::Plain, 0, kLog, "Handshake info validation finished with res : 0x%X", toErrStatus(status));
    }

    // The first connection to log in is the client; one that lost the race is told as a
    // connection without a client slot.
    if (status == Global::ErrorSuccess && !admitClient(connection)) {
        ZLV_LOG(0, kLog, "A login was accepted on a connection that cannot be the client: it has gone, or another is");
        status = agentStatus(Global::ErrHandshakeNoClient);
    }
    const bool accepted = status == Global::ErrorSuccess;
    if (accepted) {
        m_login.setSession(handShake, auth, compatibility);
        connection.SetAuthenticated(true);
        session.setAccepted(handShake, compatibility);
        // What the migration engine reads of its client, and where the agent's own packets go.
        setClientSession(request.session);
    } else {
        // The next attempt starts a new session.
        handShake = CHandShake(session.version(), QUuid());
    }
    ZLV_PEER_LOG(PeerLineKind::Plain, 2, kLog, "GPT to GPT migration is %s supported by remote side.",
                 compatibility.IsPacketSupported(P2V::PT_GPT_TO_GPT) ? "" : "not");
    lines.Release(accepted);
    P2V::Reply reply(P2V::PT_HANDSHAKE_REPLY, status);
    reply.withBody(handshakeReplyBody(handShake, auth));

    emit sNotification(toNotification(AgentNotification::HandshakeProcessed), toErrStatus(status));
    if (!accepted) {
        // A first stage of a check-file login is no refusal: the client goes on at once.
        if (status != Global::ErrLocalCredentialsStage2) {
            // Counted for the log's summaries, which name the sources with the most.
            if (stranger && checkNeeded)
                Relocor::IOChannel::PreLoginLineLog::NoteRefusedLoginShared(connection);
            reply.holdReply(verdict.answerAt);
            if (ServerLogin::refuse(connection))
                reply.dropAfterReply(QStringLiteral("%1 logins refused").arg(ServerLogin::kMaxLoginRefusals));
        }
        return reply;
    }
    // Under no lock: a cancel waits for a running step.
    if (newSession)
        onNewClientSession();
    else
        onRestoredClientSession();
    return reply;
}

P2V::Reply CNetServerComputer::handleCredentials(const P2V::Incoming& request)
{
    CAuthInfo peer;
    readBodyDocument(*request.packet, QStringLiteral("AuthInfo"), peer);
    // Any local user's password (the wizard checks the automatic logon user's, who need not be an
    // administrator), under the same limit of refusals per address as a login.
    const auto check = [](CAuthInfo& info) -> AgentStatus {
        if (const char* field = LoginFieldBeyondBound(info)) {
            ZLV_LOG(0, kLog, "Error : The client's %s is longer than any can be: the check is refused.", field);
            return agentStatus(Global::ErrAuthFailed);
        }
        return CheckUserPassword(info, nullptr);
    };
    const ServerLogin::Verdict verdict = m_login.check(peer, request.from.PeerAddress(), check);
    ZLV_LOG(0, kLog, "Check credentials for user %s res : 0x%X",
            LoginFieldBeyondBound(peer) ? "(beyond the bound)" : ShownUserName(peer).constData(),
            toErrStatus(verdict.status));
    emit sNotification(toNotification(AgentNotification::CredentialsChecked), toErrStatus(verdict.status));
    P2V::Reply reply(P2V::PT_CREDENTIALS_REPLY, verdict.status);
    reply.holdReply(verdict.answerAt);
    return reply;
}

// ---- Requests answered from this computer alone ----

P2V::Reply CNetServerComputer::handleUserDataSize(const P2V::Incoming&)
{
    ZLV_LOG(0, kLog, "Getting size of user's data is implemented for windows only.");
    return P2V::Reply(P2V::PT_USER_DATA_SIZE_REPLY, Global::ErrorSuccess)
        .withText(BaseP2VCFG::packetDescription(P2V::PT_USER_DATA_SIZE_REPLY));
}

P2V::Reply CNetServerComputer::handleBatteryCheck(const P2V::Incoming&)
{
    ZLV_LOG(2, kLog, "Check the computer power batter status");
    bool onExternalPower = false;
    err_status_t status = Utils::GetPowerBatteryStatus(onExternalPower);
    ZLV_LOG(2, kLog, "Power battery status check result 0x%x, %d", status, int(onExternalPower));
    if (status == Global::ErrorSuccess && !onExternalPower)
        status = Global::ErrPowerState;
    emit sNotification(toNotification(AgentNotification::PowerChecked), status);
    return P2V::Reply(P2V::PT_BATTERY_CHECK_REPLY, toAgentStatus(status));
}

P2V::Reply CNetServerComputer::handleDocItemsTree(const P2V::Incoming&)
{
    ZLV_LOG(0, kLog, "Document items tree is not supported");
    emit sNotification(toNotification(AgentNotification::DocItemsTreeAsked), Global::ErrRequestNotSupported);
    return P2V::Reply(P2V::PT_DOC_ITEMS_TREE_REPLY, Global::ErrRequestNotSupported);
}

// ---- Migration ----

void CNetServerComputer::rsmMigProgress(quint32 done, quint32 total)
{
    ZLV_LOG(0, kLog, "RsmMigration progress (server-side) : done %u, total %u", done, total);
    if (P2VCFGServer* xml = getXmlServer())
        xml->progressNotify(toNotification(AgentNotification::MigrationProgress), 1, 1, done, total);
    emit sRsmMigProgress(done, total);
}

CRsmMigServerCtx* CNetServerComputer::newMigrationContext(bool blockDevices)
{
    if (blockDevices)
        return new CRsmBlockMigServerCtx(this, [this](const QString& name) { return createXenVmProvider(name); });
    return new CRsmPhysMigServerCtx(this);
}

void CNetServerComputer::thawSource(const char* why)
{
    const int thawed = frozen_fs_thaw_all(why);
    if (thawed > 0)
        log_release("", kLog, 0, "Thawed the %d file systems frozen for the copy: %s", thawed, why);
}

void CNetServerComputer::interruptMigration(AgentStatus status)
{
    thawSource("the migration was interrupted");
    if (m_migration.interrupt(status))
        emit sNotification(toNotification(AgentNotification::MigrationProgress), toErrStatus(status));
}
