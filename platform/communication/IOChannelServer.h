#pragma once
// The agent's listen server: one TCP (or TLS) listener and its one client, owned by an I/O thread.
// Requests return whether they were accepted; outcomes arrive as signals emitted on the I/O thread.

#include "platform/communication/Channel.h"
#include "platform/communication/Connection.h"
#include "platform/communication/IOChannelTypes.h"

#include <QHostAddress>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

namespace Relocor {
namespace IOChannel {

using Mode = ::IOChannel::Mode;

class IoThread;

class Server : public QObject, public Channel {
    Q_OBJECT
public:
    // Without login limits: connections in their handshake at once; the first to finish it is
    // the client and the others are closed.
    static constexpr int kMaxHandshakes = 8;
    // With login limits, connections that have not logged in run side by side, each from its
    // acceptance to its login deadline, within the places of PreLoginAdmission.h; the first to log
    // in is the client (Admit), and the others go once what they asked is answered.
    // How long a connection accepted beside a logged-in client waits for that client to go (a
    // client that reconnects at once may come before its old connection's end is read).
    static constexpr int kClientSlotWaitMs = 2000;

    // A null address listens on every address, IPv4 and IPv6; port 0 lets the system choose.
    Server(const QHostAddress& address, quint16 port, _ZLV_SECURITY_LEVEL level);
    ~Server() override;

    // Clients must log in (their links authenticated) within these limits; before StartListen.
    void SetLoginLimits(const Connection::LoginLimits& limits);
    // Makes the session of each connection as it is accepted (Link::Session); before StartListen.
    using SessionMaker = std::function<std::shared_ptr<LinkSession>(const LinkRef& connection)>;
    void SetSessionMaker(SessionMaker maker);

    bool StartListen();
    bool StopListen();
    bool DisconnectClient();
    // Any thread but the server's: makes the connection that just logged in the client (with
    // login limits; without, it is one already). False when it has gone, or another is the
    // client. Waits for the server's thread, which emits sClientConnected meanwhile.
    bool Admit(const LinkRef& connection);

    IOChannel::Mode GetMode() const { return ::IOChannel::ModeNetwork; }
    // The bound port once sStarted reported success (the system's choice for port 0), else 0.
    quint16 GetListenPort() const { return m_boundPort.load(); }
    // SHA-256 of the certificate that TLS levels present; empty at level 0 or before the first start.
    QByteArray GetFingerprint() const;

signals:
    void sStarted(IOChannel::Mode mode, err_status_t status);
    void sStopped(IOChannel::Mode mode);
    void sClientConnected(IOChannel::Mode mode);
    void sClientDisconnected(IOChannel::Mode mode);
    // The client's connection ended, or one before its login with a request not answered yet:
    // `peer` as "address:port", `reason` as the log gives it. Before sClientDisconnected.
    void sConnectionClosed(const QString& peer, const QString& reason);

private:
    class Worker;

    const QHostAddress m_address;
    const quint16 m_port;
    const _ZLV_SECURITY_LEVEL m_level;
    std::unique_ptr<IoThread> m_thread;
    Worker* m_worker = nullptr;   // lives on the I/O thread
    mutable std::mutex m_mutex;
    bool m_listenRequested = false;
    QByteArray m_fingerprint;
    Connection::LoginLimits m_loginLimits;
    SessionMaker m_sessionMaker;
    std::atomic<quint16> m_boundPort{0};
    std::atomic<bool> m_clientConnected{false};
};

} // namespace IOChannel
} // namespace Relocor
