#pragma once
// The thread-safe half of one connection: the bounded send queue, package numbering and the waits
// for answers. Any thread sends; the connection's I/O thread takes the frames and delivers answers.
// Shared state sits behind std::mutex and condition variables, and the I/O thread is woken through an
// eventfd, so the thread sanitizer sees every hand-over.

#include "platform/communication/Frame.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace Relocor {
namespace IOChannel {

class Link {
public:
    static constexpr qint64 kQueueLimit = 32 << 20;

    Link();
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Numbers the package (package->id) and queues its frame. Waits while the queue holds
    // kQueueLimit bytes, except on the link's own I/O thread, which must never wait for itself.
    // Fails with ErrMigrationDisconnected once the link is closed, ErrPackageTooLarge over the limits.
    err_status_t Send(Package* package);
    // Sends the request and waits for the peer's package that answers it (matched by its id).
    err_status_t SendAndWait(Package* request, Package* response, int timeoutMs);
    // Ends the link: every waiting send and wait returns ErrMigrationDisconnected. Idempotent.
    void Close();
    bool IsClosed() const;

    // Unique per link of the process, never 0.
    quint64 Serial() const { return m_serial; }
    // The login gate of this connection: closed when it is made, opened by an accepted login.
    void SetAuthenticated(bool authenticated) { m_authenticated = authenticated; }
    bool IsAuthenticated() const { return m_authenticated; }
    // Any thread: asks the connection's I/O thread to close it, logging `reason`. Senders and
    // waiters fail at once, as after Close().
    void RequestDrop(const QString& reason);
    // I/O thread side: the reason of a requested drop; empty while none was requested.
    QString DropReason() const;

    // I/O thread side.
    struct Frame {
        QVector<QByteArray> pieces;   // head, then the buffers
    };
    void BindToCurrentThread();
    int WakeFd() const { return m_wakeFd; }
    void ClearWake();
    // The oldest queued frame; its bytes stay counted until Release() reports them written.
    bool TakeFrame(Frame* frame);
    void Release(qint64 bytes);
    // Hands an answer to the sender waiting for it; false when nobody waits for that id.
    bool DeliverResponse(Package* package);

private:
    struct Waiter {
        bool done = false;
        err_status_t status = Global::ErrorSuccess;
        Package response;
    };

    err_status_t Enqueue(std::unique_lock<std::mutex>& lock, Package* package, Waiter* waiter);

    mutable std::mutex m_mutex;
    std::condition_variable m_space;
    std::condition_variable m_answers;
    std::deque<Frame> m_queue;
    qint64 m_queued = 0;       // bytes queued or taken and not yet written
    quint64 m_nextId = 1;
    bool m_closed = false;
    std::map<quint64, Waiter*> m_waiters;
    std::thread::id m_ioThread;
    int m_wakeFd = -1;
    QString m_dropReason;
    const quint64 m_serial;
    std::atomic<bool> m_authenticated{false};
};

// A weak handle on one connection, kept with what arrived on it: it answers whether the
// connection still stands, holds its login gate and can drop it, and never keeps it alive.
class LinkRef {
public:
    LinkRef() = default;
    explicit LinkRef(const std::shared_ptr<Link>& link) : m_link(link), m_serial(link ? link->Serial() : 0) {}

    // False for the empty handle.
    bool IsSet() const { return m_serial != 0; }
    // The connection was set and has ended since (closed, dropped or gone).
    bool Ended() const;
    bool IsAuthenticated() const;
    // Ignored once the connection has ended.
    void SetAuthenticated(bool authenticated) const;
    void Drop(const QString& reason) const;
    // Sends on this connection only; ErrMigrationDisconnected once it has ended.
    err_status_t Send(Package* package) const;
    quint64 Serial() const { return m_serial; }
    bool operator==(const LinkRef& other) const { return m_serial == other.m_serial; }
    bool operator!=(const LinkRef& other) const { return m_serial != other.m_serial; }

private:
    std::weak_ptr<Link> m_link;
    quint64 m_serial = 0;
};

} // namespace IOChannel
} // namespace Relocor

Q_DECLARE_METATYPE(Relocor::IOChannel::LinkRef)
