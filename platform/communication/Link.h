#pragma once
// The thread-safe half of one connection: the bounded send queue, package numbering and the waits
// for answers. Any thread sends; the connection's I/O thread takes the frames and delivers answers.
// Shared state sits behind std::mutex and condition variables, and the I/O thread is woken through an
// eventfd, so the thread sanitizer sees every hand-over.

#include "common/AgentStatus.h"
#include "platform/communication/Frame.h"

#include <QHostAddress>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace Relocor {
namespace IOChannel {

class Link;

// What the layer above keeps of one connection, its session: the link holds it from the
// connection's acceptance until the link goes.
class LinkSession {
public:
    virtual ~LinkSession() = default;
};

// One package handed to a link: when its frame is settled (written whole into the socket, or
// dropped unsent) and, for a request, the peer's package that answers it. Waits without a time-out
// end when the link closes.
class SendJob {
public:
    SendJob() = default;
    SendJob(const SendJob&) = delete;
    SendJob& operator=(const SendJob&) = delete;

    quint64 PackageId() const { return m_id; }
    // Until the link holds no reference to the package's buffers: ErrorSuccess once written,
    // ErrMigrationDisconnected when dropped; ErrResponseTimeout when `timeoutMs` (>= 0) ran out.
    AgentStatus WaitSent(int timeoutMs = -1);
    // Until the answer has arrived and the frame is settled: ErrorSuccess with the answer moved into
    // `response`, ErrMigrationDisconnected, or ErrResponseTimeout. For jobs posted with an answer.
    AgentStatus WaitAnswer(int timeoutMs, Package* response);
    // Gives the job up: no answer is kept for it. A frame that refers to the sender's memory is
    // dropped while unsent, or waited for while being written; any other still goes out. Not on
    // the link's I/O thread.
    void Abandon();

private:
    friend class Link;
    bool Wait(std::unique_lock<std::mutex>& lock, int timeoutMs, bool needAnswer);
    void Settle(Global::ErrorCode status);
    void Answer(Global::ErrorCode status, Package* response);

    quint64 m_id = 0;
    bool m_borrowed = false;
    std::weak_ptr<Link> m_link;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_settled = false;
    AgentStatus m_sendStatus = AgentStatus::Success;
    bool m_answered = false;
    AgentStatus m_answerStatus = AgentStatus::Success;
    Package m_response;
};

class Link : public std::enable_shared_from_this<Link> {
public:
    static constexpr qint64 kQueueLimit = 32 << 20;

    // A link lives in a std::shared_ptr: its jobs refer back to it.
    static std::shared_ptr<Link> Create();
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Numbers the package (package->id) and queues its frame. Waits while the queue holds
    // kQueueLimit bytes, except on the link's own I/O thread, which must never wait for itself.
    // Fails with ErrMigrationDisconnected once the link is closed, ErrPackageTooLarge over the limits.
    AgentStatus Send(Package* package);
    // As Send, and gives the job of the package; with `answer` the job receives the peer's answer.
    AgentStatus Post(Package* package, bool answer, std::shared_ptr<SendJob>* job);
    // Sends the request and waits for the peer's package that answers it (matched by its id).
    AgentStatus SendAndWait(Package* request, Package* response, int timeoutMs);
    // Ends the link: every waiting send and wait returns ErrMigrationDisconnected and queued frames
    // are dropped. Idempotent. The frame being written is settled only on the I/O thread, once the
    // connection let go of it: call Close there again then.
    void Close();
    bool IsClosed() const;

    // Unique per link of the process, never 0.
    quint64 Serial() const { return m_serial; }
    // The login gate of this connection: closed when it is made, opened by an accepted login.
    void SetAuthenticated(bool authenticated) { m_authenticated = authenticated; }
    bool IsAuthenticated() const { return m_authenticated; }
    // Counts a refused login on this connection; returns how many were refused so far.
    int NoteLoginRefused() { return ++m_loginRefusals; }
    int LoginRefusals() const { return m_loginRefusals.load(); }
    // The session of this connection, made by `make` (when given) if it has none yet: set once,
    // and kept until the link goes.
    std::shared_ptr<LinkSession> Session(const std::function<std::shared_ptr<LinkSession>()>& make = nullptr);
    // The address of the peer, set once by the end that accepted or made the connection.
    void SetPeerAddress(const QHostAddress& address);
    QHostAddress PeerAddress() const;
    // Any thread: asks the connection's I/O thread to close it, logging `reason`. Senders and
    // waiters fail at once, as after Close().
    void RequestDrop(const QString& reason);
    // Any thread: asks the connection's I/O thread to close it, logging `reason`, once what is
    // queued so far is written. Sending goes on meanwhile.
    void RequestDropWhenSent(const QString& reason);
    // I/O thread side: the reason of a requested drop; empty while none was requested. `whenSent`:
    // the drop waits until the queue is written.
    QString DropReason(bool* whenSent = nullptr) const;
    // Packages queued so far (each numbered by Post).
    quint64 Posted() const { return m_posted.load(); }
    // What the peer sends from now on is dropped unread: its requests are over.
    void Mute() { m_muted = true; }
    bool IsMuted() const { return m_muted; }

    // I/O thread side.
    struct Frame {
        QVector<QByteArray> pieces;   // head, then the buffers
        std::shared_ptr<const void> storage;
        std::shared_ptr<SendJob> job;
    };
    void BindToCurrentThread();
    int WakeFd() const { return m_wakeFd; }
    void ClearWake();
    // The oldest queued frame, which becomes the one being written; its bytes stay counted until
    // Release() reports them written. Its pieces, not the job, go to the caller.
    bool TakeFrame(Frame* frame);
    void Release(qint64 bytes);
    // The frame taken last is written whole, and the caller holds none of its pieces any more.
    void FrameWritten();
    // Hands an answer to the sender waiting for it; false when nobody waits for that id.
    bool DeliverResponse(Package* package);

private:
    friend class SendJob;
    Link();
    void Abandon(SendJob* job);

    mutable std::mutex m_mutex;
    std::condition_variable m_space;
    std::deque<Frame> m_queue;
    std::shared_ptr<SendJob> m_writing;   // job of the frame the I/O thread is writing
    qint64 m_queued = 0;                  // bytes queued or taken and not yet written
    quint64 m_nextId = 1;
    bool m_closed = false;
    std::map<quint64, std::shared_ptr<SendJob>> m_waiters;
    std::thread::id m_ioThread;
    int m_wakeFd = -1;
    QString m_dropReason;
    bool m_dropWhenSent = false;
    std::atomic<bool> m_muted{false};
    std::atomic<quint64> m_posted{0};
    const quint64 m_serial;
    std::atomic<bool> m_authenticated{false};
    std::atomic<int> m_loginRefusals{0};
    std::shared_ptr<LinkSession> m_session;   // under m_mutex
    // Plain bytes (IPv4 mapped into IPv6), not a shared Qt value: read on any thread.
    Q_IPV6ADDR m_peerAddress{};
    bool m_hasPeerAddress = false;
};

// A weak handle on one connection, kept with what arrived on it: it answers whether the
// connection still stands, holds its login gate and can drop it, and never keeps it alive.
class LinkRef {
public:
    LinkRef() = default;
    explicit LinkRef(const std::shared_ptr<Link>& link);

    // False for the empty handle.
    bool IsSet() const { return m_serial != 0; }
    // The connection was set and has ended since (closed, dropped or gone).
    bool Ended() const;
    bool IsAuthenticated() const;
    // Ignored once the connection has ended.
    void SetAuthenticated(bool authenticated) const;
    // The refusals counted so far with this one; 0 once the connection has ended.
    int NoteLoginRefused() const;
    // The connection's session, made by `make` (when given) if it has none yet; null for the empty
    // handle and once the link has gone.
    std::shared_ptr<LinkSession> Session(const std::function<std::shared_ptr<LinkSession>()>& make = nullptr) const;
    // Null once the connection has ended.
    QHostAddress PeerAddress() const;
    // As the log tells of it: its peer and whether it is logged in, or was as it ended (once the
    // link has gone: as this handle was made).
    QHostAddress LastPeerAddress() const;
    bool WasAuthenticated() const;
    void Drop(const QString& reason) const;
    // Drops it once what is queued so far is written.
    void DropWhenSent(const QString& reason) const;
    // Nothing more the peer sends is taken.
    void Mute() const;
    bool IsMuted() const;
    // Sends on this connection only; ErrMigrationDisconnected once it has ended.
    AgentStatus Send(Package* package) const;
    quint64 Serial() const { return m_serial; }
    bool operator==(const LinkRef& other) const { return m_serial == other.m_serial; }
    bool operator!=(const LinkRef& other) const { return m_serial != other.m_serial; }

private:
    std::weak_ptr<Link> m_link;
    quint64 m_serial = 0;
    // What the log tells of a reply that goes out after the connection has gone.
    QHostAddress m_peer;
    bool m_authenticated = false;
};

} // namespace IOChannel
} // namespace Relocor

Q_DECLARE_METATYPE(Relocor::IOChannel::LinkRef)
