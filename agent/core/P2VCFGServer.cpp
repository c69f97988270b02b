/*
 * Handles the XML command packets that a computer object exchanges with its peers. A received text
 * comes to onNotify, which parses it, finds its session, checks login and version, and passes what
 * remains to receive. Replies go through onPacketNotify, which first performs the local effects
 * tied to the packet type and then sends. Log lines about a peer pass a gate chosen by its link,
 * and text from a peer that has not logged in is cut shorter.
 */
#include "agent/core/P2VCFGServer.h"

#include "common/Logger.h"
#include "common/PeerLines.h"
#include "platform/agentmodel/AgentNotifications.h"
#include "platform/agentmodel/CNetComputer.h"
#include "platform/agentmodel/CPercent.h"
#include "platform/agentmodel/ComputerEvents.h"
#include "platform/agentmodel/P2VXML.h"
#include "platform/communication/XmlCmdService.h"

#include <QCoreApplication>

using Relocor::IOChannel::LinkRef;
using Relocor::IOChannel::PreLoginLineLog;
namespace XmlCmd = Relocor::IOChannel::XmlCmd;

namespace {

const char kLog[] = "AgentCore";

// Local notifications raised by outgoing replies, with the reply's error code.
enum class When { Always, Succeeded, Failed };
struct ReplyNotification {
    PACKET_TYPE type;
    AgentNotification notification;
    When when;
};
// A migration or block reports its end in two ways: a finish reply that succeeded or a next reply
// that failed. Both raise the same notification, and the error code sent with it tells them apart.
// A type without a row raises nothing.
const ReplyNotification kReplyNotifications[] = {
    {P2V::PT_RSM_BEGIN_REPLY, AgentNotification::MigrationBeginAnswered, When::Always},
    {P2V::PT_RSM_RESUME_REPLY, AgentNotification::MigrationResumeAnswered, When::Always},
    {P2V::PT_RSM_FINISH_REPLY, AgentNotification::MigrationFinished, When::Succeeded},
    {P2V::PT_RSM_NEXT_REPLY, AgentNotification::MigrationFinished, When::Failed},
    {P2V::PT_RSM_CANCEL_REPLY, AgentNotification::MigrationCancelAnswered, When::Always},
    {P2V::PT_BLOCK_BEGIN_REPLY, AgentNotification::BlockBeginAnswered, When::Always},
    {P2V::PT_BLOCK_RESUME_REPLY, AgentNotification::BlockResumeAnswered, When::Always},
    {P2V::PT_BLOCK_FINISH_REPLY, AgentNotification::BlockFinished, When::Succeeded},
    {P2V::PT_BLOCK_NEXT_REPLY, AgentNotification::BlockFinished, When::Failed},
    {P2V::PT_BLOCK_CANCEL_REPLY, AgentNotification::BlockCancelAnswered, When::Always},
};

} // namespace

P2VCFGServer::P2VCFGServer(CNetComputer* computer) : P2VCFGXml(computer)
{
    // Without a manager m_service stays empty, the cast below gives null, and the server is still
    // built but gets no commands from a service.
    const SmartPtr<Relocor::IOChannel::Service::Manager> manager = computer->getServiceManager();
    if (manager)
        m_service = manager->GetService(XmlCmd::Service::kId);
    // Direct, so onProgressNotify runs on whichever thread emits the progress. The command
    // connection below is queued, so onNotify runs on this object's own thread.
    connect(&gvPercent, &CPercent::clientNotifiy, this, &P2VCFGServer::onProgressNotify, Qt::DirectConnection);
    if (auto* service = dynamic_cast<XmlCmd::Service*>(m_service.get()))
        connect(service, &XmlCmd::Service::sCommandReceived, this, &P2VCFGServer::onNotify, Qt::QueuedConnection);
    else
        ZLV_LOG(0, kLog, "The XML command server has no XML command service");
    // The summaries of a minute's lines before a login go out within a sixth of a minute after it.
    m_summaries.setInterval(int(PreLoginLineLog::kWindowMs / 6));
    connect(&m_summaries, &QTimer::timeout, this, [] { PreLoginLineLog::FlushShared(); });
    m_summaries.start();
}

P2VCFGServer::~P2VCFGServer()
{
    PreLoginLineLog::FlushShared(true);
    terminateRunningPackets();
    if (auto* service = dynamic_cast<XmlCmd::Service*>(m_service.get()))
        disconnect(service, nullptr, this, nullptr);
    // Released last, because the disconnect above still needs the service.
    m_service.reset();
}

void P2VCFGServer::requestStop()
{
    // Only files a request; the packets still running are terminated in the destructor.
    request(toNotification(AgentNotification::ServingEnds), P2V::PT_STOP, PACKET_SUBMIT_REQUEST, {});
}

void P2VCFGServer::onNotify(const QString& qsMessage, const LinkRef& from)
{
    // Shared, because the record passed to receive refers to it as well. A text that does not
    // parse is dropped without an answer.
    auto read = std::make_shared<P2VXML>();
    if (!read->loadXML(qsMessage))
        return;
    // The session comes before the version check because it supplies the version to compare with.
    const P2V::Incoming incoming{read, from, sessionOf(from)};
    const QString current = QString::number(incoming.session->version());
    const P2VXML& packet = *read;
    const PACKET_TYPE type = packet.packetType();
    PeerLineScope lines(linesAbout(from));

    // Before its login a connection may only log in or probe the version.
    if (computer()->isClientLoginRequired() && !from.IsAuthenticated() && !handlers().find(type).beforeLogin) {
        // The handler table names the exceptions: a type gets past this test only if its entry has
        // beforeLogin set.
        ZLV_PEER_LOG(PeerLineKind::Plain, 0, kLog, "%s (packet type %u) before the client logged in: the connection is dropped",
                    qUtf8Printable(packetDescription(type)), type);
        // Comes ahead of the version check and the switch, so a packet stopped here gets no answer
        // and raises no notification.
        from.Drop(QStringLiteral("packet type %1 before login").arg(type));
        return;
    }

    const QString version = packet.packetVersion().trimmed();
    err_status_t versionStatus = Global::ErrorSuccess;
    // The texts are compared, not the numbers: with a current version of 5, "05" is a mismatch and
    // gives ErrHandshakeVersion, as does "6". An empty text, "abc" or "1" gives
    // ErrPacketVersionOld.
    if (version != current) {
        bool number = false;
        const qlonglong value = version.toLongLong(&number);
        versionStatus = !number || value < 2 ? Global::ErrPacketVersionOld : Global::ErrHandshakeVersion;
        ZLV_PEER_LOG(PeerLineKind::Plain, 0, kLog,
                     "ERROR: Received package with invalid version : current version %s, package version %s",
                     qUtf8Printable(current), peerField(version, from, 128).constData());
    }
    if (packet.errorCode() != Global::ErrorSuccess)
        ZLV_PEER_LOG(PeerLineKind::Plain, 0, kLog, "AG00005.03:\t%s;\t%s;\t%d", peerField(packet.errorModule(), from, 128).constData(),
                peerField(packet.errorDescription(), from, 512).constData(), int(packet.errorCode()));

    // Stays zero for everything but a version probe. Only a probe is refused here for its version;
    // other types reach receive with the mismatch merely logged.
    PACKET_TYPE answer = 0;
    switch (type) {
    case P2V::PT_CLONE_STOP:
        ZLV_LOG(2, kLog, "AG00005.06:");
        // Posted, so the parent handles it later from its event loop, and Qt deletes the event
        // after delivery. The packet does not go on to receive.
        if (parent())
            QCoreApplication::postEvent(parent(), new QEvent(eventType(ComputerEvent::CaptureStop)));
        return;
    case P2V::PT_VERSION_PROBE_1:
        answer = P2V::PT_VERSION_PROBE_1_REPLY;
        break;
    case P2V::PT_VERSION_PROBE_2:
        answer = P2V::PT_VERSION_PROBE_2_REPLY;
        break;
    case P2V::PT_VERSION_PROBE_3:
        answer = P2V::PT_VERSION_PROBE_3_REPLY;
        break;
    case P2V::PT_MIGRATION_START:
        // Raised whatever the version check found, and the packet still goes on to receive.
        emit sNotification(toNotification(AgentNotification::MigrationStarted), 0);
        break;
    default:
        break;
    }
    if (answer && versionStatus != Global::ErrorSuccess) {
        // Starts from the received packet and then overrides its error code, type and submit kind.
        P2V::Outgoing refusal{packet, from};
        refusal.packet.setErrorCode(versionStatus);
        refusal.packet.setPacketType(answer);
        refusal.packet.setPacketSubmit(PACKET_SUBMIT_ANSWER);
        emitOutgoing(refusal);
        return;
    }
    receive(incoming);
}

PeerLineGate P2VCFGServer::linesAbout(const LinkRef& link) const
{
    if (!computer()->isClientLoginRequired())
        return PeerLineGate();
    return PreLoginLineLog::GateFor(link);
}

QByteArray P2VCFGServer::peerField(const QString& text, const LinkRef& link, int loggedInMax) const
{
    // Text without a connection does not count as a stranger's, so it keeps the caller's longer
    // bound.
    const bool stranger = link.IsSet() && !link.IsAuthenticated() && computer()->isClientLoginRequired();
    return peerLogText(text, stranger ? PreLoginLineLog::kTextShown : loggedInMax);
}

std::shared_ptr<P2V::Session> P2VCFGServer::sessionOf(const LinkRef& from) const
{
    // Made when the connection was accepted; a connection of a listener that makes none gets its
    // own with its first packet, and a text handed in without a connection one of its own.
    CNetComputer* const owner = computer();
    // The maker refers to `from` by reference, so it must not be kept beyond this call.
    const std::shared_ptr<P2V::Session> session =
        std::dynamic_pointer_cast<P2V::Session>(from.Session([owner, &from] { return owner->newSession(from); }));
    // onNotify uses the result without a null test, so a missing session, or one of another type,
    // is replaced by a new one.
    return session ? session : owner->newSession(from);
}

void P2VCFGServer::onPacketNotify(const P2V::Outgoing& outgoing)
{
    // Covers the local effects as well as the sending. Effects already performed when something
    // throws are not undone.
    try {
        const P2VXML& packet = outgoing.packet;
        const err_status_t code = packet.errorCode();
        const PACKET_TYPE type = packet.packetType();
        const bool ok = code == Global::ErrorSuccess;

        switch (type) {
        case P2V::PT_CONFIG_ANSWERED:
            // Two releases for one packet: removing one as a duplicate would change how many waits
            // can pass.
            semaphoreRelease();
            semaphoreRelease();
            break;
        case P2V::PT_ABORT_REPLY: {
            runningPacketTypeList(packet.packetNumber());
            ZLV_LOG(2, kLog, "AG00005.09:\t%d", 0);
            // Read once, so the log line and the decision agree. While tasks still run, the reply
            // is sent but the terminate state stays and nobody is released.
            const bool running = computer()->isThereRunningTasks();
            ZLV_LOG(2, kLog, "AG00005.10:\t%d", int(running));
            if (!running) {
                computer()->clearTerminate();
                semaphoreRelease();
            }
            break;
        }
        case P2V::PT_XEN_SOURCE_REPLY:
            // Does not look at the error code, so a failed reply wipes the data too.
            computer()->wipeTransferData();
            break;
        case P2V::PT_MIGRATION_START:
            return;   // never sent, never logged
        default:
            for (const ReplyNotification& n : kReplyNotifications) {
                // For Succeeded the inner comparison gives true, which must equal ok; for Failed
                // it gives false. So PT_RSM_NEXT_REPLY without an error raises nothing.
                if (n.type == type && (n.when == When::Always || (n.when == When::Succeeded) == ok))
                    emit sNotification(toNotification(n.notification), code);
            }
            break;
        }

        PeerLineScope lines(linesAbout(outgoing.to));
        if (!ok)
            ZLV_PEER_LOG(PeerLineKind::Plain, 2, kLog, "AG00005.08:\t%s;\t%s;\t%d", peerField(packet.errorModule(), outgoing.to, 128).constData(),
                    peerField(packet.errorDescription(), outgoing.to, 512).constData(), int(code));
        // Comes after the switch, so directly connected listeners have run before the reply
        // leaves.
        send(outgoing);
    } catch (...) {
        ZLV_LOG(0, kLog, "An outgoing packet failed with an exception; it was not sent");
    }
}
