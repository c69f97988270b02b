#pragma once
// The network half of the hardware monitor: a thread that watches the kernel's routing messages for
// link and IPv4 address changes and emits changed() once a burst of them has settled (100 ms
// quiet), after ten bursts in quick succession, or when polling fails. The thread is a
// std::thread, joined by Stop, and hands its reports over through a pipe that the owner's event
// loop reads: the thread sanitizer sees both (Qt's own thread and event hand-over are invisible
// to it).

#include "common/Logger.h"

#include <QObject>
#include <QSocketNotifier>

#include <pthread.h>

#include <atomic>
#include <memory>
#include <thread>

class CNetHwMonitorHandler : public QObject {
    Q_OBJECT
public:
    explicit CNetHwMonitorHandler(QObject* parent = nullptr);
    ~CNetHwMonitorHandler() override;

    // Start, Stop and isRunning are called on the owner's thread. Start fails only when the
    // thread or its pipes cannot be made; Stop returns once the thread has ended.
    bool Start();
    void Stop();
    bool isRunning() const { return m_thread.joinable(); }

signals:
    // Emitted on the owner's thread, once for each report of the thread.
    void changed();

private:
    void run();
    int openNetlinkSocket();
    // Reads every queued message; closes the socket when it failed, for the next pass to reopen.
    void drainSocket(int& socket, int& pending);
    // Sleeps the back-off unless Stop comes first.
    void backOff();
    void report(int& pending);
    void onReported();

    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<pthread_t> m_threadId{0};
    // Written by Stop to end a poll at once.
    int m_wake[2] = {-1, -1};
    // One byte per report, read on the owner's thread.
    int m_reports[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_reportNotifier;
    // Each socket error is logged at most once an hour; touched only by the thread.
    LogRateRecord m_rcvbufRate{3600, 0xFFFFFFFFu};
    LogRateRecord m_bindRate{3600, 0xFFFFFFFFu};
};
