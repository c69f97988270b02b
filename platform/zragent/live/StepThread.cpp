/*
 * Posted steps wait in a queue guarded by one mutex; the worker sleeps until one arrives or stop
 * is set, and runs it outside the lock.
 */
#include "platform/zragent/live/StepThread.h"

namespace zrv {

StepThread::StepThread() : m_thread([this] { run(); }) {}

void StepThread::post(std::function<void()> step)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            return;
        m_steps.push_back(std::move(step));
    }
    m_cv.notify_all();
}

void StepThread::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_steps.clear();
    }
    m_cv.notify_all();
    // A step may itself call stop; a thread cannot join itself, so the join is then skipped.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void StepThread::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [this] { return m_stop || !m_steps.empty(); });
        if (m_stop)
            return;
        std::function<void()> step = std::move(m_steps.front());
        m_steps.pop_front();
        // Released so that a step can post or stop without deadlock.
        lock.unlock();
        step();
        lock.lock();
    }
}

} // namespace zrv
