/*
 * Runs jobs on a fixed group of threads fed from two queues. submitAt puts a job into m_waiting,
 * or into m_later when it has a due time; takeDue moves it across once that time comes, and work
 * takes it from the front and runs it unlocked. One mutex guards the queues, the per-connection
 * counts, the running list and the thread list, and one condition variable wakes the workers. stop
 * empties the queues, joins the threads and leaves the object ready for another submit.
 */
#include "platform/agentmodel/PacketWorkers.h"

#include "common/Logger.h"

#include <algorithm>
#include <iterator>

#include <pthread.h>

PacketWorkers::~PacketWorkers()
{
    stop();
}

PacketWorkers::Submit PacketWorkers::submit(Job job)
{
    // The clock's zero time point means no due time, so the job goes straight to m_waiting.
    return submitAt(Clock::time_point(), std::move(job));
}

PacketWorkers::Submit PacketWorkers::submitAt(Clock::time_point due, Job job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return Submit::Stopping;
        const quint64 serial = job.origin.Serial();
        int& waiting = m_waitingPerConnection[serial];
        // The count covers both queues but not running jobs. With 64 waiting, the 65th is refused
        // and those 64 are dropped too; the count then starts again from zero.
        if (waiting >= kMaxWaiting) {
            dropWaiting(serial);
            return Submit::ConnectionFull;
        }
        ++waiting;
        if (due == Clock::time_point())
            m_waiting.push_back(std::move(job));
        else
            m_later.emplace(due, std::move(job));
        while (int(m_threads.size()) < kWorkers)
            m_threads.emplace_back([this] { work(); });
    }
    // A job due later may be earlier than the one a worker waits for.
    if (due == Clock::time_point())
        m_cv.notify_one();
    else
        m_cv.notify_all();
    return Submit::Queued;
}

void PacketWorkers::dropWaiting(quint64 serial)
{
    const auto ofConnection = [serial](const Job& j) { return j.origin.Serial() == serial; };
    m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(), ofConnection), m_waiting.end());
    for (auto it = m_later.begin(); it != m_later.end();)
        it = ofConnection(it->second) ? m_later.erase(it) : std::next(it);
    m_waitingPerConnection.erase(serial);
}

PacketWorkers::Clock::time_point PacketWorkers::takeDue()
{
    const Clock::time_point now = Clock::now();
    while (!m_later.empty() && m_later.begin()->first <= now) {
        // A job that falls due joins the back of the queue, behind those already waiting. Its
        // connection's count stays as it is, since the job is still waiting.
        m_waiting.push_back(std::move(m_later.begin()->second));
        m_later.erase(m_later.begin());
    }
    return m_later.empty() ? Clock::time_point::max() : m_later.begin()->first;
}

void PacketWorkers::work()
{
    pthread_setname_np(pthread_self(), kThreadName);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        for (;;) {
            const Clock::time_point next = takeDue();
            if (m_stopping || !m_waiting.empty())
                break;
            if (next == Clock::time_point::max())
                m_cv.wait(lock);
            else
                m_cv.wait_until(lock, next);
        }
        if (m_stopping)
            return;
        Job job = std::move(m_waiting.front());
        m_waiting.pop_front();
        const quint64 serial = job.origin.Serial();
        // The count falls when the job leaves the queue, not when it ends. Erasing it at zero
        // keeps the map from growing with each connection that came and went.
        if (--m_waitingPerConnection[serial] <= 0)
            m_waitingPerConnection.erase(serial);
        m_running[std::this_thread::get_id()] = Running{job.type, job.number};
        // The job runs without the mutex, so it may submit further jobs and the other workers go
        // on meanwhile.
        lock.unlock();
        job.run();
        job = Job();   // what the job holds goes before the next wait
        lock.lock();
        m_running.erase(std::this_thread::get_id());
        m_cv.notify_all();
    }
}

void PacketWorkers::stop(const std::function<void()>& whileRunning)
{
    // A worker that joined its own thread would wait for itself. The check comes before the lock
    // below, because isWorkerThread takes the same mutex.
    if (isWorkerThread()) {
        ZLV_ASSERT(!"packet workers stopped from a worker", "AgentCore");
        return;
    }
    std::vector<std::thread> threads;
    bool running = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_waiting.clear();
        m_later.clear();
        m_waitingPerConnection.clear();
        running = !m_running.empty();
        // The threads are moved out so that they can be joined without the mutex, which each
        // worker needs to see m_stopping and return.
        threads.swap(m_threads);
    }
    m_cv.notify_all();
    if (running && whileRunning)
        whileRunning();
    for (std::thread& t : threads)
        t.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cleared only after the joins: a worker that had not yet seen the flag would otherwise go
    // back to waiting and never be joined.
    m_stopping = false;
}

bool PacketWorkers::isWorkerThread() const
{
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::any_of(m_threads.begin(), m_threads.end(), [self](const std::thread& t) { return t.get_id() == self; });
}

std::vector<PACKET_TYPE> PacketWorkers::runningTypes(quint32 except) const
{
    std::vector<PACKET_TYPE> types;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& r : m_running) {
        if (except == 0 || r.second.number != except)
            types.push_back(r.second.type);
    }
    return types;
}

int PacketWorkers::threadCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_threads.size());
}
