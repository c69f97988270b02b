/*
 * Accepts connections on one listener and serves them side by side, split over two threads. The
 * worker lives on the I/O thread and alone touches the listener, the connections and their counts;
 * public calls reach it through Call or Post. What it observes goes through Emit to the signal
 * thread, whose queue keeps the order of events. The two sides share m_links, guarded by m_mutex,
 * so that sendPackage can find a client's link and post to it from the calling thread without a
 * detour through the worker.
 */
#include "platform/communication/IOServer.h"

#include "common/Logger.h"
#include "platform/communication/Connection.h"
#include "platform/communication/IoThread.h"
#include "platform/communication/Listener.h"

#include <QHash>
#include <QUuid>

namespace IOService {

using namespace Relocor::IOChannel;

namespace {
const char kLog[] = "IOChannel";
}

IORoutingTable IORoutingTableHelper::GetServerRoutingTable(_ZLV_SECURITY_LEVEL securityLevel)
{
    IORoutingTable table;
    table.securityLevel = securityLevel;
    return table;
}

// The I/O thread's side: the listener and every connection, handshaking or connected.
class IOServer::Worker : public QObject {
public:
    explicit Worker(IOServer* q) : m_q(q) {}

    IOSender::State Start()
    {
        // Listening twice is harmless: the second call reports Connected and emits no further
        // signal.
        if (m_listener)
            return IOSender::Connected;
        if (m_q->m_credentialsGiven) {
            ZLV_LOG(0, kLog, "Listen failed: a server presents the agent's own certificate, none other");
            return IOSender::Disconnected;
        }
        QHostAddress address;
        const QString host = m_q->m_host.trimmed();
        if (!host.isEmpty() && !address.setAddress(host)) {
            ZLV_LOG(0, kLog, "Listen failed: '%s' is no address", qUtf8Printable(host));
            return IOSender::Disconnected;
        }
        // Checked before the cast to 16 bits below, which would turn 65536 into 0 and so let the
        // system choose a port.
        if (m_q->m_port > 0xFFFF) {
            ZLV_LOG(0, kLog, "Listen failed: port %u out of range", unsigned(m_q->m_port));
            return IOSender::Disconnected;
        }
        if (OpenListener(address, quint16(m_q->m_port), m_q->m_routing.securityLevel, this, &m_listener, &m_security)
            != Global::ErrorSuccess)
            return IOSender::Disconnected;
        connect(m_listener, &QTcpServer::newConnection, this, &Worker::OnNewConnection);
        m_q->m_boundPort = m_listener->serverPort();
        m_q->Emit([q = m_q] { emit q->onServerStateChanged(IOSender::Connected); });
        return IOSender::Connected;
    }

    void Stop()
    {
        const bool wasListening = m_listener != nullptr;
        delete m_listener;
        m_listener = nullptr;
        m_q->m_boundPort = 0;
        // keys() returns a copy, so OnClosed may take entries out of m_handles while this loop
        // runs.
        for (Connection* c : m_handles.keys())
            c->Close(agentStatus(Global::ErrMigrationDisconnected), QStringLiteral("listener stopped"));
        if (wasListening)
            m_q->Emit([q = m_q] { emit q->onServerStateChanged(IOSender::Disconnected); });
    }

    void Disconnect(const IOSender::Handle& client)
    {
        for (auto it = m_handles.cbegin(); it != m_handles.cend(); ++it) {
            if (it.value().handle == client) {
                it.key()->Close(agentStatus(Global::ErrMigrationDisconnected), QStringLiteral("disconnected by the server"));
                // Leaves at once, because closing may remove the entry and with it invalidate the
                // iterator.
                return;
            }
        }
    }

private:
    struct Entry {
        IOSender::Handle handle;
        std::shared_ptr<std::atomic<qint64>> undelivered;
    };

    void OnNewConnection()
    {
        // One newConnection signal can stand for several waiting sockets, so the queue is emptied
        // each time.
        while (QTcpSocket* socket = m_listener->nextPendingConnection()) {
            const char* refusal = nullptr;
            const QHostAddress& allowed = m_q->m_routing.allowedPeer;
            if (!allowed.isNull() && !allowed.isEqual(socket->peerAddress(), QHostAddress::TolerantConversion))
                refusal = "not the admitted peer";
            else if (m_pending >= kMaxHandshakes)
                refusal = "too many connections in their handshake";
            else if (m_handles.size() - m_pending >= kMaxClients)
                refusal = "too many clients";
            if (refusal) {
                RefuseConnection(socket, refusal);
                continue;
            }
            Connection::Handlers handlers;
            handlers.established = [this](Connection* c) { OnEstablished(c); };
            handlers.closed = [this](Connection* c, AgentStatus) { OnClosed(c); };
            handlers.package = [this](Connection* c, Package&& p) { OnPackage(c, std::move(p)); };
            auto* connection = new Connection(socket, Wire::RoleServer, m_security, std::move(handlers));
            connection->setParent(this);
            const Entry entry{QUuid::createUuid().toString(), std::make_shared<std::atomic<qint64>>(0)};
            // Entry and count must be in place before Start, since the handlers look the
            // connection up in m_handles and lower m_pending.
            m_handles.insert(connection, entry);
            ++m_pending;
            ZLV_LOG(2, kLog, "Connection %s accepted as client %s", qUtf8Printable(PeerText(socket)),
                    qUtf8Printable(entry.handle));
            connection->Start();
        }
    }

    void OnEstablished(Connection* c)
    {
        --m_pending;
        const IOSender::Handle handle = m_handles.value(c).handle;
        {
            // The link is entered before the signal is queued, so a slot of onClientConnected can
            // already send to this handle.
            std::lock_guard<std::mutex> lock(m_q->m_mutex);
            m_q->m_links[handle] = c->link();
        }
        m_q->Emit([q = m_q, handle] {
            emit q->onClientConnected(handle);
            emit q->onClientStateChanged(handle, IOSender::Connected);
        });
    }

    void OnClosed(Connection* c)
    {
        const Entry entry = m_handles.take(c);
        // Deleted later and not here, because this runs inside a handler that the connection
        // itself calls.
        c->deleteLater();
        // A connection that never finished its handshake was not announced and has no link, so
        // only its place among the pending is given back.
        if (!c->isEstablished()) {
            --m_pending;
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_q->m_mutex);
            m_q->m_links.erase(entry.handle);
        }
        m_q->Emit([q = m_q, handle = entry.handle] {
            emit q->onClientStateChanged(handle, IOSender::Disconnected);
            emit q->onClientDisconnected(handle);
        });
    }

    void OnPackage(Connection* c, Package&& p)
    {
        const Entry entry = m_handles.value(c);
        if (p.service != Wire::ServiceRmdi) {
            ZLV_LOG(1, kLog, "Package %llu of service %u from client %s dropped: only service %u is served",
                    (unsigned long long)p.id, unsigned(p.service), qUtf8Printable(entry.handle), unsigned(Wire::ServiceRmdi));
            return;
        }
        // A response that a waiting request takes ends here. One that nobody waits for goes on
        // below and is emitted as onResponsePackageReceived.
        if (p.responseTo != 0 && c->link()->DeliverResponse(&p))
            return;
        qint64 bytes = 0;
        for (const QByteArray& b : p.buffers)
            bytes += b.size();
        // fetch_add returns the old value, so the new bytes are added again for the comparison.
        // With one and a half frames' worth waiting, a package of 0.6 makes 2.1, above the limit
        // of two, and the client is dropped.
        if (entry.undelivered->fetch_add(bytes) + bytes > kMaxUndelivered) {
            c->Close(agentStatus(Global::ErrPeerProtocol), QStringLiteral("packages arrive faster than they are handled"));
            return;
        }
        // Noted now because fromWire takes the package over on the next line.
        const bool response = p.responseTo != 0;
        const SmartPtr<IOPackage> package = IOPackage::fromWire(std::move(p));
        // The task holds its own share of the counter, so it can still subtract after OnClosed has
        // removed the entry. It subtracts before emitting: a package counts while it is queued,
        // not while a slot handles it.
        m_q->Emit([q = m_q, handle = entry.handle, undelivered = entry.undelivered, package, bytes, response] {
            undelivered->fetch_sub(bytes);
            if (response)
                emit q->onResponsePackageReceived(handle, IOSendJob::Handle(), package);
            else
                emit q->onPackageReceived(handle, package);
        });
    }

    IOServer* m_q;
    Connection::Security m_security;
    Listener* m_listener = nullptr;
    QHash<Connection*, Entry> m_handles;   // every open connection
    int m_pending = 0;                     // of them, those in their handshake
};

IOServer::IOServer(const IORoutingTable& routing, IOSender::Type, const QString& host, quint32 port, bool,
                   const IOCredentials& credentials)
    : m_routing(routing),
      m_host(host),
      m_port(port),
      m_credentialsGiven(!credentials.isEmpty()),
      m_io(new IoThread(QStringLiteral("IOServer"))),
      m_signals(new IoThread(QStringLiteral("IOServer signals")))
{
    qRegisterMetaType<IOSender::State>("IOSender::State");
    // The signal thread starts first so that it is ready for whatever the worker emits.
    m_signals->Start();
    m_io->Start();
    // Created on the I/O thread so that the worker, a QObject, belongs to that thread and its
    // slots run there.
    m_io->Call([this] { m_worker = new Worker(this); });
}

IOServer::~IOServer()
{
    // Stopping a thread joins it, which a thread cannot do to itself.
    if (m_io->IsCurrent() || m_signals->IsCurrent())
        ZLV_ASSERT(!"an IOServer released on a thread of its own", kLog);
    // Set before the threads stop, so that emitters still queued are skipped. The I/O thread goes
    // first because Worker::Stop and the closing connections still post to the signal thread.
    m_dying = true;
    m_io->Stop([this] {
        m_worker->Stop();
        delete m_worker;
        m_worker = nullptr;
    });
    m_signals->Stop();
}

void IOServer::Emit(std::function<void()> emitter)
{
    m_signals->Post([this, emitter] {
        if (!m_dying)
            emitter();
    });
}

void IOServer::WaitForSignals()
{
    // The queue runs in order, so once an empty task has run, everything posted before it has run
    // too. On the signal thread itself waiting would make no sense, as the current slot is part of
    // that queue.
    if (!m_signals->IsCurrent())
        m_signals->Call([] {});
}

IOSender::State IOServer::listen()
{
    IOSender::State state = IOSender::Disconnected;
    m_io->Call([&] { state = m_worker->Start(); });
    return state;
}

void IOServer::stopListening()
{
    m_io->Call([this] { m_worker->Stop(); });
    // The connections are closed now and their signals queued.
    WaitForSignals();
}

bool IOServer::disconnectClient(const IOSender::Handle& client)
{
    // Only established clients are found here. If the client goes before the posted task runs,
    // Worker::Disconnect finds no match and does nothing.
    if (!LinkOf(client))
        return false;
    return m_io->Post([this, client] { m_worker->Disconnect(client); });
}

AgentStatus IOServer::sendPackage(const IOSender::Handle& client, const SmartPtr<IOPackage>& package,
                                  IOSendJob::Handle* job)
{
    const std::shared_ptr<Link> link = LinkOf(client);
    if (!link)
        return agentStatus(Global::ErrMigrationDisconnected);
    Package wire;
    const AgentStatus built = package->toWire(Wire::ServiceRmdi, package, &wire);
    if (built != Global::ErrorSuccess)
        return built;
    const AgentStatus posted = link->Post(&wire, package->responseTo() == 0, job);
    if (posted == Global::ErrorSuccess)
        package->setId(wire.id);
    return posted;
}

std::shared_ptr<Link> IOServer::LinkOf(const IOSender::Handle& client) const
{
    // Returns a shared pointer, so the caller's link stays alive even if OnClosed erases the map
    // entry right after the lock is released.
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_links.find(client);
    return it == m_links.end() ? nullptr : it->second;
}

} // namespace IOService
