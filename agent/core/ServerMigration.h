#pragma once
// The resumable migration of the agent's server computer: the one migration context a begin
// request makes and its state, moved on by the migration requests (begin, resume, finish, next
// item, query, cancel) and ended by an interrupt or a cancel from other threads.
//
// Safe from any thread. Lock order: its mutex, then the computer's own (leaves). A step runs
// without the mutex; whoever must end the context waits for the step (notify_all: a cancel and an
// interrupt may wait for one step together). Nothing here sends a packet or raises a notification.

#include "common/AgentStatus.h"
#include "platform/agentmodel/PacketRoad.h"

#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>

class CNetComputer;
class CRsmMigServerCtx;
class CRsmMigrationInfo;

class ServerMigration {
public:
    // The context's state (MigNone without a context).
    enum State : quint32 {
        MigNone = 0,
        MigReady = 2,
        MigStepRunning = 3,
        MigInterrupted = 4,
        MigFinishing = 5,
        MigCancelling = 6,
    };
    // Makes the context of a begin: block devices of a Xen virtual machine (102) or the
    // computer's own volumes (75).
    using ContextFactory = std::function<CRsmMigServerCtx*(bool blockDevices)>;

    ServerMigration(CNetComputer& computer, ContextFactory newContext);
    ~ServerMigration();
    ServerMigration(const ServerMigration&) = delete;
    ServerMigration& operator=(const ServerMigration&) = delete;

    // The migration's requests, one each, and their replies: the status, the session for a begin
    // and a resume, and a refused begin's reason as the text.
    P2V::Reply beginVolumes(const P2V::Incoming& request) { return begin(request, false); }
    P2V::Reply beginBlockDevices(const P2V::Incoming& request) { return begin(request, true); }
    P2V::Reply resume(const P2V::Incoming& request);
    P2V::Reply finish(const P2V::Incoming& request);
    P2V::Reply nextItem(const P2V::Incoming& request);
    P2V::Reply query(const P2V::Incoming& request);
    P2V::Reply cancelRequest(const P2V::Incoming& request);
    // Interrupts the context: a ready one at once, a running step after it has ended; both are
    // left interrupted. True when a ready one was interrupted (notification 31 is due).
    bool interrupt(AgentStatus status);
    // Cancels and deletes the context, after its running step.
    void cancel();
    quint32 state() const;

private:
    P2V::Reply begin(const P2V::Incoming& request, bool blockDevices);
    // Called under the mutex: the request names the context's session, and the context is in one
    // of `states`.
    AgentStatus checkRequest(const P2V::Incoming& request, std::initializer_list<State> states);
    AgentStatus checkRequest(const CRsmMigrationInfo& asked, std::initializer_list<State> states);
    // Waits while a step runs, releasing the mutex meanwhile.
    void waitForStep(std::unique_lock<std::mutex>& lock);
    void deleteContext();

    CNetComputer& m_computer;
    const ContextFactory m_newContext;
    mutable std::mutex m_mutex;
    std::condition_variable m_stepEnded;
    CRsmMigServerCtx* m_pCtx = nullptr;
    quint32 m_nState = MigNone;
};
