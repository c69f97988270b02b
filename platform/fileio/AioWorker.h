#pragma once
// One thread with a queue: asynchronous file requests run there, and so do their completions.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class AioWorker {
public:
    AioWorker();
    // Runs what is still queued, then stops the thread.
    ~AioWorker();
    AioWorker(const AioWorker&) = delete;
    AioWorker& operator=(const AioWorker&) = delete;

    void Post(std::function<void()> job);
    // Blocks until every job posted before the call has run. Must not be called from the worker.
    void Drain();
    bool IsWorkerThread() const;

private:
    void Run();

    std::mutex m_Lock;
    std::condition_variable m_Wake;
    std::condition_variable m_Idle;
    std::deque<std::function<void()>> m_Queue;
    bool m_bBusy = false;
    bool m_bStop = false;
    std::thread m_Thread;
};
