#include "platform/communication/Link.h"

#include "common/Logger.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

namespace Relocor {
namespace IOChannel {

namespace {
std::atomic<quint64> g_nextSerial{1};
}

Link::Link() : m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_serial(g_nextSerial++) {}

Link::~Link()
{
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

err_status_t Link::Enqueue(std::unique_lock<std::mutex>& lock, Package* package, Waiter* waiter)
{
    quint32 length = 0;
    const err_status_t limits = FrameLength(*package, &length);
    if (limits != Global::ErrorSuccess)
        return limits;
    if (std::this_thread::get_id() != m_ioThread)
        m_space.wait(lock, [&] { return m_closed || m_queued == 0 || m_queued + length <= kQueueLimit; });
    if (m_closed)
        return Global::ErrMigrationDisconnected;

    package->id = m_nextId++;
    Frame frame;
    frame.pieces.reserve(package->buffers.size() + 1);
    frame.pieces.append(EncodeFrameHead(*package, length));
    frame.pieces.append(package->buffers);
    const bool wasEmpty = m_queue.empty();
    m_queue.push_back(std::move(frame));
    m_queued += length;
    if (waiter)
        m_waiters[package->id] = waiter;
    if (wasEmpty) {
        const quint64 one = 1;
        // EAGAIN means the counter is already raised: the I/O thread will look anyway.
        (void)!::write(m_wakeFd, &one, sizeof(one));
    }
    return Global::ErrorSuccess;
}

err_status_t Link::Send(Package* package)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return Enqueue(lock, package, nullptr);
}

err_status_t Link::SendAndWait(Package* request, Package* response, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (std::this_thread::get_id() == m_ioThread) {
        ZLV_ASSERT(!"waiting for an answer on the I/O thread", "IOChannel");
        return Global::ErrRequestNotSupported;
    }
    Waiter waiter;
    const err_status_t sent = Enqueue(lock, request, &waiter);
    if (sent != Global::ErrorSuccess)
        return sent;
    const bool answered = m_answers.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return waiter.done; });
    if (!answered) {
        m_waiters.erase(request->id);
        return Global::ErrResponseTimeout;
    }
    if (waiter.status == Global::ErrorSuccess)
        *response = std::move(waiter.response);
    return waiter.status;
}

void Link::Close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return;
    m_closed = true;
    m_queue.clear();
    m_queued = 0;
    for (auto& entry : m_waiters) {
        entry.second->done = true;
        entry.second->status = Global::ErrMigrationDisconnected;
    }
    m_waiters.clear();
    m_space.notify_all();
    m_answers.notify_all();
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
        if (m_dropReason.isEmpty())
            m_dropReason = reason.isEmpty() ? QStringLiteral("dropped") : reason;
    }
    Close();
    const quint64 one = 1;
    (void)!::write(m_wakeFd, &one, sizeof(one));
}

QString Link::DropReason() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropReason;
}

void Link::BindToCurrentThread()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ioThread = std::this_thread::get_id();
}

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
    *frame = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
}

void Link::Release(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return;
    m_queued -= bytes;
    m_space.notify_all();
}

bool Link::DeliverResponse(Package* package)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_waiters.find(package->responseTo);
    if (it == m_waiters.end())
        return false;
    it->second->done = true;
    it->second->response = std::move(*package);
    m_waiters.erase(it);
    m_answers.notify_all();
    return true;
}

bool LinkRef::Ended() const
{
    if (!IsSet())
        return false;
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

void LinkRef::Drop(const QString& reason) const
{
    if (const std::shared_ptr<Link> link = m_link.lock())
        link->RequestDrop(reason);
}

err_status_t LinkRef::Send(Package* package) const
{
    const std::shared_ptr<Link> link = m_link.lock();
    return link ? link->Send(package) : Global::ErrMigrationDisconnected;
}

} // namespace IOChannel
} // namespace Relocor
