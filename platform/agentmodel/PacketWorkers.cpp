#include "platform/agentmodel/PacketWorkers.h"

#include "common/Logger.h"

#include <algorithm>

#include <pthread.h>

PacketWorkers::~PacketWorkers()
{
    stop();
}

PacketWorkers::Submit PacketWorkers::submit(Job job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return Submit::Stopping;
        const quint64 serial = job.origin.Serial();
        int& waiting = m_waitingPerConnection[serial];
        if (waiting >= kMaxWaiting) {
            dropWaiting(serial);
            return Submit::ConnectionFull;
        }
        ++waiting;
        m_waiting.push_back(std::move(job));
        while (int(m_threads.size()) < kWorkers)
            m_threads.emplace_back([this] { work(); });
    }
    m_cv.notify_one();
    return Submit::Queued;
}

void PacketWorkers::dropWaiting(quint64 serial)
{
    m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(),
                                   [serial](const Job& j) { return j.origin.Serial() == serial; }),
                    m_waiting.end());
    m_waitingPerConnection.erase(serial);
}

void PacketWorkers::work()
{
    pthread_setname_np(pthread_self(), kThreadName);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
        if (m_stopping)
            return;
        Job job = std::move(m_waiting.front());
        m_waiting.pop_front();
        const quint64 serial = job.origin.Serial();
        if (--m_waitingPerConnection[serial] <= 0)
            m_waitingPerConnection.erase(serial);
        m_running[std::this_thread::get_id()] = Running{job.type, job.number};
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
        m_waitingPerConnection.clear();
        running = !m_running.empty();
        threads.swap(m_threads);
    }
    m_cv.notify_all();
    if (running && whileRunning)
        whileRunning();
    for (std::thread& t : threads)
        t.join();
    std::lock_guard<std::mutex> lock(m_mutex);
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
