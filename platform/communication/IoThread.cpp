/*
 * Runs tasks in order on a thread of its own that also has a Qt event loop, so sockets and other
 * objects can live there. Post appends to m_tasks under m_mutex and writes to an eventfd; a
 * notifier in the loop then calls Drain, which runs the tasks outside the lock. Call builds on
 * Post and waits, and Stop ends the loop through a last task.
 */
#include "platform/communication/IoThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>

#include <sys/eventfd.h>
#include <unistd.h>

namespace Relocor {
namespace IOChannel {

IoThread::IoThread(const QString& name) : m_name(name), m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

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
        if (m_thread.joinable())
            return;
        m_accepting = true;
    }
    m_thread = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waits until Run has set up the loop and its notifier, so m_loop is valid for later tasks.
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

bool IoThread::Call(Task task)
{
    if (IsCurrent()) {
        task();
        return true;
    }
    struct Outcome {
        std::mutex mutex;
        std::condition_variable cv;
        bool ran = false;
        bool settled = false;
    };
    // Settles the outcome when the posted task is gone: after it ran, or dropped by a thread that
    // stopped before it came to it.
    struct Settler {
        explicit Settler(std::shared_ptr<Outcome> o) : outcome(std::move(o)) {}
        ~Settler()
        {
            {
                std::lock_guard<std::mutex> lock(outcome->mutex);
                outcome->settled = true;
            }
            outcome->cv.notify_all();
        }
        std::shared_ptr<Outcome> outcome;
    };
    const auto outcome = std::make_shared<Outcome>();
    {
        // This scope drops the caller's share of the settler before the wait; otherwise it would
        // never be destroyed and the wait would not end.
        const auto settler = std::make_shared<Settler>(outcome);
        const bool posted = Post([settler, task] {
            task();
            std::lock_guard<std::mutex> lock(settler->outcome->mutex);
            settler->outcome->ran = true;
        });
        if (!posted)
            return false;
    }
    std::unique_lock<std::mutex> lock(outcome->mutex);
    outcome->cv.wait(lock, [&] { return outcome->settled; });
    return outcome->ran;
}

bool IoThread::IsCurrent() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void IoThread::Stop(Task last)
{
    // A second Stop, such as the destructor's after an explicit one, returns here without running
    // its task.
    if (!m_thread.joinable())
        return;
    // Posted while tasks are still accepted, as Post would refuse it afterwards. Quitting from a
    // task also ensures that exec is already running.
    Post([this, last] {
        if (last)
            last();
        m_loop->quit();
    });
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_accepting = false;
    }
    m_thread.join();
}

void IoThread::Run()
{
    QThread::currentThread()->setObjectName(m_name);
    {
        QEventLoop loop;
        m_loop = &loop;
        QSocketNotifier notifier(m_wakeFd, QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [this] { Drain(); });
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_running = true;
        }
        m_cv.notify_all();
        loop.exec();
        // Deferred deletions of objects that lived here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_loop = nullptr;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Destroying leftover tasks settles their outcomes, so callers waiting in Call wake and get
    // false.
    m_tasks.clear();
}

void IoThread::Drain()
{
    // One read resets the counter, however many posts raised it. It comes before the tasks are
    // taken, so a later post signals again and is not missed.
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
        // A batch is destroyed together after its last task, so a Call within it returns only
        // then.
        for (Task& task : tasks)
            task();
    }
}

} // namespace IOChannel
} // namespace Relocor
