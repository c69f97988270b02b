#pragma once
// The network half of the hardware monitor: a thread that watches the kernel's routing messages for
// link and IPv4 address changes and emits changed() once a burst of them has settled (100 ms
// quiet), after ten bursts in quick succession, or when polling fails.

#include "common/Logger.h"

#include <QThread>

#include <pthread.h>

#include <atomic>

class CNetHwMonitorHandler : public QThread {
    Q_OBJECT
public:
    explicit CNetHwMonitorHandler(QObject* parent = nullptr);
    ~CNetHwMonitorHandler() override;

    // Start and Stop are called on the owner's thread. Stop returns once the thread has ended.
    void Start();
    void Stop();

signals:
    // Emitted on the handler's own thread.
    void changed();

protected:
    void run() override;

private:
    int openNetlinkSocket();
    // Reads every queued message; closes the socket when it failed, for the next pass to reopen.
    void drainSocket(int& socket, int& pending);
    // Sleeps the back-off unless Stop comes first.
    void backOff();

    std::atomic<bool> m_running{false};
    std::atomic<pthread_t> m_threadId{0};
    // Written by Stop to end a poll at once; -1 when it could not be made (the loop then sees
    // the cleared flag at the end of its poll).
    int m_wake[2] = {-1, -1};
    // Each socket error is logged at most once an hour; touched only by the thread.
    LogRateRecord m_rcvbufRate{3600, 0xFFFFFFFFu};
    LogRateRecord m_bindRate{3600, 0xFFFFFFFFu};
};
