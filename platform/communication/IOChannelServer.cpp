#include "platform/communication/IOChannelServer.h"

#include "common/Logger.h"
#include "platform/communication/Connection.h"
#include "platform/communication/IoThread.h"
#include "platform/communication/Listener.h"

#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

#include <limits>

namespace Relocor {
namespace IOChannel {

namespace {
const char kLog[] = "IOChannel";
constexpr qint64 kWaitingReadBuffer = 64 << 10;
} // namespace

// The I/O thread's side of the server: listener, connections before their login or in their
// handshake, connections waiting beside the client, and the client.
class Server::Worker : public QObject {
public:
    explicit Worker(Server* q) : m_q(q)
    {
        m_clock.start();
        m_giveWay.setSingleShot(true);
        connect(&m_giveWay, &QTimer::timeout, this, [this] { Fill(); });
    }

    void Start()
    {
        const AgentStatus status =
            OpenListener(m_q->m_address, m_q->m_port, m_q->m_level, this, &m_listener, &m_security);
        if (status != Global::ErrorSuccess) {
            Refused(status);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_q->m_mutex);
            m_q->m_fingerprint = m_security.identity.fingerprint;
            m_limits = m_q->m_loginLimits;
            m_sessionMaker = m_q->m_sessionMaker;
        }
        connect(m_listener, &QTcpServer::newConnection, this, &Worker::OnNewConnection);
        m_q->m_boundPort = m_listener->serverPort();
        emit m_q->sStarted(::IOChannel::ModeNetwork, Global::ErrorSuccess);
    }

    void Stop(bool quiet)
    {
        m_quiet = quiet;
        m_giveWay.stop();
        // Waiting sockets are still the listener's children.
        for (QTcpSocket* socket : QList<QTcpSocket*>(m_waiting))
            Refuse(socket, "listener stopped");
        delete m_listener;
        m_listener = nullptr;
        for (Connection* c : QList<Connection*>(m_pending))
            c->Close(agentStatus(Global::ErrMigrationDisconnected), QStringLiteral("listener stopped"));
        if (m_client)
            m_client->Close(AgentStatus::Success, QStringLiteral("listener stopped"));
        m_q->m_boundPort = 0;
        if (!quiet)
            emit m_q->sStopped(::IOChannel::ModeNetwork);
    }

    void Disconnect()
    {
        if (m_client)
            m_client->Close(AgentStatus::Success, QStringLiteral("disconnected by the server"));
    }

    bool Admit(quint64 serial)
    {
        if (m_client)
            return m_client->link()->Serial() == serial;
        if (!m_limits.any())
            return false;
        Connection* admitted = nullptr;
        for (Connection* c : m_pending) {
            if (c->link()->Serial() == serial && c->isEstablished() && !c->link()->IsClosed())
                admitted = c;
        }
        if (!admitted)
            return false;
        m_pending.removeOne(admitted);
        m_since.remove(admitted);
        BecomeClient(admitted);
        // The others that have not logged in go; those still waiting for their turn are beside a
        // client now, and their wait ends with a refusal.
        for (Connection* other : QList<Connection*>(m_pending))
            other->Close(agentStatus(Global::ErrMigrationDisconnected), QStringLiteral("another connection logged in"));
        return true;
    }

private:
    void Refused(AgentStatus status)
    {
        {
            std::lock_guard<std::mutex> lock(m_q->m_mutex);
            m_q->m_listenRequested = false;
        }
        emit m_q->sStarted(::IOChannel::ModeNetwork, toErrStatus(status));
    }

    // Without login limits a client is whoever finishes the handshake first; with them, whoever
    // logs in first, and until then the connections of every address run side by side.
    void OnNewConnection()
    {
        while (QTcpSocket* socket = m_listener->nextPendingConnection()) {
            m_since.insert(socket, m_clock.elapsed());
            if (m_limits.any())
                AcceptBeforeLogin(socket);
            else
                AcceptHandshake(socket);
        }
    }

    void AcceptHandshake(QTcpSocket* socket)
    {
        if (m_pending.size() + m_waiting.size() >= kMaxHandshakes) {
            Refuse(socket, "too many connections in their handshake");
            return;
        }
        if (m_client) {
            Wait(socket);
            return;
        }
        Begin(socket);
    }

    // Every connection waits its turn, oldest first: at once while there is room, else until the
    // oldest running one has had its grace time and gives way.
    void AcceptBeforeLogin(QTcpSocket* socket)
    {
        const QHostAddress address = socket->peerAddress();
        // A client that connects again gave up its older connections that have not logged in.
        ReplaceEarlier(address);
        if (!GiveWayInNetwork(address)) {
            Refuse(socket, "its /64 network holds enough connections before their login");
            return;
        }
        if (m_waiting.size() >= kMaxPreLogin) {
            Refuse(socket, "too many connections waiting for their turn");
            return;
        }
        Wait(socket);
        Fill();
    }

    // Begins waiting connections while no client is served and there is room or a connection
    // that has had its grace time gives way; else looks again when the oldest will have had it.
    void Fill()
    {
        // Closing a connection that gives way comes back here.
        if (!m_limits.any() || !m_listener || m_client || m_filling)
            return;
        m_filling = true;
        while (!m_waiting.isEmpty() && !m_client) {
            if (m_pending.size() >= kMaxPreLogin) {
                if (GiveWayToNewcomer())
                    continue;
                ScheduleGiveWay();
                break;
            }
            QTcpSocket* socket = m_waiting.takeFirst();
            socket->disconnect(this);
            Begin(socket);
        }
        m_filling = false;
    }

    void ScheduleGiveWay()
    {
        qint64 oldest = std::numeric_limits<qint64>::max();
        for (Connection* c : m_pending)
            oldest = qMin(oldest, m_since.value(c));
        if (m_pending.isEmpty() || m_giveWay.isActive())
            return;
        m_giveWay.start(int(qBound<qint64>(1, oldest + kPreLoginGraceMs - m_clock.elapsed(), kPreLoginGraceMs)));
    }

    static bool SameAddress(const QHostAddress& a, const QHostAddress& b)
    {
        return a.isEqual(b, QHostAddress::TolerantConversion);
    }

    // The /64 network of an IPv6 address (one host may hold it whole); none for IPv4.
    static bool NetworkOf(const QHostAddress& address, quint64* network)
    {
        bool v4 = false;
        address.toIPv4Address(&v4);
        if (v4 || address.protocol() != QAbstractSocket::IPv6Protocol)
            return false;
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        *network = 0;
        for (int i = 0; i < 8; ++i)
            *network = (*network << 8) | bytes[i];
        return true;
    }

    void ReplaceEarlier(const QHostAddress& address)
    {
        for (QTcpSocket* socket : QList<QTcpSocket*>(m_waiting)) {
            if (SameAddress(socket->peerAddress(), address))
                Refuse(socket, "replaced by a newer connection from its address");
        }
        for (Connection* c : QList<Connection*>(m_pending)) {
            if (SameAddress(c->link()->PeerAddress(), address))
                c->Close(agentStatus(Global::ErrMigrationDisconnected),
                         QStringLiteral("replaced by a newer connection from its address before its login"));
        }
    }

    // An IPv6 network that holds its share of connections before their login makes room for a
    // newcomer when its oldest has had its grace time; false when none has.
    bool GiveWayInNetwork(const QHostAddress& address)
    {
        quint64 network = 0;
        if (!NetworkOf(address, &network))
            return true;
        const qint64 now = m_clock.elapsed();
        QObject* oldest = nullptr;
        int count = 0;
        const auto consider = [&](QObject* o, const QHostAddress& peer) {
            quint64 other = 0;
            if (!NetworkOf(peer, &other) || other != network)
                return;
            ++count;
            if (!oldest || m_since.value(o) < m_since.value(oldest))
                oldest = o;
        };
        for (QTcpSocket* socket : m_waiting)
            consider(socket, socket->peerAddress());
        for (Connection* c : m_pending)
            consider(c, c->link()->PeerAddress());
        if (count < kMaxPreLoginPerNetwork)
            return true;
        if (now - m_since.value(oldest) < kPreLoginGraceMs)
            return false;
        CloseBeforeLogin(oldest, "gave way to a newer connection of its /64 network: not logged in after its grace time");
        return true;
    }

    // When all places are taken: the oldest connection before its login that has had its grace
    // time goes. False when every one is younger.
    bool GiveWayToNewcomer()
    {
        const qint64 now = m_clock.elapsed();
        Connection* oldest = nullptr;
        for (Connection* c : m_pending) {
            if (now - m_since.value(c) >= kPreLoginGraceMs && (!oldest || m_since.value(c) < m_since.value(oldest)))
                oldest = c;
        }
        if (!oldest)
            return false;
        CloseBeforeLogin(oldest, "gave way to a newer connection: not logged in after its grace time");
        return true;
    }

    void CloseBeforeLogin(QObject* which, const char* reason)
    {
        if (auto* socket = qobject_cast<QTcpSocket*>(which))
            Refuse(socket, reason);
        else if (auto* c = qobject_cast<Connection*>(which))
            c->Close(agentStatus(Global::ErrMigrationDisconnected), QString::fromLatin1(reason));
    }

    void Refuse(QTcpSocket* socket, const char* reason)
    {
        m_waiting.removeOne(socket);
        m_since.remove(socket);
        RefuseConnection(socket, reason);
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
            if (m_waiting.removeOne(socket)) {
                m_since.remove(socket);
                socket->deleteLater();
            }
        });
        ArmWait(socket);
    }

    void ArmWait(QTcpSocket* socket)
    {
        QTimer::singleShot(kClientSlotWaitMs, socket, [this, socket] {
            if (!m_waiting.contains(socket))
                return;
            // Waiting for its turn, or beside a client that lost its login, it waits up to its
            // login deadline.
            const bool late = m_limits.deadlineMs > 0 && m_clock.elapsed() - m_since.value(socket) >= m_limits.deadlineMs;
            if (!ClientHoldsSlot() && !late) {
                ArmWait(socket);
                return;
            }
            Refuse(socket, late ? "not logged in within its deadline" : "a client is connected");
        });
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
        handlers.closed = [this](Connection* c, AgentStatus) { OnClosed(c); };
        handlers.package = [this](Connection* c, Package&& p) {
            // Before their login the connections may only log in (the receiver's gate says how).
            if (c == m_client || (m_limits.any() && m_pending.contains(c)))
                m_q->Dispatch(c->link(), std::move(p));
        };
        auto* connection = new Connection(socket, Wire::RoleServer, m_security, std::move(handlers));
        connection->setParent(this);
        if (m_sessionMaker) {
            const LinkRef link(connection->link());
            link.Session([&] { return m_sessionMaker(link); });
        }
        // The login deadline counts from the acceptance, the wait beside a client included.
        const qint64 accepted = m_since.take(socket);
        Connection::LoginLimits limits = m_limits;
        limits.spentMs = int(qMin<qint64>(m_clock.elapsed() - accepted, std::numeric_limits<int>::max()));
        connection->SetLoginLimits(limits);
        m_since.insert(connection, accepted);
        m_pending.append(connection);
        ZLV_LOG(2, kLog, "Connection %s accepted", qUtf8Printable(peer));
        connection->Start();
    }

    void OnEstablished(Connection* c)
    {
        // With login limits it stays beside the others until it logs in.
        if (m_limits.any())
            return;
        m_pending.removeOne(c);
        m_since.remove(c);
        if (m_client) {
            c->Close(agentStatus(Global::ErrMigrationDisconnected), QStringLiteral("a client is connected"));
            return;
        }
        for (Connection* other : QList<Connection*>(m_pending))
            other->Close(agentStatus(Global::ErrMigrationDisconnected), QStringLiteral("another connection became the client"));
        BecomeClient(c);
    }

    void BecomeClient(Connection* c)
    {
        m_client = c;
        m_q->SetCurrentLink(c->link());
        m_q->m_clientConnected = true;
        ZLV_LOG(2, kLog, "Client %s connected", qUtf8Printable(c->peerText()));
        emit m_q->sClientConnected(::IOChannel::ModeNetwork);
    }

    void OnClosed(Connection* c)
    {
        m_pending.removeOne(c);
        m_since.remove(c);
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
        Fill();
    }

    Server* m_q;
    Connection::Security m_security;
    Listener* m_listener = nullptr;
    QList<Connection*> m_pending;   // in their handshake, or (with login limits) before their login
    QList<QTcpSocket*> m_waiting;   // accepted while the client slot was taken, oldest first
    QHash<QObject*, qint64> m_since;   // when each waiting socket or pending connection was accepted
    QElapsedTimer m_clock;
    QTimer m_giveWay;   // when the oldest running connection will have had its grace time
    bool m_filling = false;
    Connection* m_client = nullptr;
    bool m_quiet = false;
    Connection::LoginLimits m_limits;
    SessionMaker m_sessionMaker;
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

void Server::SetSessionMaker(SessionMaker maker)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessionMaker = std::move(maker);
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

bool Server::Admit(const LinkRef& connection)
{
    if (!connection.IsSet() || connection.Ended())
        return false;
    bool admitted = false;
    m_thread->Call([&] { admitted = m_worker && m_worker->Admit(connection.Serial()); });
    return admitted;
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
