#include "platform/communication/IOChannelServer.h"

#include "common/Logger.h"
#include "platform/communication/Connection.h"
#include "platform/communication/IoThread.h"
#include "platform/communication/IdleCloseLog.h"
#include "platform/communication/Listener.h"
#include "platform/communication/PreLoginAdmission.h"
#include "platform/communication/PreLoginLineLog.h"

#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

#include <algorithm>
#include <limits>

#include <sys/resource.h>
#include <unistd.h>

namespace Relocor {
namespace IOChannel {

namespace {
const char kLog[] = "IOChannel";
constexpr qint64 kWaitingReadBuffer = 64 << 10;
// How often the places before the login are looked over: idle deadlines, held bytes, summaries.
constexpr int kSweepMs = 250;
// Bytes that connections before their login may hold in frames not yet whole, all together; beyond
// it the ones not served holding most go first.
constexpr qint64 kHeldBeforeLogin = 4 << 20;
// Once a client is admitted, how long the others may still get the answers to what they asked
// (a refused login's comes two seconds after its check) before they go regardless.
constexpr qint64 kAnswersBesideClientMs = 3000;

int openFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<int>::max();
    return int(qMin<rlim_t>(limit.rlim_cur, rlim_t(std::numeric_limits<int>::max())));
}
} // namespace

// The I/O thread's side of the server: listener, connections before their login or in their
// handshake, connections waiting beside the client, and the client.
class Server::Worker : public QObject {
public:
    explicit Worker(Server* q) : m_q(q)
    {
        m_clock.start();
        m_sweep.setInterval(kSweepMs);
        connect(&m_sweep, &QTimer::timeout, this, [this] { Sweep(); });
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
        if (m_limits.any()) {
            m_admission = PreLoginAdmission(PreLoginAdmission::PlacesWithin(openFileLimit()));
            ZLV_LOG(2, kLog, "Connections before their login: at most %d, %d per address (IPv6: per /64 network)",
                    m_admission.MaxPlaces(), PreLoginAdmission::kPerSource);
            m_listener->SetTaker([this](qintptr descriptor) { TakeBeforeLogin(descriptor); });
        } else {
            connect(m_listener, &QTcpServer::newConnection, this, &Worker::OnNewConnection);
        }
        m_q->m_boundPort = m_listener->serverPort();
        emit m_q->sStarted(::IOChannel::ModeNetwork, Global::ErrorSuccess);
    }

    void Stop(bool quiet)
    {
        m_quiet = quiet;
        m_sweep.stop();
        // Waiting sockets are still the listener's children.
        for (QTcpSocket* socket : QList<QTcpSocket*>(m_waiting))
            Refuse(socket, "listener stopped");
        delete m_listener;
        m_listener = nullptr;
        for (Connection* c : QList<Connection*>(m_pending))
            c->Close(agentStatus(Global::ErrMigrationDisconnected), QStringLiteral("listener stopped"));
        if (m_client)
            m_client->Close(AgentStatus::Success, QStringLiteral("listener stopped"));
        m_idleLog.Flush(std::numeric_limits<qint64>::max());
        PreLoginLineLog::FlushShared(true);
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
        Forget(admitted, PreLoginAdmission::LoggedIn);
        BecomeClient(admitted);
        // The others that have not logged in take no further request, and go once what they asked
        // is answered, or soon regardless; those still waiting are beside a client now, and their
        // wait ends with a refusal.
        const qint64 now = m_clock.elapsed();
        for (Connection* c : m_pending) {
            c->link()->Mute();
            const PreLoginAdmission::Id id = m_ids.value(c);
            if (id && m_entries[id].dismissed < 0)
                m_entries[id].dismissed = now;
        }
        EndDismissed();
        return true;
    }

private:
    // A connection before its login: its place, its source as the log names it, whether its
    // lines go to the log one by one, and when another's login told it to go.
    struct Entry {
        QObject* holder = nullptr;   // the waiting socket, then its connection
        QString source;
        bool logged = true;
        qint64 dismissed = -1;   // -1: not
    };

    void Refused(AgentStatus status)
    {
        {
            std::lock_guard<std::mutex> lock(m_q->m_mutex);
            m_q->m_listenRequested = false;
        }
        emit m_q->sStarted(::IOChannel::ModeNetwork, toErrStatus(status));
    }

    // Without login limits a client is whoever finishes the handshake first.
    void OnNewConnection()
    {
        while (QTcpSocket* socket = m_listener->nextPendingConnection()) {
            m_since.insert(socket, m_clock.elapsed());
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

    // With login limits, every accepted connection is judged before a socket object is made for
    // it (PreLoginAdmission.h): refused, admitted, or admitted once an idle place gave way.
    void TakeBeforeLogin(qintptr descriptor)
    {
        QHostAddress peer;
        quint16 port = 0;
        if (!PeerOf(descriptor, &peer, &port)) {
            ::close(int(descriptor));
            return;
        }
        const qint64 now = m_clock.elapsed();
        const QString source = SourceText(peer);
        PreLoginAdmission::Id victim = 0;
        const PreLoginAdmission::Verdict verdict = m_admission.Admit(peer, now, &victim);
        // Beside a logged-in client only a connection of its source waits (the client coming back
        // at once); any other would be refused after the wait.
        const bool besideClient = ClientHoldsSlot() && SourceOf(peer) != m_clientSource;
        if (verdict != PreLoginAdmission::Admitted || besideClient) {
            const bool logged = m_idleLog.Logged(source, now);
            if (logged)
                ZLV_LOG(0, kLog, "Connection %s refused: %s", qUtf8Printable(PeerText(peer, port)),
                        besideClient ? "a client is connected"
                        : verdict == PreLoginAdmission::SourceFull
                            ? "its address (IPv6: its /64 network) holds enough connections before their login"
                            : "every place before the login is taken, and none may give way to it");
            m_idleLog.Closed(source, logged, now);
            ::close(int(descriptor));
            ArmSweep();
            return;
        }
        if (victim)
            ClosePlace(victim, "gave way to a newcomer: it was not being served, or its address holds more connections, or it "
                               "ended more without a login");
        auto* socket = new QTcpSocket(m_listener);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            ::close(int(descriptor));
            return;
        }
        const PreLoginAdmission::Id id = ++m_nextId;
        m_admission.Add(id, peer, now);
        m_ids.insert(socket, id);
        m_entries.insert(id, Entry{socket, source, m_idleLog.Logged(source, now)});
        m_since.insert(socket, now);
        ArmSweep();
        if (ClientHoldsSlot())
            Wait(socket);
        else
            Begin(socket);
    }

    // Closes the waiting socket or the connection of a place before the login.
    void ClosePlace(PreLoginAdmission::Id id, const char* reason)
    {
        QObject* holder = m_entries.value(id).holder;
        if (auto* socket = qobject_cast<QTcpSocket*>(holder))
            Refuse(socket, reason);
        else if (auto* c = qobject_cast<Connection*>(holder))
            c->Close(agentStatus(Global::ErrMigrationDisconnected), QString::fromLatin1(reason));
    }

    // Gives up the place of a socket or connection that ends or became the client (LoggedIn); one
    // that never sent a request is counted for the log's summary.
    void Forget(QObject* holder, PreLoginAdmission::Outcome outcome = PreLoginAdmission::Ended)
    {
        const PreLoginAdmission::Id id = m_ids.take(holder);
        if (!id)
            return;
        const Entry entry = m_entries.take(id);
        const qint64 now = m_clock.elapsed();
        if (!m_admission.HasWorked(id))
            m_idleLog.Closed(entry.source, entry.logged, now);
        const auto* connection = qobject_cast<Connection*>(holder);
        m_admission.Remove(id, now, outcome, connection ? connection->link()->LoginRefusals() : 0);
    }

    bool IsLogged(QObject* holder) const
    {
        const PreLoginAdmission::Id id = m_ids.value(holder);
        return !id || m_entries.value(id).logged;
    }

    // The places before the login, looked over while there are any: those that sent nothing
    // whole within the idle deadline go, and, where their frames not yet whole hold too much,
    // the idle or spent ones holding most; those that another's login dismissed go once answered.
    void Sweep()
    {
        const qint64 now = m_clock.elapsed();
        const int deadline = m_admission.IdleDeadlineMs();
        for (const PreLoginAdmission::Id id : m_admission.Expired(now)) {
            const QByteArray reason = QStringLiteral("sent no request within %1 s").arg(deadline / 1000.0).toLatin1();
            ClosePlace(id, reason.constData());
        }
        ShedHeldBytes(now);
        EndDismissed();
        const bool summariesDue = m_idleLog.Flush(now) | PreLoginLineLog::FlushShared();
        if (m_admission.Count() == 0 && !summariesDue)
            m_sweep.stop();
    }

    // Started, never restarted: a stream of newcomers must not put it off.
    void ArmSweep()
    {
        if (!m_sweep.isActive())
            m_sweep.start();
    }

    void ShedHeldBytes(qint64 now)
    {
        QVector<std::pair<qint64, Connection*>> idle;
        qint64 held = 0;
        for (Connection* c : m_pending) {
            const PreLoginAdmission::Id id = m_ids.value(c);
            if (!id || m_admission.IsServed(id, now))
                continue;
            held += c->heldBytes();
            idle.append({c->heldBytes(), c});
        }
        if (held <= kHeldBeforeLogin)
            return;
        std::sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& entry : idle) {
            if (held <= kHeldBeforeLogin)
                break;
            held -= entry.first;
            entry.second->Close(agentStatus(Global::ErrMigrationDisconnected),
                                QStringLiteral("its unfinished request held too much beside the others before their login"));
        }
    }

    // A connection that had not logged in when another did goes once nothing it asked waits for
    // an answer (which goes out first), and kAnswersBesideClientMs after that login at the latest
    // (a version probe of the right version, for one, is never answered), whether the client
    // stays or not.
    void EndDismissed()
    {
        const qint64 now = m_clock.elapsed();
        for (Connection* c : m_pending) {
            const PreLoginAdmission::Id id = m_ids.value(c);
            const qint64 dismissed = id ? m_entries.value(id).dismissed : -1;
            if (dismissed < 0)
                continue;
            if (c->unanswered() == 0)
                c->link()->RequestDropWhenSent(QStringLiteral("another connection logged in"));
            else if (now - dismissed >= kAnswersBesideClientMs)
                c->link()->RequestDropWhenSent(
                    QStringLiteral("another connection logged in, and what it asked was not answered within %1 s")
                        .arg(kAnswersBesideClientMs / 1000.0));
        }
    }

    void Refuse(QTcpSocket* socket, const char* reason)
    {
        m_waiting.removeOne(socket);
        m_since.remove(socket);
        const bool logged = IsLogged(socket);
        Forget(socket);
        if (logged)
            RefuseConnection(socket, reason);
        else
            DiscardConnection(socket);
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
                Forget(socket);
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
            // Beside a client that lost its login, it waits up to its login deadline.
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
            if (c == m_client) {
                m_q->Dispatch(c->link(), std::move(p));
                return;
            }
            // Before their login the connections may only log in (the receiver's gate says how).
            const PreLoginAdmission::Id id = m_ids.value(c);
            if (!id)
                return;
            OnRequest(c, id);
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
        if (const PreLoginAdmission::Id id = m_ids.take(socket)) {
            m_ids.insert(connection, id);
            m_entries[id].holder = connection;
        }
        const bool logged = IsLogged(connection);
        connection->SetCloseLogged(logged);
        if (logged)
            ZLV_LOG(2, kLog, "Connection %s accepted", qUtf8Printable(peer));
        connection->Start();
    }

    // A connection before its login delivered a whole request: it is served from now on, and its
    // lines go to the log as those of every connection before its login do, a few a minute per
    // source.
    void OnRequest(Connection* c, PreLoginAdmission::Id id)
    {
        m_admission.Worked(id, m_clock.elapsed());
        Entry& entry = m_entries[id];
        if (!entry.logged) {
            entry.logged = true;
            PeerLineScope lines(PreLoginLineLog::GateFor(LinkRef(c->link())));
            ZLV_PEER_LOG(PeerLineKind::Plain, 2, kLog, "Connection %s, accepted %lld ms ago, sent a request",
                         qUtf8Printable(c->peerText()), (long long)(m_clock.elapsed() - m_since.value(c)));
        }
        c->SetCloseLogged(true);
        c->SetCloseGate(PreLoginLineLog::GateFor(LinkRef(c->link())));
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
        m_clientSource = SourceOf(c->link()->PeerAddress());
        m_q->SetCurrentLink(c->link());
        m_q->m_clientConnected = true;
        ZLV_LOG(2, kLog, "Client %s connected", qUtf8Printable(c->peerText()));
        emit m_q->sClientConnected(::IOChannel::ModeNetwork);
    }

    void OnClosed(Connection* c)
    {
        m_pending.removeOne(c);
        m_since.remove(c);
        // The operator hears why the client went, and why a request went unanswered.
        const bool explained = c == m_client || c->unanswered() > 0;
        Forget(c);
        c->deleteLater();
        if (explained && !m_quiet)
            emit m_q->sConnectionClosed(c->peerText(), c->closeReason());
        if (c == m_client) {
            m_client = nullptr;
            m_q->SetCurrentLink(nullptr);
            m_q->m_clientConnected = false;
            if (!m_quiet)
                emit m_q->sClientDisconnected(::IOChannel::ModeNetwork);
            if (m_listener)
                BeginWaiting();
        }
    }

    Server* m_q;
    Connection::Security m_security;
    Listener* m_listener = nullptr;
    QList<Connection*> m_pending;   // in their handshake, or (with login limits) before their login
    QList<QTcpSocket*> m_waiting;   // accepted while the client slot was taken, oldest first
    QHash<QObject*, qint64> m_since;   // when each waiting socket or pending connection was accepted
    QElapsedTimer m_clock;
    Connection* m_client = nullptr;
    ConnectionSource m_clientSource;
    bool m_quiet = false;
    Connection::LoginLimits m_limits;
    SessionMaker m_sessionMaker;
    // With login limits: the places before the login, by waiting socket or connection.
    PreLoginAdmission m_admission;
    PreLoginAdmission::Id m_nextId = 0;
    QHash<QObject*, PreLoginAdmission::Id> m_ids;
    QHash<PreLoginAdmission::Id, Entry> m_entries;
    IdleCloseLog m_idleLog;
    QTimer m_sweep;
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
