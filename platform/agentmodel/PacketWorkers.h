#pragma once
// The threads that run the requests of the XML command channel: kWorkers of them, started with
// the first request, so that a request that waits for another (a cancel for a running step) finds
// a thread. A job may also be due later (an answer that must wait): it takes no thread until
// then. Each connection may keep kMaxWaiting jobs waiting, due or not; the next one is refused.
// Plain std threads, mutexes and condition variables: the thread sanitizer sees every hand-over.

#include "platform/communication/Link.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

class PacketWorkers {
public:
    static constexpr int kWorkers = 8;
    static constexpr int kMaxWaiting = 64;
    static constexpr const char* kThreadName = "packet worker";

    struct Job {
        Relocor::IOChannel::LinkRef origin;
        PACKET_TYPE type = 0;
        quint32 number = 0;
        std::function<void()> run;
    };
    enum class Submit { Queued, ConnectionFull, Stopping };
    using Clock = std::chrono::steady_clock;

    PacketWorkers() = default;
    ~PacketWorkers();
    PacketWorkers(const PacketWorkers&) = delete;
    PacketWorkers& operator=(const PacketWorkers&) = delete;

    // ConnectionFull: the job's connection has kMaxWaiting jobs waiting already; they are
    // dropped then. Stopping: a stop is under way.
    Submit submit(Job job);
    // As submit, for a job that runs no earlier than `due`.
    Submit submitAt(Clock::time_point due, Job job);
    // Drops the waiting jobs, waits for the running ones (after `whileRunning` when some run, to
    // ask them to end) and joins the threads. The next submit starts them again. Not to be
    // called on one of the workers.
    void stop(const std::function<void()>& whileRunning = {});

    bool isWorkerThread() const;
    // The types of the running jobs, leaving out the job numbered `except` (0: none).
    std::vector<PACKET_TYPE> runningTypes(quint32 except = 0) const;
    int threadCount() const;

private:
    struct Running {
        PACKET_TYPE type;
        quint32 number;
    };

    void work();
    void dropWaiting(quint64 serial);
    // Under the mutex: moves the jobs that are due to the waiting ones; the next due time, or the
    // clock's largest value when none is left.
    Clock::time_point takeDue();

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Job> m_waiting;
    std::multimap<Clock::time_point, Job> m_later;
    std::map<quint64, int> m_waitingPerConnection;
    std::map<std::thread::id, Running> m_running;
    std::vector<std::thread> m_threads;
    bool m_stopping = false;
};
