/*
 * Sorts incoming connections into image readers and builders by the first package each one sends.
 * The connection's handle is the key throughout: it starts in m_pending, Identify moves it to
 * m_readers or m_builders once the package proves valid, and OnClientDisconnected takes it out of
 * whichever holds it. The server calls the slots directly on its own thread while other threads
 * may use the accessors, so the collections are touched under the mutex.
 */
#include "agent/migration/RmdiAcceptor.h"

#include "common/Logger.h"

namespace Rmdi {

namespace {
const char kLog[] = "Rmdi";
}

Acceptor::Acceptor(const IOService::IORoutingTable& routing, IOService::IOSender::Type type, const QString& host,
                   quint32 port, QObject* parent)
    : QObject(parent),
      m_server(new IOService::IOServer(routing, type, host, port, false, IOService::IOCredentials()))
{
    // By name, as the slots run on the server's thread: stop at the first that does not connect.
    QObject* server = m_server.get();
    // SIGNAL and SLOT are text matched at run time: a changed signature still builds, but connect
    // then returns false. Keep these rows in step with the slot declarations.
    const struct {
        const char* signal;
        const char* slot;
    } kConnections[] = {
        {SIGNAL(onClientConnected(IOSender::Handle)), SLOT(OnClientConnected(IOSender::Handle))},
        {SIGNAL(onClientDisconnected(IOSender::Handle)), SLOT(OnClientDisconnected(IOSender::Handle))},
        {SIGNAL(onPackageReceived(IOSender::Handle, const SmartPtr<IOPackage>)),
         SLOT(OnPackageReceived(IOSender::Handle, SmartPtr<IOPackage>))},
        {SIGNAL(onResponsePackageReceived(IOSender::Handle, IOSendJob::Handle, const SmartPtr<IOPackage>)),
         SLOT(OnResponsePackageReceived(IOSender::Handle, IOSendJob::Handle, SmartPtr<IOPackage>))},
        {SIGNAL(onServerStateChanged(IOSender::State)), SLOT(OnServerStateChanged(IOSender::State))},
        {SIGNAL(onClientStateChanged(IOSender::Handle, IOSender::State)),
         SLOT(OnClientStateChanged(IOSender::Handle, IOSender::State))},
    };
    for (const auto& c : kConnections) {
        if (!connect(server, c.signal, this, c.slot, Qt::DirectConnection))
            break;
    }
}

Acceptor::~Acceptor()
{
    // Returns once no slot of ours runs or will run.
    StopListening();
    // Taken only after the stop. Holding it while StopListening waits would deadlock with a slot
    // that is itself waiting for this mutex.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_builders.clear();
    m_readers.clear();
    m_pending.clear();
    // Each client object holds the server as well, so a reader or builder that a caller still
    // keeps also keeps the server object alive.
    m_server.reset();
}

quint32 Acceptor::Listen()
{
    return m_server->listen();
}

void Acceptor::StopListening()
{
    m_server->stopListening();
}

bool Acceptor::DisconnectClient(const SmartPtr<Client::DiReader>& client)
{
    return client && m_server->disconnectClient(client->GetClientHandle());
}

bool Acceptor::DisconnectClient(const SmartPtr<Client::DiBuilder>& client)
{
    return client && m_server->disconnectClient(client->GetClientHandle());
}

QList<SmartPtr<Client::DiReader>> Acceptor::GetReaders()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A snapshot in handle order: later connections do not change the list, but the client objects
    // in it are shared.
    return m_readers.values();
}

QList<SmartPtr<Client::DiBuilder>> Acceptor::GetBuilders()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_builders.values();
}

void Acceptor::OnClientConnected(IOSender::Handle h)
{
    ZLV_LOG(2, kLog, "OnClientConnected '%s'", qUtf8Printable(h));
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_pending.insert(h);
}

void Acceptor::OnClientDisconnected(IOSender::Handle h)
{
    ZLV_LOG(2, kLog, "OnClientDisconnected '%s'", qUtf8Printable(h));
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A connection that ends before it was identified was never announced, so no signal is sent
    // for it.
    if (m_pending.remove(h))
        return;
    if (m_readers.contains(h)) {
        // take() removes the entry before the signal goes out, so a receiver that runs at once and
        // calls GetReaders no longer finds this client. The signal's argument keeps the object
        // alive meanwhile.
        emit sClientDisconnected(m_readers.take(h));
        return;
    }
    if (m_builders.contains(h))
        emit sClientDisconnected(m_builders.take(h));
}

void Acceptor::OnServerStateChanged(IOSender::State state)
{
    ZLV_LOG(2, kLog, "OnServerStateChanged state 0x%X", unsigned(state));
}

void Acceptor::OnClientStateChanged(IOSender::Handle h, IOSender::State state)
{
    ZLV_LOG(2, kLog, "OnClientStateChanged '%s' state 0x%X", qUtf8Printable(h), unsigned(state));
}

void Acceptor::OnPackageReceived(IOSender::Handle h, SmartPtr<IOPackage> p)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Packages of identified clients are left alone: their replies reach the client objects.
    if (!m_pending.contains(h))
        return;
    ZLV_LOG(2, kLog, "OnPackageReceived : pending client '%s' received package, perform identification",
            qUtf8Printable(h));
    Identify(h, p);
}

// Empty, yet the slot has to exist: a row that fails to connect in the constructor would end the
// loop before the two state signals.
void Acceptor::OnResponsePackageReceived(IOSender::Handle, IOSendJob::Handle, SmartPtr<IOPackage>) {}

void Acceptor::Identify(const IOSender::Handle& h, const SmartPtr<IOPackage>& p)
{
    // OnPackageReceived already holds this lock on the same thread, which works only because the
    // mutex is recursive.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const QByteArray client = h.toUtf8();
    Identification id;
    const Identification::Result result = ParseIdentification(p, &id);
    switch (result) {
    case Identification::Valid:
        break;
    case Identification::NoHeader:
        log_release("", kLog, 0, "ERROR: Invalid identifaication package - disconnect client '%s'", client.constData());
        break;
    case Identification::BuffersCount:
        log_release("", kLog, 0, "ERROR: Invalid identifaication package, buffers count is %u - disconnect client '%s'",
                    id.buffersCount, client.constData());
        break;
    case Identification::NullUuid:
        log_release("", kLog, 0, "ERROR: Invalid identifaication package, invalid client Uuid - disconnect client '%s'",
                    client.constData());
        break;
    case Identification::UnknownType:
        log_release("", kLog, 0, "ERROR: Invalid identifaication package, unknown client type 0x%X - disconnect client '%s'",
                    id.clientType, client.constData());
        break;
    }
    if (result != Identification::Valid) {
        // The connection stays pending until its disconnection arrives.
        m_server->disconnectClient(h);
        return;
    }

    m_pending.remove(h);
    SmartPtr<Client::DiReader> reader;
    SmartPtr<Client::DiBuilder> builder;
    // A valid identification that is not a reader is taken as a builder, so a further client type
    // accepted by ParseIdentification would need its own branch here.
    if (id.clientType == ClientReader) {
        reader = SmartPtr<Client::DiReader>(new Client::DiReader(id.clientUuid, m_server, h));
        m_readers.insert(h, reader);
    } else {
        builder = SmartPtr<Client::DiBuilder>(new Client::DiBuilder(id.clientUuid, m_server, h));
        m_builders.insert(h, builder);
    }
    // The client is in its map before the reply is sent. If sending fails it stays there until the
    // disconnection arrives, so receivers must cope with sClientDisconnected for a client they
    // never saw connect.
    if (!SendReply(h, p)) {
        // Announced by its disconnection only.
        m_server->disconnectClient(h);
        return;
    }
    ZLV_LOG(2, kLog, "Identification complete - client '%s' - %s", client.constData(),
            reader ? "DiskImageReader" : "DiskImageBuilder");
    if (reader)
        emit sClientConnected(reader);
    else
        emit sClientConnected(builder);
}

bool Acceptor::SendReply(const IOSender::Handle& h, const SmartPtr<IOPackage>& request)
{
    SmartPtr<IOPackage> reply;
    RplHdr header = CreateRplPkg(0, reply);
    if (!header) {
        log_release("", kLog, 0, "ERROR: Failed to compose reply package, internal error, disconnecting...");
        return false;
    }
    header.setCode(ReplyIdentify);
    header.setFailed(false);
    header.setError(Global::ErrorSuccess);
    reply->makeDirectResponse(request);
    IOSendJob::Handle job;
    // Identify calls this with the mutex held, so slots and accessors on other threads wait until
    // the send call returns.
    if (!SendPkgAndWaitRes(m_server, h, reply, job).IsSent()) {
        log_release("", kLog, 0, "ERROR: Failed to send package, I/O error, disconnecting...");
        return false;
    }
    return true;
}

} // namespace Rmdi
