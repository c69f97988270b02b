/*
 * One mutex guards the queue and both flags. Post and the destructor wake the worker, and Run
 * signals m_Idle once nothing is queued or running.
 */
#include "platform/fileio/AioWorker.h"

// m_Thread is declared last, so the lock, queue and flags exist before Run starts.
AioWorker::AioWorker() : m_Thread(&AioWorker::Run, this) {}

AioWorker::~AioWorker()
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_bStop = true;
    }
    m_Wake.notify_one();
    m_Thread.join();
}

void AioWorker::Post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Queue.push_back(std::move(job));
    }
    m_Wake.notify_one();
}

void AioWorker::Drain()
{
    std::unique_lock<std::mutex> guard(m_Lock);
    m_Idle.wait(guard, [this] { return m_Queue.empty() && !m_bBusy; });
}

bool AioWorker::IsWorkerThread() const
{
    return std::this_thread::get_id() == m_Thread.get_id();
}

void AioWorker::Run()
{
    std::unique_lock<std::mutex> guard(m_Lock);
    for (;;) {
        m_Wake.wait(guard, [this] { return m_bStop || !m_Queue.empty(); });
        // An empty queue here means m_bStop is set; jobs still queued at a stop run first.
        if (m_Queue.empty())
            break;
        std::function<void()> job = std::move(m_Queue.front());
        m_Queue.pop_front();
        m_bBusy = true;
        // Released so that the job may call Post itself.
        guard.unlock();
        job();
        guard.lock();
        m_bBusy = false;
        if (m_Queue.empty())
            m_Idle.notify_all();
    }
    m_Idle.notify_all();
}
