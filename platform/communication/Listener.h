#pragma once
// A TCP listener whose connections (plain or TLS) start as plain sockets: Connection runs TLS on
// their descriptors.

#include "platform/communication/Connection.h"

#include <QTcpServer>

namespace Relocor {
namespace IOChannel {

class Listener : public QTcpServer {
public:
    explicit Listener(QObject* parent) : QTcpServer(parent) {}

protected:
    void incomingConnection(qintptr descriptor) override;
};

// "address:port" of the socket's peer, as connections are named in the log.
QString PeerText(const QAbstractSocket* socket);
// Logs why and closes an accepted socket at once.
void RefuseConnection(QTcpSocket* socket, const char* reason);

// Opens the listener of a server end: at levels 1 and 2 with the agent's TLS identity (loaded, or
// made on first use), whose fingerprint is logged. A null address listens on every address. On a
// failure logs why and returns ErrTlsIdentity, ErrListenAddressInUse or ErrListenFailed.
AgentStatus OpenListener(const QHostAddress& address, quint16 port, _ZLV_SECURITY_LEVEL level, QObject* parent,
                          Listener** listener, Connection::Security* security);

} // namespace IOChannel
} // namespace Relocor
