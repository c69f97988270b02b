#pragma once
// The I/O thread of a server or client end: a thread running a Qt event loop that owns the sockets.
// Other threads hand it work through Post(), a task queue behind a std::mutex whose eventfd wakes the
// loop; no queued Qt signal crosses into it. It is a std::thread, joined at the end, so that the
// thread sanitizer sees its start and end too (Qt's own thread hand-over is invisible to it).

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class QEventLoop;

namespace Relocor {
namespace IOChannel {

class IoThread {
public:
    using Task = std::function<void()>;

    explicit IoThread(const QString& name);
    ~IoThread();
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

    // Starts the thread; returns once its loop takes tasks.
    void Start();
    // Runs `task` on the thread, in order of posting; false once the thread stops.
    bool Post(Task task);
    // Runs `task` on the thread and waits until it has run; on the thread itself it runs at once.
    // False once the thread stops.
    bool Call(Task task);
    bool IsCurrent() const;
    // Runs `last` on the thread, ends its loop and waits until the thread is done.
    void Stop(Task last = Task());

private:
    void Run();
    void Drain();

    const QString m_name;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Task> m_tasks;
    bool m_accepting = false;
    bool m_running = false;
    int m_wakeFd = -1;
    QEventLoop* m_loop = nullptr;   // used on the thread only
};

} // namespace IOChannel
} // namespace Relocor
