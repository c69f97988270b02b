#include "platform/communication/IOChannelServer.h"

#include "common/Logger.h"
#include "platform/communication/Connection.h"
#include "platform/communication/IoThread.h"
#include "platform/communication/Listener.h"

#include <QTimer>

namespace Relocor {
namespace IOChannel {

namespace {
const char kLog[] = "IOChannel";
constexpr qint64 kWaitingReadBuffer = 64 << 10;
} // namespace

// The I/O thread's side of the server: listener, handshaking connections and the client.
class Server::Worker : public QObject {
public:
    explicit Worker(Server* q) : m_q(q) {}

    void Start()
    {
        const err_status_t status =
            OpenListener(m_q->m_address, m_q->m_port, m_q->m_level, this, &m_listener, &m_security);
        if (status != Global::ErrorSuccess) {
            Refused(status);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_q->m_mutex);
            m_q->m_fingerprint = m_security.identity.fingerprint;
            m_limits = m_q->m_loginLimits;
        }
        connect(m_listener, &QTcpServer::newConnection, this, &Worker::OnNewConnection);
        m_q->m_boundPort = m_listener->serverPort();
        emit m_q->sStarted(::IOChannel::ModeNetwork, Global::ErrorSuccess);
    }

    void Stop(bool quiet)
    {
        m_quiet = quiet;
        // Waiting sockets are still the listener's children.
        for (QTcpSocket* socket : m_waiting)
            RefuseConnection(socket, "listener stopped");
        m_waiting.clear();
        delete m_listener;
        m_listener = nullptr;
        for (Connection* c : QList<Connection*>(m_pending))
            c->Close(Global::ErrMigrationDisconnected, QStringLiteral("listener stopped"));
        if (m_client)
            m_client->Close(Global::ErrorSuccess, QStringLiteral("listener stopped"));
        m_q->m_boundPort = 0;
        if (!quiet)
            emit m_q->sStopped(::IOChannel::ModeNetwork);
    }

    void Disconnect()
    {
        if (m_client)
            m_client->Close(Global::ErrorSuccess, QStringLiteral("disconnected by the server"));
    }

private:
    void Refused(err_status_t status)
    {
        {
            std::lock_guard<std::mutex> lock(m_q->m_mutex);
            m_q->m_listenRequested = false;
        }
        emit m_q->sStarted(::IOChannel::ModeNetwork, status);
    }

    void OnNewConnection()
    {
        while (QTcpSocket* socket = m_listener->nextPendingConnection()) {
            // A client that connects again gave up its older connections that have not logged in;
            // an address thus holds one connection before login, never the slot and the queue.
            if (m_limits.any())
                ReplaceEarlier(socket->peerAddress());
            if (m_pending.size() + m_waiting.size() >= kMaxHandshakes) {
                RefuseConnection(socket, "too many connections in their handshake");
                continue;
            }
            // With login limits the slot is given in the order connections came, one handshake at
            // a time: a connection begun beside another would be closed once that one became the
            // client, however long it had waited.
            if (m_client || (m_limits.any() && (!m_pending.isEmpty() || !m_waiting.isEmpty()))) {
                Wait(socket);
                continue;
            }
            Begin(socket);
        }
    }

    static bool SameAddress(const QHostAddress& a, const QHostAddress& b)
    {
        return a.isEqual(b, QHostAddress::TolerantConversion);
    }

    void ReplaceEarlier(const QHostAddress& address)
    {
        for (QTcpSocket* socket : QList<QTcpSocket*>(m_waiting)) {
            if (SameAddress(socket->peerAddress(), address)) {
                m_waiting.removeOne(socket);
                RefuseConnection(socket, "replaced by a newer connection from its address");
            }
        }
        for (Connection* c : QList<Connection*>(m_pending)) {
            if (SameAddress(c->link()->PeerAddress(), address))
                c->Close(Global::ErrMigrationDisconnected,
                         QStringLiteral("replaced by a newer connection from its address"));
        }
        if (m_client && !m_client->link()->IsAuthenticated() && SameAddress(m_client->link()->PeerAddress(), address))
            m_client->Close(Global::ErrMigrationDisconnected,
                            QStringLiteral("replaced by a newer connection from its address before its login"));
    }

    // Whether the client keeps the slot against a waiting connection: once logged in, or always
    // where no login is asked for.
    bool ClientHoldsSlot() const
    {
        return m_client && (!m_limits.any() || m_client->link()->IsAuthenticated());
    }

    // A client that closes and connects again at once may be accepted before its old connection's
    // end is read: the new one waits a little for the client slot instead of being refused.
    void Wait(QTcpSocket* socket)
    {
        m_waiting.append(socket);
        socket->setReadBufferSize(kWaitingReadBuffer);   // nothing is read from it meanwhile
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
            if (m_waiting.removeOne(socket))
                socket->deleteLater();
        });
        ArmWait(socket);
    }

    void ArmWait(QTcpSocket* socket)
    {
        QTimer::singleShot(kClientSlotWaitMs, socket, [this, socket] {
            if (!m_waiting.contains(socket))
                return;
            if (!ClientHoldsSlot()) {
                ArmWait(socket);
                return;
            }
            m_waiting.removeOne(socket);
            RefuseConnection(socket, "a client is connected");
        });
    }

    void BeginNextWaiting()
    {
        if (!m_listener || m_client || !m_pending.isEmpty() || m_waiting.isEmpty())
            return;
        QTcpSocket* socket = m_waiting.takeFirst();
        socket->disconnect(this);
        Begin(socket);
    }

    void BeginWaiting()
    {
        const QList<QTcpSocket*> waiting = m_waiting;
        m_waiting.clear();
        for (QTcpSocket* socket : waiting) {
            socket->disconnect(this);
            Begin(socket);
        }
    }

    void Begin(QTcpSocket* socket)
    {
        const QString peer = PeerText(socket);
        Connection::Handlers handlers;
        handlers.established = [this](Connection* c) { OnEstablished(c); };
        handlers.closed = [this](Connection* c, err_status_t) { OnClosed(c); };
        handlers.package = [this](Connection* c, Package&& p) {
            if (c == m_client)
                m_q->Dispatch(c->link(), std::move(p));
        };
        auto* connection = new Connection(socket, Wire::RoleServer, m_security, std::move(handlers));
        connection->setParent(this);
        connection->SetLoginLimits(m_limits);
        m_pending.append(connection);
        ZLV_LOG(2, kLog, "Connection %s accepted", qUtf8Printable(peer));
        connection->Start();
    }

    void OnEstablished(Connection* c)
    {
        m_pending.removeOne(c);
        if (m_client) {
            c->Close(Global::ErrMigrationDisconnected, QStringLiteral("a client is connected"));
            return;
        }
        m_client = c;
        for (Connection* other : QList<Connection*>(m_pending))
            other->Close(Global::ErrMigrationDisconnected, QStringLiteral("another connection became the client"));
        m_q->SetCurrentLink(c->link());
        m_q->m_clientConnected = true;
        ZLV_LOG(2, kLog, "Client %s connected", qUtf8Printable(c->peerText()));
        emit m_q->sClientConnected(::IOChannel::ModeNetwork);
    }

    void OnClosed(Connection* c)
    {
        m_pending.removeOne(c);
        c->deleteLater();
        if (c == m_client) {
            m_client = nullptr;
            m_q->SetCurrentLink(nullptr);
            m_q->m_clientConnected = false;
            if (!m_quiet)
                emit m_q->sClientDisconnected(::IOChannel::ModeNetwork);
            if (m_listener && !m_limits.any())
                BeginWaiting();
        }
        if (m_limits.any())
            BeginNextWaiting();
    }

    Server* m_q;
    Connection::Security m_security;
    Listener* m_listener = nullptr;
    QList<Connection*> m_pending;
    QList<QTcpSocket*> m_waiting;   // accepted while the client slot was taken, oldest first
    Connection* m_client = nullptr;
    bool m_quiet = false;
    Connection::LoginLimits m_limits;
};

Server::Server(const QHostAddress& address, quint16 port, _ZLV_SECURITY_LEVEL level)
    : m_address(address), m_port(port), m_level(level), m_thread(new IoThread(QStringLiteral("IOChannel server")))
{
    qRegisterMetaType<IOChannel::Mode>("IOChannel::Mode");
    qRegisterMetaType<err_status_t>("err_status_t");
    m_thread->Start();
    m_thread->Post([this] { m_worker = new Worker(this); });
}

Server::~Server()
{
    m_thread->Stop([this] {
        m_worker->Stop(true);
        delete m_worker;
        m_worker = nullptr;
    });
    SetCurrentLink(nullptr);
}

void Server::SetLoginLimits(const Connection::LoginLimits& limits)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loginLimits = limits;
}

bool Server::StartListen()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_listenRequested)
            return false;
        m_listenRequested = true;
    }
    return m_thread->Post([this] { m_worker->Start(); });
}

bool Server::StopListen()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_listenRequested)
            return false;
        m_listenRequested = false;
    }
    return m_thread->Post([this] { m_worker->Stop(false); });
}

bool Server::DisconnectClient()
{
    if (!m_clientConnected)
        return false;
    return m_thread->Post([this] { m_worker->Disconnect(); });
}

QByteArray Server::GetFingerprint() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fingerprint;
}

} // namespace IOChannel
} // namespace Relocor
