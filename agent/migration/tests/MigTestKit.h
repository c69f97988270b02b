#pragma once
// What the migration context needs around it in the tool and the tests: an item that writes its
// volumes at their own places into one image, a context whose registry a test builds, and a
// server computer that owns a context and drives it as the agent's packet handlers do, with a
// listen server whose client keeps the images.

#include <QHostAddress>
#include <QUuid>

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/migration/RsmMigServerCtx.h"
#include "agent/migration/VolSnapMig.h"
#include "platform/agentmodel/CNetComputer.h"
#include "platform/communication/IOChannelServer.h"

namespace MigTest {

// The migration item of the tool: volumes at their places in one image of a given size, without
// partition tables. A failed attempt resumes with the volume it stopped at.
class VolumesEntry : public CRsmMigServerCtx::IMigrationEntry {
public:
    VolumesEntry(CRsmMigServerCtx::MigrationRegistry* registry, const QUuid& image, uint64_t imageSectors);

    void AddVolume(const SmartPtr<VolSnapMig>& volume, uint64_t start, uint64_t size);
    AgentStatus Migrate() override;

private:
    struct Item {
        SmartPtr<VolSnapMig> volume;
        uint64_t start;
        uint64_t size;
    };
    err_status_t MigrateToImage(Rmdi::ImageIo& io);

    const QUuid m_image;
    const uint64_t m_imageSectors;
    bool m_imageCreated = false;
    std::list<Item> m_queue;
    std::unique_ptr<Item> m_current;
};

// A context whose registry `build` fills in; nothing is kept when it fails.
class TestMigServerCtx : public CRsmMigServerCtx {
public:
    typedef std::function<err_status_t(TestMigServerCtx& ctx, MigrationRegistry& registry)> Builder;

    TestMigServerCtx(CNetComputer* computer, Builder build) : CRsmMigServerCtx(computer), m_build(std::move(build)) {}

    AgentStatus InitRegistry() override;
    int InitRegistryCalls() const { return m_initRegistryCalls; }

private:
    Builder m_build;
    int m_initRegistryCalls = 0;
};

// The session states that the owner writes into the context's migration information.
enum SessionState { StateReady = 2, StateMigrating = 3, StateInterrupted = 4, StateFinishing = 5, StateCancelling = 6 };

// The owner of a migration context with the members and requests of the agent's server computer:
// the migration mutex, its wait condition (waiters loop on the state; the step wakes them all), the
// service manager with the remote disk image service, and a listen server for the client.
class ServerComputer : public CNetComputer {
public:
    typedef std::function<CRsmMigServerCtx*(CNetComputer* owner)> ContextFactory;

    ServerComputer(const QHostAddress& address, quint16 port, _ZLV_SECURITY_LEVEL level);
    ~ServerComputer() override;

    // Starts listening and waits for the outcome.
    err_status_t Listen();
    quint16 ListenPort() const { return m_server.GetListenPort(); }

    SmartPtr<Relocor::IOChannel::Service::Manager> getServiceManager() const override { return m_services; }
    // Logs the progress line and keeps the reports.
    void rsmMigProgress(quint32 done, quint32 total) override;
    std::vector<quint32> ProgressReports() const;
    // Called with each report's done value, on the migrating thread.
    void SetProgressObserver(std::function<void(quint32)> observer) { m_progressObserver = std::move(observer); }

    // The migration requests.
    err_status_t Begin(const ContextFactory& make);
    err_status_t MigrateNext();
    err_status_t Resume();
    err_status_t Finish();
    err_status_t Cancel();
    // The owner's own interrupt and cancel (a client that disconnects, a listener that stops).
    void interruptMigration(err_status_t code);
    void cancelMigration();
    // The session state; 0 without a context.
    int State() const;

    // Handles the listen server's connection events on the calling thread until `done` answers
    // true: the services follow the client, and a disconnect interrupts the session with
    // 0x8B15001, as the agent's main thread does.
    void RunConnectionEvents(const std::function<bool()>& done);
    // Waits until `count` clients have connected and their connection was handled.
    bool WaitForClients(int count, int timeoutMs);

private:
    enum class ConnectionEvent { Connected, Disconnected };

    void SetState(int state);
    // A request that needs a context in `state`: ErrorSuccess, or the refusal's code.
    err_status_t Precondition(int state) const;
    // Waits on the migration condition while the context `ctx` is in state 3.
    void WaitForStep(std::unique_lock<std::mutex>& lock, CRsmMigServerCtx* ctx);
    void DeleteContext();
    // Cancels and deletes the context; with `interruptFirst` it stops a running step and waits for
    // it first.
    void CancelLocked(std::unique_lock<std::mutex>& lock, bool interruptFirst);
    void Post(ConnectionEvent event);

    SmartPtr<Relocor::IOChannel::Service::Manager> m_services;
    std::function<void(quint32)> m_progressObserver;
    mutable std::mutex m_progressMutex;
    std::vector<quint32> m_progress;

    mutable std::mutex m_migrationMutex;
    std::condition_variable m_migrationDone;
    CRsmMigServerCtx* m_pContext = nullptr;

    std::mutex m_eventMutex;
    std::condition_variable m_eventCv;
    std::deque<ConnectionEvent> m_events;
    int m_clients = 0;
    bool m_started = false;
    err_status_t m_startStatus = Global::ErrorSuccess;

    Relocor::IOChannel::Server m_server;   // last: it goes first, before what its signals reach
};

}   // namespace MigTest
