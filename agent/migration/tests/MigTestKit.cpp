/*
 * Runs a migration server inside a test: an image entry that writes a queue of volumes, a context
 * whose registry the test fills, and an owner that takes the context through its states. One step
 * at a time runs with m_migrationMutex released, so that a cancel or a disconnect can reach it;
 * they then wait on m_migrationDone until the step has recorded its result. Client connections
 * arrive on the server's thread and are queued for the thread that calls RunConnectionEvents.
 * Listen has to succeed before a client can connect, and Begin has to precede any step.
 */
#include "agent/migration/tests/MigTestKit.h"

#include <QDateTime>
#include <QHostInfo>

#include <chrono>

#include "common/Logger.h"

namespace MigTest {

namespace {
const char kLog[] = "AgentCore";
}   // namespace

VolumesEntry::VolumesEntry(CRsmMigServerCtx::MigrationRegistry* registry, const QUuid& image, uint64_t imageSectors)
    : IMigrationEntry(registry), m_image(image), m_imageSectors(imageSectors)
{
}

void VolumesEntry::AddVolume(const SmartPtr<VolSnapMig>& volume, uint64_t start, uint64_t size)
{
    m_queue.push_back(Item{volume, start, size});
}

AgentStatus VolumesEntry::Migrate()
{
    // Declared first and so destroyed last, the attempt spans the whole use of the image,
    // including its close.
    CRsmMigServerCtx::MigrateAttempt attempt(*this);
    log_release("", kLog, 0, "Migrate volumes, image uuid(%s)", qUtf8Printable(m_image.toString()));
    std::unique_ptr<Relocor::IOChannel::Rmdi::ReaderBuilder> rb;
    AgentStatus result = attempt.GetReaderBuilder(m_image, rb);
    if (result != Global::ErrorSuccess)
        return result;
    // Once a create has succeeded, later attempts open the same image, so a resumed entry goes on
    // with it instead of creating it anew.
    result = m_imageCreated ? rb->Open() : rb->Create(m_imageSectors);
    if (result != Global::ErrorSuccess) {
        log_release("", kLog, 0, "Error: Failed to %s disk image with error 0x%X", m_imageCreated ? "open" : "create",
                    toErrStatus(result));
        return result;
    }
    // Set only after success: when the create fails, the next attempt creates again.
    m_imageCreated = true;
    std::unique_ptr<Rmdi::ImageIo> io(rb->GetIo());
    result = toAgentStatus(MigrateToImage(*io));
    log_release("", kLog, 0, "Volumes migration result 0x%X", toErrStatus(result));
    // The I/O object comes from the builder, so it is let go before the builder closes the image.
    io.reset();
    const AgentStatus closed = rb->Close();
    // The migration's own error wins over that of the close. If only the close fails, the entry
    // fails too, and a retry finds no volumes left and merely opens and closes the image.
    return result == Global::ErrorSuccess ? closed : result;
}

// A failed volume stays in m_current, outside the queue. With two volumes of which the second
// fails, the next call starts directly with the second, and the first is not touched again.
err_status_t VolumesEntry::MigrateToImage(Rmdi::ImageIo& io)
{
    const SmartPtr<CRsmMigServerCtx::ProgressTracker>& tracker = registry->progress;
    while (m_current || !m_queue.empty()) {
        if (!m_current) {
            m_current.reset(new Item(m_queue.front()));
            m_queue.pop_front();
            // Reached only when a volume leaves the queue, so a resumed volume does not report its
            // start twice.
            tracker->ReportItemStart();
        }
        const AgentStatus result = m_current->volume->Migrate(io, m_current->start, m_current->size);
        if (result != Global::ErrorSuccess)
            return toErrStatus(result);
        m_current.reset();
        tracker->FinishItem();
    }
    return Global::ErrorSuccess;
}

AgentStatus TestMigServerCtx::InitRegistry()
{
    ++m_initRegistryCalls;
    std::unique_ptr<MigrationRegistry> registry(NewRegistry());
    const err_status_t result = m_build(*this, *registry);
    // Until the callback succeeds the registry belongs to the local pointer, so a failure destroys
    // it and the context gets none.
    if (result == Global::ErrorSuccess)
        SetRegistry(registry.release());
    return toAgentStatus(result);
}

ServerComputer::ServerComputer(const QHostAddress& address, quint16 port, _ZLV_SECURITY_LEVEL level)
    : m_services(new Relocor::IOChannel::Service::Manager), m_server(address, port, level)
{
    m_services->RegService(SmartPtr<Relocor::IOChannel::Service::Base>(new Relocor::IOChannel::Rmdi::Service));
    using Relocor::IOChannel::Server;
    QObject::connect(&m_server, &Server::sStarted, [this](IOChannel::Mode, err_status_t status) {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        m_started = true;
        m_startStatus = status;
        m_eventCv.notify_all();
    });
    // The services follow the client on the server's thread; the rest waits for the owner's thread.
    QObject::connect(&m_server, &Server::sClientConnected, [this](IOChannel::Mode) {
        // The channel is set before the event is posted, so whoever WaitForClients wakes finds the
        // services already connected.
        m_services->SetChannel(&m_server);
        Post(ConnectionEvent::Connected);
    });
    QObject::connect(&m_server, &Server::sClientDisconnected, [this](IOChannel::Mode) {
        m_services->ResetChannel();
        Post(ConnectionEvent::Disconnected);
    });
}

ServerComputer::~ServerComputer()
{
    // The context goes first, while the server and the services it was built on still exist.
    cancelMigration();
    m_server.StopListen();
    m_services->ResetChannel();
}

err_status_t ServerComputer::Listen()
{
    if (!m_server.StartListen())
        return Global::ErrorFailed;
    // A true result from StartListen is not the final word; the status comes with the sStarted
    // signal, and 30 seconds without it count as failure.
    std::unique_lock<std::mutex> lock(m_eventMutex);
    if (!m_eventCv.wait_for(lock, std::chrono::seconds(30), [this] { return m_started; }))
        return Global::ErrorFailed;
    return m_startStatus;
}

void ServerComputer::Post(ConnectionEvent event)
{
    std::lock_guard<std::mutex> lock(m_eventMutex);
    m_events.push_back(event);
    // Waiters for the start, for events and for the client count share this condition variable, so
    // all of them must be woken to check their own condition.
    m_eventCv.notify_all();
}

// The wait ends at least every 50 ms so that done() is asked again even when no event comes.
// Events still queued when it turns true stay unhandled.
void ServerComputer::RunConnectionEvents(const std::function<bool()>& done)
{
    while (!done()) {
        std::unique_lock<std::mutex> lock(m_eventMutex);
        if (!m_eventCv.wait_for(lock, std::chrono::milliseconds(50), [this] { return !m_events.empty(); }))
            continue;
        const ConnectionEvent event = m_events.front();
        m_events.pop_front();
        if (event == ConnectionEvent::Connected) {
            // Counts connections made, not clients present: a disconnect does not lower it.
            ++m_clients;
            m_eventCv.notify_all();
            continue;
        }
        // The interrupt may wait for a running step, and meanwhile the server's thread must still
        // be able to post events.
        lock.unlock();
        interruptMigration(Global::ErrMigrationDisconnected);
    }
}

bool ServerComputer::WaitForClients(int count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_eventMutex);
    return m_eventCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_clients >= count; });
}

void ServerComputer::rsmMigProgress(quint32 done, quint32 total)
{
    log_release("", kLog, 0, "RsmMigration progress (server-side) : done %u, total %u", done, total);
    {
        std::lock_guard<std::mutex> lock(m_progressMutex);
        m_progress.push_back(done);
    }
    // Called after the lock is released, so the observer may itself ask for ProgressReports.
    if (m_progressObserver)
        m_progressObserver(done);
    CNetComputer::rsmMigProgress(done, total);
}

std::vector<quint32> ServerComputer::ProgressReports() const
{
    std::lock_guard<std::mutex> lock(m_progressMutex);
    return m_progress;
}

int ServerComputer::State() const
{
    std::lock_guard<std::mutex> lock(m_migrationMutex);
    return m_pContext ? m_pContext->migrationInfo().getState() : 0;
}

void ServerComputer::SetState(int state)
{
    m_pContext->migrationInfo().setState(state);
}

// The caller must hold m_migrationMutex, otherwise the context could be deleted between the two
// checks.
err_status_t ServerComputer::Precondition(int state) const
{
    if (!m_pContext)
        return Global::ErrNoMigrationContext;
    return m_pContext->migrationInfo().getState() == state ? err_status_t(Global::ErrorSuccess)
                                                           : err_status_t(Global::ErrMigrationContextState);
}

// The wait releases the caller's lock, which MigrateNext needs to record its result. The pointers
// are compared first, so a context that has been deleted is not dereferenced.
void ServerComputer::WaitForStep(std::unique_lock<std::mutex>& lock, CRsmMigServerCtx* ctx)
{
    // Another waiter may have cancelled the context meanwhile: it is gone then.
    m_migrationDone.wait(lock, [&] { return m_pContext != ctx || ctx->migrationInfo().getState() != StateMigrating; });
}

void ServerComputer::DeleteContext()
{
    delete m_pContext;
    m_pContext = nullptr;
}

err_status_t ServerComputer::Begin(const ContextFactory& make)
{
    std::lock_guard<std::mutex> lock(m_migrationMutex);
    if (m_pContext)
        return Global::ErrMigrationContextExists;
    std::unique_ptr<CRsmMigServerCtx> ctx(make(this));
    CRsmMigrationInfo& info = ctx->migrationInfo();
    info.setSessionId(QUuid::createUuid());
    info.setStartTime(QDateTime::currentDateTime());
    info.setHostName(QHostInfo::localHostName());
    info.setPort(diskClonePort());
    const err_status_t result = toErrStatus(ctx->Init());
    if (result != Global::ErrorSuccess)
        return result;
    // The context is published only after Init succeeded; on failure it is destroyed here and
    // another Begin remains possible.
    m_pContext = ctx.release();
    SetState(StateReady);
    return Global::ErrorSuccess;
}

err_status_t ServerComputer::MigrateNext()
{
    std::unique_lock<std::mutex> lock(m_migrationMutex);
    const err_status_t allowed = Precondition(StateReady);
    if (allowed != Global::ErrorSuccess)
        return allowed;
    SetState(StateMigrating);
    CRsmMigServerCtx* const ctx = m_pContext;
    // StateMigrating now keeps out a second step, Resume and Finish, while State, Cancel and a
    // disconnect can take the mutex during the step.
    lock.unlock();
    const err_status_t result = toErrStatus(ctx->MigrateNextItem());
    lock.lock();
    // Every result but success interrupts the context, even ErrNothingToMigrate, after which
    // Finish is refused until Resume succeeds.
    if (m_pContext == ctx)
        SetState(result == Global::ErrorSuccess ? StateReady : StateInterrupted);
    m_migrationDone.notify_all();
    return result;
}

err_status_t ServerComputer::Resume()
{
    std::lock_guard<std::mutex> lock(m_migrationMutex);
    const err_status_t allowed = Precondition(StateInterrupted);
    if (allowed != Global::ErrorSuccess)
        return allowed;
    // A failed Reinit leaves the state interrupted, so Resume can be tried again.
    const err_status_t result = toErrStatus(m_pContext->Reinit());
    if (result == Global::ErrorSuccess)
        SetState(StateReady);
    return result;
}

err_status_t ServerComputer::Finish()
{
    std::lock_guard<std::mutex> lock(m_migrationMutex);
    const err_status_t allowed = Precondition(StateReady);
    if (allowed != Global::ErrorSuccess)
        return allowed;
    SetState(StateFinishing);
    m_pContext->Deinit();
    DeleteContext();
    return Global::ErrorSuccess;
}

err_status_t ServerComputer::Cancel()
{
    std::unique_lock<std::mutex> lock(m_migrationMutex);
    if (!m_pContext)
        return Global::ErrNoMigrationContext;
    const int state = m_pContext->migrationInfo().getState();
    // The range check relies on the numeric order of the states, from StateReady to
    // StateInterrupted.
    if (state < StateReady || state > StateInterrupted)
        return Global::ErrMigrationContextState;
    CancelLocked(lock, state != StateInterrupted);
    return Global::ErrorSuccess;
}

void ServerComputer::CancelLocked(std::unique_lock<std::mutex>& lock, bool interruptFirst)
{
    CRsmMigServerCtx* const ctx = m_pContext;
    if (interruptFirst) {
        // Interrupt returns once the running item has returned, but MigrateNext still needs the
        // mutex to leave StateMigrating, hence the wait that follows. With no step running that
        // wait ends at once.
        ctx->Interrupt(agentStatus(Global::ErrCancelled));
        WaitForStep(lock, ctx);
        if (m_pContext != ctx)
            return;   // another waiter cancelled it meanwhile
    }
    SetState(StateInterrupted);
    SetState(StateCancelling);
    m_pContext->Cancel();
    DeleteContext();
}

void ServerComputer::interruptMigration(err_status_t code)
{
    std::unique_lock<std::mutex> lock(m_migrationMutex);
    if (!m_pContext)
        return;
    CRsmMigServerCtx* const ctx = m_pContext;
    const int state = ctx->migrationInfo().getState();
    if (state != StateReady && state != StateMigrating)
        return;
    ctx->Interrupt(toAgentStatus(code));
    if (state == StateMigrating) {
        WaitForStep(lock, ctx);
        if (m_pContext != ctx)
            return;
    }
    // This also overrides the StateReady of a step that succeeded despite the interrupt, so Resume
    // must call Reinit before the next step.
    SetState(StateInterrupted);
}

// Unlike Cancel, this accepts a context in whatever state and does nothing without one, and it
// interrupts only a running step.
void ServerComputer::cancelMigration()
{
    std::unique_lock<std::mutex> lock(m_migrationMutex);
    if (m_pContext)
        CancelLocked(lock, m_pContext->migrationInfo().getState() == StateMigrating);
}

}   // namespace MigTest
