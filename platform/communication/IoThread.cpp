#include "platform/communication/IoThread.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

namespace Relocor {
namespace IOChannel {

IoThread::IoThread(const QString& name) : m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    setObjectName(name);
}

IoThread::~IoThread()
{
    Stop();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void IoThread::Start()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_accepting || m_finished)
            return;
        m_accepting = true;
    }
    start();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_running; });
}

bool IoThread::Post(Task task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_accepting)
            return false;
        m_tasks.push_back(std::move(task));
    }
    const quint64 one = 1;
    (void)!::write(m_wakeFd, &one, sizeof(one));
    return true;
}

void IoThread::Stop(Task last)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running || !m_accepting) {
            m_accepting = false;
            return;
        }
    }
    Post([this, last] {
        if (last)
            last();
        exit(0);
    });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_accepting = false;
    m_cv.wait(lock, [this] { return m_finished; });
    lock.unlock();
    wait();
}

void IoThread::run()
{
    m_threadId = std::this_thread::get_id();
    QSocketNotifier notifier(m_wakeFd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [this] { Drain(); });
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = true;
    }
    m_cv.notify_all();
    exec();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.clear();
    m_finished = true;
    m_cv.notify_all();
}

void IoThread::Drain()
{
    quint64 count = 0;
    (void)!::read(m_wakeFd, &count, sizeof(count));
    for (;;) {
        std::vector<Task> tasks;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            tasks.swap(m_tasks);
        }
        if (tasks.empty())
            return;
        for (Task& task : tasks)
            task();
    }
}

} // namespace IOChannel
} // namespace Relocor
