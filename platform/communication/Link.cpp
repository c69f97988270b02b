/*
 * Carries packages from the sending threads to the I/O thread of one connection, and the peer's
 * answers back to whoever waits for them. Post() numbers a package, queues its frame and raises
 * the eventfd; the I/O thread takes it with TakeFrame(), gives bytes back through Release() and
 * settles its job in FrameWritten(). DeliverResponse() matches an answer to its waiter by package
 * id. The link and each job have a mutex of their own, and jobs are settled or answered only after
 * the link's mutex is let go, so the two are not held together.
 */
#include "platform/communication/Link.h"

#include "common/Logger.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace Relocor {
namespace IOChannel {

bool SendJob::Wait(std::unique_lock<std::mutex>& lock, int timeoutMs, bool needAnswer)
{
    // An answer alone does not end the wait: it can be delivered before FrameWritten() has run,
    // while the I/O thread may still refer to the sender's buffers.
    const auto done = [&] { return m_settled && (!needAnswer || m_answered); };
    if (timeoutMs < 0) {
        m_cv.wait(lock, done);
        return true;
    }
    // Gives the state of the condition at the deadline, so a job that completes just then still
    // counts as done; a time-out of 0 merely polls.
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

AgentStatus SendJob::WaitSent(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!Wait(lock, timeoutMs, false))
        return agentStatus(Global::ErrResponseTimeout);
    return m_sendStatus;
}

AgentStatus SendJob::WaitAnswer(int timeoutMs, Package* response)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!Wait(lock, timeoutMs, true))
        return agentStatus(Global::ErrResponseTimeout);
    // The package is moved out, so only the first successful caller that passes `response` gets
    // its contents.
    if (m_answerStatus == Global::ErrorSuccess && response)
        *response = std::move(m_response);
    return m_answerStatus;
}

void SendJob::Abandon()
{
    if (const std::shared_ptr<Link> link = m_link.lock())
        link->Abandon(this);
}

void SendJob::Settle(Global::ErrorCode status)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The first status stands: a later one must not change what a waiter may already have
        // read.
        if (m_settled)
            return;
        m_settled = true;
        m_sendStatus = agentStatus(status);
    }
    // Wakes all, because WaitSent() and WaitAnswer() share the condition variable but wait for
    // different conditions.
    m_cv.notify_all();
}

// Stores the outcome for WaitAnswer(). Close() passes a null `response`, which leaves only the
// status to report.
void SendJob::Answer(Global::ErrorCode status, Package* response)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_answered)
            return;
        m_answered = true;
        m_answerStatus = agentStatus(status);
        if (response)
            m_response = std::move(*response);
    }
    m_cv.notify_all();
}

namespace {
// Starts at 1 because LinkRef takes serial 0 for the empty handle.
std::atomic<quint64> g_nextSerial{1};
}

std::shared_ptr<Link> Link::Create()
{
    // The constructor is private, which rules out std::make_shared here.
    return std::shared_ptr<Link>(new Link);
}

// Non-blocking, so that neither raising the wake nor clearing it can stall a thread; several
// raises add up in one counter and are cleared by a single read.
Link::Link() : m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_serial(g_nextSerial++) {}

Link::~Link()
{
    Close();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

AgentStatus Link::Post(Package* package, bool answer, std::shared_ptr<SendJob>* job)
{
    quint32 length = 0;
    const AgentStatus limits = FrameLength(*package, &length);
    // Checked before anything is numbered or queued, so a refused package uses up no id.
    if (limits != Global::ErrorSuccess)
        return limits;
    std::unique_lock<std::mutex> lock(m_mutex);
    // The empty-queue case lets a frame larger than the whole limit through by itself; without it
    // such a sender would wait forever. Otherwise the frame must fit: with 30 MiB counted, a 4 MiB
    // frame waits until at most 28 MiB are left of the 32. The I/O thread is exempt because it is
    // the one that frees the space.
    if (std::this_thread::get_id() != m_ioThread)
        m_space.wait(lock, [&] { return m_closed || m_queued == 0 || m_queued + length <= kQueueLimit; });
    if (m_closed)
        return agentStatus(Global::ErrMigrationDisconnected);

    package->id = m_nextId++;
    Frame frame;
    frame.pieces.reserve(package->buffers.size() + 1);
    frame.pieces.append(EncodeFrameHead(*package, length));
    frame.pieces.append(package->buffers);
    frame.storage = package->storage;
    // A plain Send() needs no job, so its frame carries none and nothing is settled for it.
    if (job || answer) {
        frame.job = std::make_shared<SendJob>();
        frame.job->m_id = package->id;
        frame.job->m_borrowed = package->borrowed;
        frame.job->m_link = weak_from_this();
        // Registered under the same lock that queues the frame, so the answer cannot come in
        // before its waiter is known.
        if (answer)
            m_waiters[package->id] = frame.job;
        if (job)
            *job = frame.job;
    }
    const bool wasEmpty = m_queue.empty();
    m_queue.push_back(std::move(frame));
    m_queued += length;
    ++m_posted;
    // Only the step from empty to filled raises the wake. The I/O thread therefore has to go on
    // taking frames until TakeFrame() returns false before it relies on the eventfd again.
    if (wasEmpty) {
        const quint64 one = 1;
        // EAGAIN means the counter is already raised: the I/O thread will look anyway.
        (void)!::write(m_wakeFd, &one, sizeof(one));
    }
    return AgentStatus::Success;
}

AgentStatus Link::Send(Package* package)
{
    return Post(package, false, nullptr);
}

AgentStatus Link::SendAndWait(Package* request, Package* response, int timeoutMs)
{
    // Answers are delivered and frames settled on this very thread, so waiting here would block
    // the work that ends the wait.
    if (std::this_thread::get_id() == m_ioThread) {
        ZLV_ASSERT(!"waiting for an answer on the I/O thread", "IOChannel");
        return agentStatus(Global::ErrRequestNotSupported);
    }
    std::shared_ptr<SendJob> job;
    const AgentStatus sent = Post(request, true, &job);
    if (sent != Global::ErrorSuccess)
        return sent;
    // The time-out covers this wait only; Post() may already have waited for room in the queue
    // without a limit.
    const AgentStatus answer = job->WaitAnswer(timeoutMs, response);
    // Withdraws the waiter and any borrowed memory before the caller gets control back. If the
    // frame is just being written this waits for it, so the call can last longer than `timeoutMs`.
    if (answer == Global::ErrResponseTimeout)
        Abandon(job.get());
    return answer;
}

void Link::Abandon(SendJob* job)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (std::this_thread::get_id() == m_ioThread) {
        ZLV_ASSERT(!"abandoning a job on the I/O thread", "IOChannel");
        return;
    }
    // An answer that comes later finds no waiter, and DeliverResponse() returns false for it.
    m_waiters.erase(job->m_id);
    if (!job->m_borrowed)
        return;   // its bytes are the link's own: it still goes out (a posted flush must reach the peer)
    const auto queued = std::find_if(m_queue.begin(), m_queue.end(), [&](const Frame& f) { return f.job.get() == job; });
    // Not taken yet, so none of its bytes were released: the whole frame, head included, is
    // subtracted and senders waiting for room are woken.
    if (queued != m_queue.end()) {
        for (const QByteArray& piece : queued->pieces)
            m_queued -= piece.size();
        m_queue.erase(queued);
        m_space.notify_all();
        lock.unlock();
        job->Settle(Global::ErrMigrationDisconnected);
        return;
    }
    // Compared under the lock. If the frame is finished right after the unlock, WaitSent() finds
    // the job settled and returns at once.
    const bool writing = m_writing.get() == job;
    lock.unlock();
    if (writing)
        // Only for the writer to let go of the caller's memory: how the frame ended is the job's owner's to ask.
        static_cast<void>(job->WaitSent());
}

void Link::Close()
{
    std::deque<Frame> dropped;
    std::map<quint64, std::shared_ptr<SendJob>> waiters;
    std::shared_ptr<SendJob> writing;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Another thread cannot know whether the I/O thread is still copying the frame it writes.
        if (m_ioThread == std::thread::id() || std::this_thread::get_id() == m_ioThread)
            writing.swap(m_writing);
        // The job being written is handled outside this check, so a second call on the I/O thread
        // can still settle it after another thread has closed the link.
        if (!m_closed) {
            m_closed = true;
            // Moved out under the lock and settled after it, so that woken threads can call into
            // the link again without blocking on this one.
            dropped.swap(m_queue);
            waiters.swap(m_waiters);
            m_queued = 0;
            m_space.notify_all();
        }
    }
    // Settled only now that no piece of theirs is held here.
    for (Frame& frame : dropped) {
        frame.pieces.clear();
        if (frame.job)
            frame.job->Settle(Global::ErrMigrationDisconnected);
    }
    if (writing)
        writing->Settle(Global::ErrMigrationDisconnected);
    // A request whose frame is still being written gets its answer here too, but WaitAnswer() goes
    // on until that frame is settled.
    for (auto& entry : waiters)
        entry.second->Answer(Global::ErrMigrationDisconnected, nullptr);
}

bool Link::IsClosed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}

void Link::RequestDrop(const QString& reason)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The first reason is kept, except that an immediate drop replaces one that was to wait
        // for the queue. An empty reason is given a text because an empty m_dropReason means that
        // no drop was requested.
        if (m_dropReason.isEmpty() || m_dropWhenSent)
            m_dropReason = reason.isEmpty() ? QStringLiteral("dropped") : reason;
        m_dropWhenSent = false;
    }
    // Close() does not raise the eventfd itself, so the I/O thread is woken separately afterwards
    // to find the reason.
    Close();
    const quint64 one = 1;
    (void)!::write(m_wakeFd, &one, sizeof(one));
}

// Leaves the link open, so Post() still accepts packages; the request is ignored when a drop is
// already pending or the link is closed.
void Link::RequestDropWhenSent(const QString& reason)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_dropReason.isEmpty() || m_closed)
            return;
        m_dropReason = reason.isEmpty() ? QStringLiteral("dropped") : reason;
        m_dropWhenSent = true;
    }
    const quint64 one = 1;
    (void)!::write(m_wakeFd, &one, sizeof(one));
}

std::shared_ptr<LinkSession> Link::Session(const std::function<std::shared_ptr<LinkSession>()>& make)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_session || !make)
            return m_session;
    }
    // Made without the lock, which the maker may need; the first one set stays.
    std::shared_ptr<LinkSession> made = make();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Two threads may both have made a session; the later one's is discarded and both return the
    // stored one. If `make` gave null, nothing is set and a later call can try again.
    if (!m_session)
        m_session = std::move(made);
    return m_session;
}

QString Link::DropReason(bool* whenSent) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (whenSent)
        *whenSent = m_dropWhenSent;
    return m_dropReason;
}

void Link::SetPeerAddress(const QHostAddress& address)
{
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_peerAddress = bytes;
    // Kept apart from the bytes, since all zeros would otherwise read back as an address rather
    // than as none.
    m_hasPeerAddress = !address.isNull();
}

QHostAddress Link::PeerAddress() const
{
    Q_IPV6ADDR bytes;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_hasPeerAddress)
            return QHostAddress();
        bytes = m_peerAddress;
    }
    QHostAddress address(bytes);
    bool v4 = false;
    const quint32 ipv4 = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ipv4) : address;
}

// Until this is called m_ioThread matches no thread: Post() then waits for room on any thread, and
// Close() settles the frame being written from any.
void Link::BindToCurrentThread()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ioThread = std::this_thread::get_id();
}

// Resets the counter to zero. It belongs before the look at the queue: cleared afterwards, it
// could swallow the wake of a frame posted in between.
void Link::ClearWake()
{
    quint64 count = 0;
    (void)!::read(m_wakeFd, &count, sizeof(count));
}

bool Link::TakeFrame(Frame* frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queue.empty())
        return false;
    Frame& front = m_queue.front();
    frame->pieces = std::move(front.pieces);
    frame->storage = std::move(front.storage);
    // Replaces the previous job, so FrameWritten() must have been called for the frame before;
    // otherwise that job would be lost unsettled.
    m_writing = std::move(front.job);
    m_queue.pop_front();
    return true;
}

void Link::Release(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Close() has already set the count to zero; a late report would make it negative.
    if (m_closed)
        return;
    m_queued -= bytes;
    m_space.notify_all();
}

void Link::FrameWritten()
{
    std::shared_ptr<SendJob> job;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        job.swap(m_writing);
    }
    if (job)
        job->Settle(Global::ErrorSuccess);
}

bool Link::DeliverResponse(Package* package)
{
    std::shared_ptr<SendJob> job;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_waiters.find(package->responseTo);
        if (it == m_waiters.end())
            return false;
        // Taken out before it is answered, so a second answer with the same id finds nobody. On
        // success the package's contents have been moved away; on false it is untouched.
        job = std::move(it->second);
        m_waiters.erase(it);
    }
    job->Answer(Global::ErrorSuccess, package);
    return true;
}

bool LinkRef::Ended() const
{
    if (!IsSet())
        return false;
    // A link already destroyed counts as ended, just as a closed one does; only the empty handle
    // never does.
    const std::shared_ptr<Link> link = m_link.lock();
    return !link || link->IsClosed();
}

bool LinkRef::IsAuthenticated() const
{
    const std::shared_ptr<Link> link = m_link.lock();
    return link && !link->IsClosed() && link->IsAuthenticated();
}

void LinkRef::SetAuthenticated(bool authenticated) const
{
    if (const std::shared_ptr<Link> link = m_link.lock())
        link->SetAuthenticated(authenticated);
}

int LinkRef::NoteLoginRefused() const
{
    const std::shared_ptr<Link> link = m_link.lock();
    return link && !link->IsClosed() ? link->NoteLoginRefused() : 0;
}

// Works on a closed link as well, as long as the link object still exists.
std::shared_ptr<LinkSession> LinkRef::Session(const std::function<std::shared_ptr<LinkSession>()>& make) const
{
    const std::shared_ptr<Link> link = m_link.lock();
    return link ? link->Session(make) : std::shared_ptr<LinkSession>();
}

QHostAddress LinkRef::PeerAddress() const
{
    const std::shared_ptr<Link> link = m_link.lock();
    return link && !link->IsClosed() ? link->PeerAddress() : QHostAddress();
}

// Peer and login state are copied now, because LastPeerAddress() and WasAuthenticated() fall back
// on them once the link object is gone.
LinkRef::LinkRef(const std::shared_ptr<Link>& link)
    : m_link(link), m_serial(link ? link->Serial() : 0), m_peer(link ? link->PeerAddress() : QHostAddress()),
      m_authenticated(link && link->IsAuthenticated())
{
}

QHostAddress LinkRef::LastPeerAddress() const
{
    const std::shared_ptr<Link> link = m_link.lock();
    return link ? link->PeerAddress() : m_peer;
}

bool LinkRef::WasAuthenticated() const
{
    const std::shared_ptr<Link> link = m_link.lock();
    return link ? link->IsAuthenticated() : m_authenticated;
}

void LinkRef::Drop(const QString& reason) const
{
    if (const std::shared_ptr<Link> link = m_link.lock())
        link->RequestDrop(reason);
}

void LinkRef::DropWhenSent(const QString& reason) const
{
    if (const std::shared_ptr<Link> link = m_link.lock())
        link->RequestDropWhenSent(reason);
}

void LinkRef::Mute() const
{
    if (const std::shared_ptr<Link> link = m_link.lock())
        link->Mute();
}

bool LinkRef::IsMuted() const
{
    const std::shared_ptr<Link> link = m_link.lock();
    return link && link->IsMuted();
}

AgentStatus LinkRef::Send(Package* package) const
{
    const std::shared_ptr<Link> link = m_link.lock();
    // Needs no check for a closed link: Post() returns the same status for one.
    return link ? link->Send(package) : agentStatus(Global::ErrMigrationDisconnected);
}

} // namespace IOChannel
} // namespace Relocor
