#pragma once
// One connection on its I/O thread: TLS, the preamble exchange, reading frames, writing the link's
// queue a bounded amount at a time, pings and the silence and handshake deadlines.

#include "common/PeerLines.h"
#include "common/SocketChannel.h"
#include "platform/communication/Link.h"
#include "platform/communication/TlsIdentity.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace Relocor {
namespace IOChannel {

class Connection : public QObject {
    Q_OBJECT
public:
    static constexpr int kHandshakeMs = 10000;
    static constexpr int kPingMs = 10000;
    static constexpr int kSilenceMs = 30000;
    static constexpr qint64 kSocketBufferLimit = 4 << 20;   // bytes handed to the socket in one turn of the loop

    struct Security {
        bool tls = false;
        TlsIdentity identity;    // server end
        QByteArray pin;          // client end: expected fingerprint, empty to take the first seen
    };
    // What a connection may do before its link is authenticated (zero: no bound). A frame above
    // `frameLimit` is refused on its header, before its payload is read; a connection not
    // authenticated `deadlineMs` after its start is dropped, whatever it sends meanwhile.
    struct LoginLimits {
        quint32 frameLimit = 0;
        int deadlineMs = 0;
        // Of the deadline, the time spent before the connection began (waiting for its turn).
        int spentMs = 0;
        bool any() const { return frameLimit != 0 || deadlineMs > 0; }
    };
    struct Handlers {
        std::function<void(Connection*)> established;
        // The connection closed; `status` is ErrorSuccess for an orderly end.
        std::function<void(Connection*, AgentStatus status)> closed;
        std::function<void(Connection*, Package&&)> package;
    };

    // Takes over `socket` (connected, on this thread).
    Connection(QTcpSocket* socket, Wire::Role ownRole, Security security, Handlers handlers);
    ~Connection() override;

    // Before Start.
    void SetLoginLimits(const LoginLimits& limits) { m_loginLimits = limits; }
    void Start();
    // Ends the connection; the closed handler runs once. Logs `reason` when given, unless its lines
    // are kept out of the log.
    void Close(AgentStatus status, const QString& reason = QString());
    // Whether its end goes to the log (on at first); its owner may count it instead.
    void SetCloseLogged(bool logged) { m_closeLogged = logged; }
    // What then decides as it ends whether its end goes to the log (none: nothing more).
    void SetCloseGate(PeerLineGate gate) { m_closeGate = std::move(gate); }

    const std::shared_ptr<Link>& link() const { return m_link; }
    QString peerText() const { return m_peer; }
    QByteArray peerFingerprint() const { return m_peerFingerprint; }
    bool isEstablished() const { return m_established; }
    // Why it closed, once it has: the reason given to Close, or what the peer did.
    QString closeReason() const { return m_closeReason; }
    // Packages delivered to the handler more than this end has queued since: requests whose
    // answers did not go out (each request before a login has one answer).
    quint64 unanswered() const;
    // Bytes held for a frame that has not arrived whole.
    qint64 heldBytes() const { return m_reader.HeldBytes(); }

private:
    // The handshake is over (at once without TLS): the pin, then the preamble.
    void OnSecured();
    void OnReadyRead();
    void OnPingTimer();
    void OnSilenceTimer();
    void OnLoginDeadline();
    void Pump();
    // Hands the frame reader `n` more bytes; false once the connection must stop reading.
    bool Advance(qint64 n);
    // The peer ended the connection: an orderly end between frames, a drop anywhere else.
    void PeerEnded();
    // The socket object hands its descriptor to the channel, plain or TLS.
    void StartChannel();
    // The channel on `fd`, plain or TLS, watched, its handshake begun.
    void MakeChannel(int fd, const QByteArray& early);
    void DriveHandshake();
    void OnChannelActivity();
    // Preamble and pings, written between frames.
    void WriteControl(const QByteArray& bytes);
    // Writes the pending control bytes; false while some wait for the socket or the channel stalled.
    bool FlushControl();
    // A channel call took nothing: wait for the socket as it asks, or end the connection.
    void ChannelStalled(SocketChannel::Status status, bool writing);
    void Drop(const QString& reason, AgentStatus status = agentStatus(Global::ErrPeerProtocol));
    // A drop asked for once the queue is written, when it is.
    void DropIfSent();

    QTcpSocket* m_socket;   // until the channel took its descriptor over
    Wire::Role m_ownRole;
    Security m_security;
    Handlers m_handlers;
    std::shared_ptr<Link> m_link;
    FrameReader m_reader;
    QString m_peer;
    QByteArray m_peerFingerprint;
    QTimer m_handshakeTimer;
    QTimer m_pingTimer;
    QTimer m_silenceTimer;
    QTimer m_loginTimer;
    LoginLimits m_loginLimits;
    QElapsedTimer m_lastRead;
    QSocketNotifier* m_wake = nullptr;
    bool m_secured = false;
    bool m_established = false;
    bool m_closed = false;
    bool m_pingDue = false;
    bool m_closeLogged = true;
    PeerLineGate m_closeGate;
    bool m_lean = false;       // the channel keeps no buffers while the login is awaited
    bool m_tlsDeferred = false;   // a plain channel watches for the peer's first bytes, TLS to come
    quint64 m_delivered = 0;   // packages handed to the handler
    QString m_closeReason;
    // The socket's own descriptor, plain or TLS (the socket object only made or accepted the connection).
    std::unique_ptr<SocketChannel> m_channel;
    QByteArray m_control;     // control bytes not yet taken by the channel
    bool m_writeEnded = false;   // the peer is gone: its reading side reports how
    // The frame being written: its pieces and how far.
    Link::Frame m_frame;
    int m_piece = 0;
    qint64 m_offset = 0;
};

} // namespace IOChannel
} // namespace Relocor
