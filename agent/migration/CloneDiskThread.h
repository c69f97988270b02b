#pragma once
// The disk clone thread of a disk capture: a remote-disk-image acceptor on the computer's listen
// address and disk-clone port, in an event loop of its own, that admits only the client whose
// login the computer accepted. A builder client names a disk to clone into its image; the clone
// itself comes with the migration engine, so for now every builder's clone fails (reported to the
// computer, which tells the client) and ends the thread. Reader clients are dropped.
//
// The object belongs to the thread that made it (the computer's): Start and Stop are called
// there, and the acceptor's clients arrive there, queued.

#include "agent/migration/RmdiAcceptor.h"
#include "common/ErrStatus.h"

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

class CBaseComputer;

namespace CloneStatus {
enum : err_status_t {
    ErrNotRunning = 0x8B17044,       // Stop: the thread does not run
    ErrAlreadyRunning = 0x8B17045,   // Start: the thread runs already
    ErrListenFailed = 0x8B17046,     // the acceptor could not listen
};
} // namespace CloneStatus

class CCloneDiskThread : public QThread {
    Q_OBJECT
public:
    explicit CCloneDiskThread(CBaseComputer* computer);
    // The owner calls Stop first.
    ~CCloneDiskThread() override;

    // Starts the thread and returns once its acceptor listens (0x8000000), or once it failed to
    // listen and the thread has ended.
    err_status_t Start();
    // Ends the event loop and waits for the thread.
    err_status_t Stop();

public slots:
    // Any call ends the event loop; the flag asks a running clone to stop.
    void setCancel(bool state);
    void OnClientConnected(SmartPtr<Rmdi::Client::DiReader> client);
    void OnClientConnected(SmartPtr<Rmdi::Client::DiBuilder> client);
    void OnClientDisconnected(SmartPtr<Rmdi::Client::DiReader> client);
    void OnClientDisconnected(SmartPtr<Rmdi::Client::DiBuilder> client);

protected:
    void run() override;

private:
    void publishStart(err_status_t result);

    CBaseComputer* const m_pComputer;
    std::mutex m_mutex;              // serialises Start and Stop
    std::mutex m_startMutex;
    std::condition_variable m_started;
    bool m_bStartPublished = false;
    err_status_t m_startResult = Global::ErrorSuccess;
    std::atomic<bool> m_bCancel{false};
    std::mutex m_acceptorMutex;
    Rmdi::Acceptor* m_pAcceptor = nullptr;
};
