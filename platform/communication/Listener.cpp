#include "platform/communication/Listener.h"

#include "common/Logger.h"
#include "common/ZolvaneDirs.h"

#include <QTcpSocket>

#include <unistd.h>

namespace Relocor {
namespace IOChannel {

void Listener::incomingConnection(qintptr descriptor)
{
    // A plain socket either way: a TLS connection takes its descriptor over (Connection).
    QTcpSocket* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        return;
    }
    addPendingConnection(socket);
}

QString PeerText(const QAbstractSocket* socket)
{
    return QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
}

void RefuseConnection(QTcpSocket* socket, const char* reason)
{
    ZLV_LOG(0, "IOChannel", "Connection %s refused: %s", qUtf8Printable(PeerText(socket)), reason);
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
    if (!server->listen(bound, port)) {
        const bool inUse = server->serverError() == QAbstractSocket::AddressInUseError;
        ZLV_LOG(0, kLog, "Listen on %s port %u failed: %s", qUtf8Printable(bound.toString()), unsigned(port),
                qUtf8Printable(server->errorString()));
        delete server;
        return agentStatus(inUse ? Global::ErrListenAddressInUse : Global::ErrListenFailed);
    }
    ZLV_LOG(2, kLog, "Listening on %s port %u, security level %u", qUtf8Printable(bound.toString()),
            unsigned(server->serverPort()), unsigned(level));
    *listener = server;
    return AgentStatus::Success;
}

} // namespace IOChannel
} // namespace Relocor
