#pragma once
// The I/O thread of a server or client end: a Qt event loop that owns the sockets. Other threads
// hand it work through Post(), a task queue behind a std::mutex whose eventfd wakes the loop; no
// queued Qt signal crosses into it.

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Relocor {
namespace IOChannel {

class IoThread : public QThread {
public:
    using Task = std::function<void()>;

    explicit IoThread(const QString& name);
    ~IoThread() override;

    // Starts the thread; returns once its loop takes tasks.
    void Start();
    // Runs `task` on the thread, in order of posting; false once the thread stops.
    bool Post(Task task);
    // Runs `last` on the thread, ends its loop and waits until the thread is done.
    void Stop(Task last = Task());
    bool IsCurrent() const { return std::this_thread::get_id() == m_threadId; }

protected:
    void run() override;

private:
    void Drain();

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Task> m_tasks;
    bool m_accepting = false;
    bool m_running = false;
    bool m_finished = false;
    int m_wakeFd = -1;
    std::atomic<std::thread::id> m_threadId{};
};

} // namespace IOChannel
} // namespace Relocor
