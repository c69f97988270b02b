#pragma once
// The disk capture of the agent's server computer: its clone thread (the disk-clone acceptor and
// the clones it runs), what the thread reports and whom it admits (the address of the computer's
// admitted client), and whether the capture's abort was reported. A capture's cancel is its
// thread's own and ends with it. The mutex is held only to take, set or cancel the thread, never
// while the thread starts serving or is waited for: its last clients report back on the
// computer's thread.

#include "agent/migration/CloneDiskThread.h"
#include "common/AgentStatus.h"
#include "platform/agentmodel/PacketRoad.h"

#include <atomic>
#include <mutex>

class CNetServerComputer;

class ServerClone : private ICloneHost {
public:
    explicit ServerClone(CNetServerComputer& computer) : m_computer(computer) {}
    ServerClone(const ServerClone&) = delete;
    ServerClone& operator=(const ServerClone&) = delete;

    // Starts the clone thread unless it serves, for the disks and volumes of the capture request
    // (which become its connection's capture selection). `disks`: how many the running capture
    // clones. An error when the computer has no disk-API computer or the acceptor does not listen
    // (nothing is kept then, and the next start tries again). A thread that ended (a failed or
    // cancelled clone ends it) is replaced: its port is not named again while nobody listens on it.
    AgentStatus start(const P2V::Incoming& request, qint32* disks);
    // An abort: the running capture's clone is cancelled, which ends its thread. True the first
    // time for the capture (notification 24 is due).
    bool cancel();
    // Stops the clone thread and waits for it; the computer stops it before it goes.
    void stop();

    // True the first time after a start that the capture's abort is noted (notification 24 due).
    bool noteAbort() { return !m_bAbortNoted.exchange(true); }
    // A gone client's capture is not reported as aborted.
    void setAbortNoted() { m_bAbortNoted = true; }

private:
    // The clone thread's host.
    QHostAddress cloneClientAddress() const override;
    void notifyDiskCloned(const QUuid& disk) override;
    void notifyCloneFailed(AgentStatus status, const QString& reason) override;

    // Takes the thread out when it no longer serves, and stops and deletes it without the lock.
    void retireEnded();

    CNetServerComputer& m_computer;
    std::mutex m_mutex;
    CCloneDiskThread* m_pThread = nullptr;
    qint32 m_disks = 0;   // of the thread's capture
    std::atomic<bool> m_bAbortNoted{false};
};
