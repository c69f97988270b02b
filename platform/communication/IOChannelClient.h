#pragma once
// The client end of an IOChannel connection: connects to a server, checks its certificate against a
// pinned fingerprint, and then carries packages like the server's end does.

#include "platform/communication/Channel.h"
#include "platform/communication/IOChannelTypes.h"

#include <QHostAddress>
#include <QObject>

#include <condition_variable>
#include <memory>

namespace Relocor {
namespace IOChannel {

class IoThread;

class Client : public QObject, public Channel {
    Q_OBJECT
public:
    explicit Client(_ZLV_SECURITY_LEVEL level);
    ~Client() override;

    // The server certificate's SHA-256 to insist on; empty takes the first one seen (read it with
    // GetPeerFingerprint to pin it from then on).
    void SetPinnedFingerprint(const QByteArray& sha256);
    // Connects and completes TLS and the preamble exchange, waiting up to `timeoutMs`. Not to be
    // called from a slot that runs on the client's own I/O thread.
    AgentStatus Connect(const QHostAddress& address, quint16 port, int timeoutMs);
    // Closes the connection and waits until it is closed.
    void Disconnect();
    bool IsConnected() const;
    QByteArray GetPeerFingerprint() const;

signals:
    // The connection ended after it was made; emitted on the I/O thread.
    void sDisconnected();

private:
    class Worker;
    enum State { Idle, Connecting, Connected };

    void Finish(State state, AgentStatus status, const QByteArray& fingerprint);

    const _ZLV_SECURITY_LEVEL m_level;
    std::unique_ptr<IoThread> m_thread;
    Worker* m_worker = nullptr;   // lives on the I/O thread
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    State m_state = Idle;
    AgentStatus m_result = AgentStatus::Success;
    QByteArray m_pin;
    QByteArray m_peerFingerprint;
};

} // namespace IOChannel
} // namespace Relocor
