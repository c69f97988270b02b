/*
 * Opens the listening socket of a server end and passes on the connections it accepts.
 * OpenListener() prepares the TLS identity, binds the socket and enlarges its backlog. Connections
 * then leave a Listener in one of two ways: as pending QTcpSocket objects through
 * incomingConnection(), or, once SetTaker() was called, as bare descriptors from AcceptBatch().
 * The free functions read and format peer addresses and close connections that are not wanted.
 */
#include "platform/communication/Listener.h"

#include "common/Logger.h"
#include "common/ZolvaneDirs.h"

#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Relocor {
namespace IOChannel {

Listener::Listener(QObject* parent) : QTcpServer(parent)
{
    connect(this, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        ZLV_LOG(0, "IOChannel", "Accepting a connection failed: %s; accepting again in %d ms",
                qUtf8Printable(errorString()), kAcceptPauseMs);
        // The listener is the timer's context, so the callback does not run if it is destroyed
        // during the pause.
        QTimer::singleShot(kAcceptPauseMs, this, [this] { resumeAccepting(); });
    });
}

void Listener::SetTaker(std::function<void(qintptr descriptor)> taker)
{
    m_taker = std::move(taker);
    // Stops Qt's own notifier first; otherwise both would accept from the same socket. Setting a
    // taker again replaces the notifier made here. The socket must be listening already, since the
    // new notifier is built on its descriptor.
    pauseAccepting();
    delete m_acceptable;
    m_acceptable = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
    connect(m_acceptable, &QSocketNotifier::activated, this, [this] { AcceptBatch(); });
}

void Listener::AcceptBatch()
{
    // Whatever is left keeps the socket readable, so the notifier fires again on the next turn:
    // 150 waiting connections are taken as 64, 64 and 22.
    for (int i = 0; i < kAcceptBatch; ++i) {
        const int fd = ::accept4(int(socketDescriptor()), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            m_taker(fd);
            continue;
        }
        switch (errno) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
            // These concern a single attempt, not the listener, so the loop goes on with the next
            // one; the attempt still counts towards the batch.
            continue;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM: {
            ZLV_LOG(0, "IOChannel", "Accepting a connection failed: %s; accepting again in %d ms", strerror(errno),
                    kAcceptPauseMs);
            // The connection that could not be accepted stays waiting and keeps the socket
            // readable, so an enabled notifier would fire without pause.
            m_acceptable->setEnabled(false);
            // Bound to the notifier, so nothing runs on it if SetTaker() replaces it or the
            // listener goes before the time is up.
            QTimer::singleShot(kAcceptPauseMs, m_acceptable, [notifier = m_acceptable] { notifier->setEnabled(true); });
            return;
        }
        default:   // nothing waits (EAGAIN), or the listener is gone
            return;
        }
    }
}

void Listener::incomingConnection(qintptr descriptor)
{
    // A plain socket either way: a TLS connection takes its descriptor over (Connection).
    QTcpSocket* socket = new QTcpSocket(this);
    // On failure the socket has not taken the descriptor over, so deleting it would leave the
    // descriptor open; it is closed separately.
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        return;
    }
    addPendingConnection(socket);
}

QHostAddress Unmapped(const QHostAddress& address)
{
    bool v4 = false;
    const quint32 ipv4 = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ipv4) : address;
}

// Leaves both outputs untouched when the system call fails. They are already written when false is
// returned for a family that QHostAddress cannot represent.
bool PeerOf(qintptr descriptor, QHostAddress* address, quint16* port)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return false;
    *address = Unmapped(QHostAddress(reinterpret_cast<const sockaddr*>(&peer)));
    *port = peer.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port)
                                       : ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
    return !address->isNull();
}

QString PeerText(const QHostAddress& address, quint16 port)
{
    return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

QString PeerText(const QAbstractSocket* socket)
{
    return PeerText(Unmapped(socket->peerAddress()), socket->peerPort());
}

void RefuseConnection(QTcpSocket* socket, const char* reason)
{
    // Logged before the socket is aborted, because that clears the peer address the text is made
    // from.
    ZLV_LOG(0, "IOChannel", "Connection %s refused: %s", qUtf8Printable(PeerText(socket)), reason);
    DiscardConnection(socket);
}

void DiscardConnection(QTcpSocket* socket)
{
    // Closes without waiting for unsent data. The object itself goes later, from the event loop,
    // so this may be called from one of the socket's own signals.
    socket->abort();
    socket->deleteLater();
}

AgentStatus OpenListener(const QHostAddress& address, quint16 port, _ZLV_SECURITY_LEVEL level, QObject* parent,
                          Listener** listener, Connection::Security* security)
{
    static const char kLog[] = "IOChannel";
    *listener = nullptr;
    *security = Connection::Security();
    security->tls = level != ZLV_SECURITY_LEVEL_PLAIN;
    // Done before the listener exists, so a failure here has no socket to undo and leaves
    // `listener` null.
    if (security->tls) {
        QString error;
        if (TlsIdentity::LoadOrCreate(ZolvaneDirs::getDispatcherConfigDir(), &security->identity, &error)
            != Global::ErrorSuccess) {
            ZLV_LOG(0, kLog, "Listen failed: TLS key and certificate: %s", qUtf8Printable(error));
            return agentStatus(Global::ErrTlsIdentity);
        }
        ZLV_LOG(0, kLog, "TLS certificate fingerprint (SHA-256) %s",
                qUtf8Printable(FingerprintText(security->identity.fingerprint)));
    }
    auto* server = new Listener(parent);
    const QHostAddress bound = address.isNull() ? QHostAddress(QHostAddress::Any) : address;
    // Qt already listens with a backlog of its own when this succeeds; the direct call further
    // down repeats it on the same descriptor only to raise that number.
    if (!server->listen(bound, port)) {
        // Read before the server is deleted, as it decides which error is returned.
        const bool inUse = server->serverError() == QAbstractSocket::AddressInUseError;
        ZLV_LOG(0, kLog, "Listen on %s port %u failed: %s", qUtf8Printable(bound.toString()), unsigned(port),
                qUtf8Printable(server->errorString()));
        delete server;
        return agentStatus(inUse ? Global::ErrListenAddressInUse : Global::ErrListenFailed);
    }
    // A burst of connections waits in the system's queue rather than being turned away before
    // anything here sees it: a connection that comes in a flood is judged, not lost.
    static constexpr int kBacklog = 4096;   // the system caps it at its own bound
    ::listen(int(server->socketDescriptor()), kBacklog);
    // Logs the port actually bound, which differs from `port` when that is 0 and the system picks
    // one.
    ZLV_LOG(2, kLog, "Listening on %s port %u, security level %u", qUtf8Printable(bound.toString()),
            unsigned(server->serverPort()), unsigned(level));
    *listener = server;
    return AgentStatus::Success;
}

} // namespace IOChannel
} // namespace Relocor
