#pragma once
// A TCP listener whose connections (plain or TLS) start as plain sockets: Connection runs TLS on
// their descriptors.

#include "platform/communication/Connection.h"

#include <QSocketNotifier>
#include <QTcpServer>

#include <functional>

namespace Relocor {
namespace IOChannel {

class Listener : public QTcpServer {
public:
    // A listener that runs out of descriptors takes connections again kAcceptPauseMs later, once
    // some have gone, instead of pausing for good.
    explicit Listener(QObject* parent);

    // Once listening: accepts here, kAcceptBatch connections per turn of the event loop at most,
    // and hands each descriptor to `taker`, which owns it from then on, instead of making a pending
    // socket of it. A connection refused at once then costs no socket object, and a flood of them
    // leaves the loop its turns (the sockets' own work, timers, deferred deletions).
    void SetTaker(std::function<void(qintptr descriptor)> taker);

    static constexpr int kAcceptBatch = 64;
    // After the process ran out of descriptors, accepting waits this long.
    static constexpr int kAcceptPauseMs = 500;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void AcceptBatch();

    std::function<void(qintptr)> m_taker;
    QSocketNotifier* m_acceptable = nullptr;
};

// An IPv4 address as such where it comes mapped into IPv6 (a listener on every address sees IPv4
// peers so); any other as it is.
QHostAddress Unmapped(const QHostAddress& address);
// The peer's address (IPv4-mapped ones as IPv4) and port of an accepted descriptor; false when
// the system does not say.
bool PeerOf(qintptr descriptor, QHostAddress* address, quint16* port);
// "address:port" as connections are named in the log.
QString PeerText(const QHostAddress& address, quint16 port);

// "address:port" of the socket's peer, as connections are named in the log.
QString PeerText(const QAbstractSocket* socket);
// Logs why and closes an accepted socket at once.
void RefuseConnection(QTcpSocket* socket, const char* reason);
// Closes an accepted socket at once, unlogged (its owner counts it).
void DiscardConnection(QTcpSocket* socket);

// Opens the listener of a server end: at levels 1 and 2 with the agent's TLS identity (loaded, or
// made on first use), whose fingerprint is logged. A null address listens on every address. On a
// failure logs why and returns ErrTlsIdentity, ErrListenAddressInUse or ErrListenFailed.
AgentStatus OpenListener(const QHostAddress& address, quint16 port, _ZLV_SECURITY_LEVEL level, QObject* parent,
                          Listener** listener, Connection::Security* security);

} // namespace IOChannel
} // namespace Relocor
