/*
 * Serves the XML requests that reach a computer and sends that computer's own packets. An incoming
 * answer is matched against the numbers of the requests sent; an incoming request becomes a job on
 * the packet workers, which runs the handler of its type, completes the reply and sends it at once
 * or when it is due. Outgoing packets pass through emitOutgoing to send, which hands their text to
 * the XML command service. The list of pending numbers is shared between threads under
 * m_pendingMutex. Jobs use both this object and its computer, so they must be ended before either
 * goes.
 */
#include "platform/agentmodel/P2VCFGXml.h"

#include "common/Logger.h"
#include "common/PeerLines.h"
#include "platform/agentmodel/CBaseXmlParser.h"
#include "platform/agentmodel/CNetComputer.h"
#include "platform/agentmodel/ComputerEvents.h"
#include "platform/communication/XmlCmdService.h"

#include <QCoreApplication>

#include <algorithm>

using Relocor::IOChannel::LinkRef;

namespace {
const char kLog[] = "AgentCore";
} // namespace

// Registering hands the server over: ~CNetComputer deletes the one it finds registered, so it must
// be created with new.
P2VCFGXml::P2VCFGXml(CNetComputer* computer) : BaseP2VCFG(computer), m_pComputer(computer)
{
    computer->setXmlServer(this);
    addModelHandlers();
}

P2VCFGXml::~P2VCFGXml()
{
    // Comes first because jobs hold this pointer and read m_handlers and m_pending, which are
    // destroyed right after this body.
    terminateRunningPackets();
    // A server registered since then is left in place.
    if (m_pComputer->xmlServer() == this)
        m_pComputer->setXmlServer(nullptr);
}

quint32 P2VCFGXml::clientVersion() const
{
    const std::shared_ptr<P2V::Session> client = m_pComputer->clientSession();
    return client ? client->version() : m_pComputer->handshakeVersion();
}

// The empty LinkRef names no connection of its own. A failure to send is only logged, never
// reported to the caller.
void P2VCFGXml::request(NOTIFICATION_WORKING notification, PACKET_TYPE type, PACKET_SUBMIT submit,
                        const QHash<QString, QVariant>& params)
{
    emitOutgoing({requestPacket(notification, type, submit, params, clientVersion()), LinkRef()});
}

void P2VCFGXml::answer(const P2V::Incoming& question, NOTIFICATION_WORKING notification, PACKET_TYPE type,
                       const QHash<QString, QVariant>& params)
{
    // The asker need not be the admitted client, so the version comes from the question's own
    // session and not from clientVersion().
    const quint32 version = question.session ? question.session->version() : m_pComputer->handshakeVersion();
    P2VXML packet = requestPacket(notification, type, PACKET_SUBMIT_ANSWER, params, version);
    // Replaces the number that requestPacket drew: the answer to question 7 carries 7, which is
    // how the peer finds its request.
    packet.setPacketNumber(question.number());
    emitOutgoing({std::move(packet), question.from});
}

// Submitted as an answer, so send does not note its number and no reply is expected.
void P2VCFGXml::report(NOTIFICATION_WORKING notification, PACKET_TYPE type, err_status_t code,
                       const QString& description)
{
    P2VXML packet = requestPacket(notification, type, PACKET_SUBMIT_ANSWER, {}, clientVersion());
    packet.setErrorCode(code);
    packet.setErrorDescription(description);
    emitOutgoing({std::move(packet), LinkRef()});
}

P2VXML P2VCFGXml::requestPacket(NOTIFICATION_WORKING notification, PACKET_TYPE type, PACKET_SUBMIT submit,
                                const QHash<QString, QVariant>& params, quint32 version)
{
    P2VXML packet;
    packet.setPacketVersion(QString::number(version));
    packet.setPacketType(type);
    packet.setPacketSubmit(submit);
    packet.setNotification(notification);
    // Every packet built draws a number, even an answer that overwrites it, so the numbers of
    // requests can have gaps: after 4, an answer uses up 5 and the next request is 6.
    packet.setPacketNumber(++m_nNextNumber);
    packet.setErrorTime(QDateTime::currentDateTimeUtc());
    packet.setParams(params);
    return packet;
}

void P2VCFGXml::requestStop() {}

// Lets no exception out, since it is called from worker jobs and from a Qt slot. sendReply also
// relies on this to reach its drop after a failed send.
void P2VCFGXml::emitOutgoing(const P2V::Outgoing& outgoing)
{
    try {
        onPacketNotify(outgoing);
    } catch (...) {
        ZLV_LOG(0, kLog, "An outgoing packet failed on its way out with an exception; it was not sent");
    }
}

void P2VCFGXml::onPacketNotify(const P2V::Outgoing& outgoing)
{
    send(outgoing);
}

err_status_t P2VCFGXml::send(const P2V::Outgoing& outgoing)
{
    if (outgoing.packet.packetSubmit() == PACKET_SUBMIT_REQUEST) {
        // The number is noted before the packet leaves, so an answer that comes back at once is
        // recognised. A full list loses its oldest number, whose answer is then ignored: with a
        // limit of 3 and 4, 5, 6 pending, request 7 leaves 5, 6, 7. The lock ends before the
        // service is called.
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        if (int(m_pending.size()) >= kMaxPendingRequests)
            m_pending.pop_front();
        m_pending.push_back(outgoing.packet.packetNumber());
    }
    const SmartPtr<Relocor::IOChannel::Service::Manager> manager = m_pComputer->getServiceManager();
    const SmartPtr<Relocor::IOChannel::Service::Base> base =
        manager ? manager->GetService(Relocor::IOChannel::XmlCmd::Service::kId) : SmartPtr<Relocor::IOChannel::Service::Base>();
    // The cast of a null pointer is null, so a missing manager, a missing service and one of
    // another class all end in the branch below.
    auto* service = dynamic_cast<Relocor::IOChannel::XmlCmd::Service*>(base.get());
    if (!service) {
        ZLV_LOG(1, kLog, "Packet not sent: no XML command service");
        return Global::ErrMigrationDisconnected;
    }
    const AgentStatus res = service->SendCommand(outgoing.packet.xmlDocumentString(), outgoing.to);
    if (res != Global::ErrorSuccess)
        ZLV_PEER_LOG(PeerLineKind::Plain, 2, kLog, "Packet not sent: 0x%X", toErrStatus(res));
    return toErrStatus(res);
}

// Search and removal share one lock, so a number is used up by its first answer and a repeated
// answer counts as unasked.
bool P2VCFGXml::takePending(quint32 number)
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    const auto it = std::find(m_pending.begin(), m_pending.end(), number);
    if (it == m_pending.end())
        return false;
    m_pending.erase(it);
    return true;
}

bool P2VCFGXml::isRequestPending(quint32 number) const
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return std::find(m_pending.begin(), m_pending.end(), number) != m_pending.end();
}

// Only sorts and queues: handlers run later on a worker, so a slow request does not hold up the
// caller.
void P2VCFGXml::receive(const P2V::Incoming& incoming)
{
    const P2VXML& packet = *incoming.packet;
    const LinkRef& from = incoming.from;
    const PACKET_TYPE type = packet.packetType();
    if (packet.packetSubmit() == PACKET_SUBMIT_ANSWER) {
        if (takePending(packet.packetNumber()))
            ZLV_LOG(3, kLog, "%s (packet type %u) answers request %u", qUtf8Printable(packetDescription(type)), type,
                    packet.packetNumber());
        else
            ZLV_LOG(1, kLog, "%s (packet type %u) answers no request of ours (number %u); ignored",
                    qUtf8Printable(packetDescription(type)), type, packet.packetNumber());
        // An answer ends here; its content reaches no handler.
        return;
    }
    if (!m_handlers.find(type)) {
        ZLV_PEER_LOG(PeerLineKind::Plain, 1, kLog, "%s (packet type %u) is no request this agent serves; ignored",
                     qUtf8Printable(packetDescription(type)), type);
        return;
    }
    // Shared because the job, and a held reply after it, use the request and its reply long after
    // this call has returned.
    auto parser = std::make_shared<CBaseXmlParser>(m_pComputer, incoming);
    PacketWorkers::Job job;
    job.origin = from;
    job.type = type;
    job.number = packet.packetNumber();
    // The handler runs first, and only then is it known whether there is a reply and how long it
    // is held. A due time already past counts as due now.
    job.run = [this, parser] {
        serve(*parser);
        if (!parser->hasReply())
            return;
        if (parser->replyHeldUntil() <= PacketWorkers::Clock::now()) {
            sendReply(*parser);
            return;
        }
        // A held answer takes no worker until it is due.
        PacketWorkers::Job later;
        later.origin = parser->connection();
        later.type = parser->replyType();
        later.number = parser->packetDocument().packetNumber();
        later.run = [this, parser] { sendReply(*parser); };
        // A held reply can meet the connection's limit on waiting jobs just as a request can, with
        // the same result: the connection is dropped.
        if (workers().submitAt(parser->replyHeldUntil(), std::move(later)) == PacketWorkers::Submit::ConnectionFull)
            parser->connection().Drop(QStringLiteral("more than %1 requests waiting").arg(PacketWorkers::kMaxWaiting));
    };
    switch (workers().submit(std::move(job))) {
    case PacketWorkers::Submit::Queued:
        break;
    case PacketWorkers::Submit::ConnectionFull:
        ZLV_LOG(0, kLog, "More than %d requests of one connection wait: the connection is dropped",
                PacketWorkers::kMaxWaiting);
        // `from` refers to the incoming packet, not to the job moved away above, so it is still
        // usable here.
        from.Drop(QStringLiteral("more than %1 requests waiting").arg(PacketWorkers::kMaxWaiting));
        break;
    case PacketWorkers::Submit::Stopping:
        ZLV_LOG(1, kLog, "%s (packet type %u) arrived while requests are being ended; ignored",
                qUtf8Printable(packetDescription(type)), type);
        break;
    }
}

void P2VCFGXml::sendReply(const CBaseXmlParser& parser)
{
    // The reply goes out before the drop is asked for, because DropWhenSent lets what was sent
    // leave first. The drop is asked for even when sending failed.
    emitOutgoing({parser.reply(), parser.connection()});
    if (!parser.dropAfterReplyReason().isEmpty())
        parser.connection().DropWhenSent(parser.dropAfterReplyReason());
}

// Runs the entry's operation or, without one, its request handler. An entry with neither leaves
// the reply as constructed.
void P2VCFGXml::serve(CBaseXmlParser& parser)
{
    const PACKET_TYPE type = parser.packetType();
    const PacketHandlerTable::Entry entry = m_handlers.find(type);
    P2V::Reply reply;
    try {
        if (entry.operation)
            reply = runOperation(parser.request(), entry);
        else if (entry.request)
            reply = entry.request(parser.request());
    } catch (...) {
        ZLV_LOG(0, kLog, "%s (packet type %u, number %u) failed with an exception",
                qUtf8Printable(packetDescription(type)), type, parser.packetDocument().packetNumber());
        // The client gets an answer it can act on instead of waiting for one forever.
        reply = P2V::Reply(entry.reply, Global::ErrorFailed).withText(QStringLiteral("The request failed"));
    }
    // Placed after the catch so that a refusal made from an exception gets its type's default body
    // too. A reply without a type gets none.
    if (reply.type && !reply.body)
        reply.body = m_handlers.defaultBody(type);
    parser.answer(reply);
}

// Turns an operation's ErrorRecord into the reply of its type. Operations share the semaphore's
// units; an exception passes through to serve, which answers it.
P2V::Reply P2VCFGXml::runOperation(const P2V::Incoming& request, const PacketHandlerTable::Entry& entry)
{
    // What interrupts other work (an abort, a migration start) never waits for a unit.
    const bool interrupting = entry.interrupts;
    const PacketHandlerTable::Operation& operation = entry.operation;
    ErrorRecord record;
    // The order of the test matters: an interrupting operation must not even try for a unit, or an
    // abort would wait for the work it is meant to end. When the wait itself fails, the operation
    // does not run and there is no unit to give back.
    if (!interrupting && !semaphoreAcquire()) {
        record = {Global::ErrCancelled, QStringLiteral("P2VCFGXml"), QStringLiteral("Cancel was pressed")};
    } else {
        // Gives the unit back on every way out, also when the operation throws. The owner is null
        // for an interrupting operation, which took none; releasing then would hand out a unit too
        // many.
        struct Unit {
            BaseP2VCFG* owner;
            ~Unit()
            {
                if (owner)
                    owner->semaphoreRelease();
            }
        } unit{interrupting ? nullptr : this};
        record = operation(request);
    }
    P2V::Reply reply(entry.reply, toAgentStatus(record.code));
    reply.text = record.description;
    reply.module = record.module;
    return reply;
}

namespace {

// The model's answer to a request that only the agent's server computer serves.
P2V::Reply answerNotSupported(const P2V::Incoming& request)
{
    const PACKET_TYPE reply = P2V::ReplyTypeOf(request.type());
    if (reply)
        ZLV_LOG(1, kLog, "%s (packet type %u) is not served by this computer",
                qUtf8Printable(P2V::PacketDescription(request.type())), request.type());
    return P2V::Reply(reply, Global::ErrRequestNotSupported);
}

} // namespace

// Has no operation or request handler yet; whoever needs one adds it before storing the entry.
PacketHandlerTable::Entry P2VCFGXml::emptyEntry(PACKET_TYPE type)
{
    PacketHandlerTable::Entry entry;
    entry.reply = P2V::ReplyTypeOf(type);
    entry.beforeLogin = P2V::IsAdmittedBeforeLogin(type);
    return entry;
}

void P2VCFGXml::addModelHandlers()
{
    using namespace P2V;
    // Answered where they come in, before a login too.
    for (PACKET_TYPE type : {PT_VERSION_PROBE_1, PT_VERSION_PROBE_2, PT_VERSION_PROBE_3})
        m_handlers.set(type, emptyEntry(type));
    for (PACKET_TYPE type : {PT_HANDSHAKE, PT_CREDENTIALS, PT_USER_DATA_SIZE, PT_BATTERY_CHECK, PT_DOC_ITEMS_TREE})
        m_handlers.setRequest(type, answerNotSupported);
    for (const PacketTypeRange& range : kMigrationTypes) {
        // Both ends of a range belong to it: a range from 10 to 12 sets three types.
        for (PACKET_TYPE type = range.first; type <= range.last; ++type)
            m_handlers.setRequest(type, answerNotSupported);
    }
    // Keeps its worker busy until the disks are read or stopCollecting is called, which is why
    // onTerminateRunning calls that.
    m_handlers.setRequest(PT_SYSTEM_CONFIG, [this](const Incoming&) { return m_pComputer->describeSystem(); });
    // A refused handshake carries an empty session of this computer; a refused begin or resume
    // an empty migration session.
    m_handlers.setDefaultBody(PT_HANDSHAKE, [this] { return m_pComputer->handshakeReplyBody(CHandShake(), CAuthInfo()); });
    for (PACKET_TYPE type : {PT_RSM_BEGIN, PT_RSM_RESUME, PT_BLOCK_BEGIN, PT_BLOCK_RESUME})
        m_handlers.setDefaultBody(type, [] { return Reply::Body{std::make_shared<CRsmMigrationInfo>()}; });
    // A capture: the computer opens its disk-clone acceptor on its own thread and answers there.
    m_handlers.setRequest(PT_CAPTURE, [this](const Incoming& request) {
        // The event queue owns the event from here on. The request inside it keeps the connection
        // and number for the later answer, while the empty reply returned here sends nothing.
        QCoreApplication::postEvent(m_pComputer, new CaptureStartEvent(request));
        return Reply();
    });
    for (PACKET_TYPE type : {PT_ABORT, PT_XEN_SOURCE, PT_MIGRATION_START}) {
        PacketHandlerTable::Entry entry = emptyEntry(type);
        // True for PT_ABORT and PT_MIGRATION_START, which skip the semaphore; PT_XEN_SOURCE waits
        // for a unit like other operations.
        entry.interrupts = type != PT_XEN_SOURCE;
        entry.operation = [type](const Incoming&) {
            ZLV_LOG(1, kLog, "Operation %lld is not supported", (long long)type);
            return ErrorRecord{Global::ErrRequestNotSupported, QStringLiteral("P2VCFGXml"),
                               QStringLiteral("Operation %1 is not supported").arg(type)};
        };
        m_handlers.set(type, std::move(entry));
    }
}

QList<PACKET_TYPE> P2VCFGXml::runningPacketTypeList(quint32 except) const
{
    QList<PACKET_TYPE> types;
    for (PACKET_TYPE t : workers().runningTypes(except))
        types.append(t);
    return types;
}

// Tells local listeners first, then the client. The packet is submitted as an answer although
// nobody asked, so frequent progress does not push real requests out of the pending list.
void P2VCFGXml::progressNotify(NOTIFICATION_WORKING notification, quint16 operation, quint16 operations,
                               quint64 done, quint64 total)
{
    emit sNotificationProgress(notification, operation, operations, done, total);
    request(notification, P2V::PT_PROGRESS, PACKET_SUBMIT_ANSWER,
            {{QStringLiteral("operation"), uint(operation)},
             {QStringLiteral("operations"), uint(operations)},
             {QStringLiteral("done"), qulonglong(done)},
             {QStringLiteral("total"), qulonglong(total)}});
}

void P2VCFGXml::onProgressNotify(NOTIFICATION_WORKING notification, quint16 operation, quint16 operations,
                                 quint64 done, quint64 total)
{
    progressNotify(notification, operation, operations, done, total);
}

// Stopping the collection is final for this computer, so this belongs to its ending and not to the
// cancelling of a single request.
void P2VCFGXml::onTerminateRunning()
{
    m_pComputer->terminate();
    // A description waits for its disks, which may not answer for long: it ends now.
    m_pComputer->stopCollecting();
}
