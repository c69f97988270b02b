#pragma once
// The agent's listen server: one TCP (or TLS) listener and its one client, owned by an I/O thread.
// Requests return whether they were accepted; outcomes arrive as signals emitted on the I/O thread.

#include "platform/communication/Channel.h"
#include "platform/communication/Connection.h"
#include "platform/communication/IOChannelTypes.h"

#include <QHostAddress>
#include <QObject>

#include <atomic>
#include <memory>

namespace Relocor {
namespace IOChannel {

using Mode = ::IOChannel::Mode;

class IoThread;

class Server : public QObject, public Channel {
    Q_OBJECT
public:
    static constexpr int kMaxHandshakes = 8;
    // How long a connection accepted beside a logged-in client waits for that client to go.
    // Beside a client that has not logged in (login limits set) it waits until that one has
    // gone or logged in: the login deadline bounds the wait.
    static constexpr int kClientSlotWaitMs = 2000;

    // A null address listens on every address, IPv4 and IPv6; port 0 lets the system choose.
    Server(const QHostAddress& address, quint16 port, _ZLV_SECURITY_LEVEL level);
    ~Server() override;

    // Clients must log in (their links authenticated) within these limits; before StartListen.
    // With them, a newer connection from an address replaces its older ones that have not logged
    // in: an address holds one connection before its login.
    void SetLoginLimits(const Connection::LoginLimits& limits);

    bool StartListen();
    bool StopListen();
    bool DisconnectClient();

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
    std::atomic<quint16> m_boundPort{0};
    std::atomic<bool> m_clientConnected{false};
};

} // namespace IOChannel
} // namespace Relocor
