/*
 * Runs one migration session: Init takes the remote disk image service and has the subclass build
 * the registry, and each MigrateNextItem call runs one entry of its queue. The status, the service
 * and the current entry change under m_statusMutex, through which an interrupt reaches the
 * migrating thread. Interrupt lets go of the service, so Reinit must take it again before another
 * item can run. Progress goes from acknowledged sectors through the tracker's weights to the
 * computer as a percentage.
 */
#include "agent/migration/RsmMigServerCtx.h"

#include <numeric>

#include "common/Logger.h"
#include "platform/agentmodel/CNetComputer.h"

namespace {

const char kLog[] = "AgentCore";
constexpr quint16 kRmdiServiceId = Relocor::IOChannel::Rmdi::Service::kId;

}   // namespace

CRsmMigServerCtx::CRsmMigServerCtx(CNetComputer* computer) : m_pComputer(computer) {}

CRsmMigServerCtx::~CRsmMigServerCtx()
{
    delete m_pRegistry;
}

AgentStatus CRsmMigServerCtx::GetStatus() const
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return m_status;
}

void CRsmMigServerCtx::SetStatus(AgentStatus status)
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_status = status;
}

SmartPtr<CRsmMigServerCtx::IMigrationEntry> CRsmMigServerCtx::CurrentEntry() const
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return m_pRegistry ? m_pRegistry->current : SmartPtr<IMigrationEntry>();
}

void CRsmMigServerCtx::SetCurrentEntry(const SmartPtr<IMigrationEntry>& entry)
{
    SmartPtr<IMigrationEntry> previous;   // let go of outside the lock
    std::lock_guard<std::mutex> lock(m_statusMutex);
    previous = m_pRegistry->current;
    m_pRegistry->current = entry;
}

AgentStatus CRsmMigServerCtx::TakeRmdiService()
{
    SmartPtr<Relocor::IOChannel::Service::Base> service;
    const SmartPtr<Relocor::IOChannel::Service::Manager> manager = m_pComputer->getServiceManager();
    if (manager)
        service = manager->GetService(kRmdiServiceId);
    // GetReaderBuilder casts this service statically, so its type is proven here; a service of
    // another type counts as missing.
    const bool found = service && dynamic_cast<Relocor::IOChannel::Rmdi::Service*>(service.get());
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        std::swap(m_rmdiService, service);
        if (!found)
            m_rmdiService.reset();
        m_releasedBy = agentStatus(MigrationStatus::ErrRmdiServiceMissing);
    }
    if (!found) {
        log_release("", kLog, 0, "Error : Migration server-side context initialization, failed to get Rmdi service");
        return agentStatus(MigrationStatus::ErrRmdiServiceMissing);
    }
    return AgentStatus::Success;
}

void CRsmMigServerCtx::ReleaseRmdiService(AgentStatus code, bool resetStatus)
{
    // Declared before the lock and so destroyed after it: if this is the last reference, the
    // service ends with the mutex free.
    SmartPtr<Relocor::IOChannel::Service::Base> released;
    std::lock_guard<std::mutex> lock(m_statusMutex);
    if (resetStatus)
        m_status = AgentStatus::Success;
    std::swap(released, m_rmdiService);
    m_releasedBy = code;
}

AgentStatus CRsmMigServerCtx::ServiceForItem(SmartPtr<Relocor::IOChannel::Service::Base>& service) const
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    // The status comes first: during an interrupt the service may still be held, yet a starting
    // item must end with the interrupt's code.
    if (m_status != Global::ErrorSuccess)
        return m_status;
    if (!m_rmdiService)
        return m_releasedBy;
    service = m_rmdiService;
    return AgentStatus::Success;
}

AgentStatus CRsmMigServerCtx::Init()
{
    log_release("", kLog, 0, "Migration server-side context initialization ...");
    m_initFailureText.clear();
    const AgentStatus service = TakeRmdiService();
    if (service != Global::ErrorSuccess)
        return service;
    const AgentStatus result = InitRegistry();
    if (result == Global::ErrorSuccess)
        log_release("", kLog, 0, "Migration server-side context initialization - succeeded");
    else
        log_release("", kLog, 0, "Error : Migration server-side context initialization failed with error 0x%X", toErrStatus(result));
    return result;
}

AgentStatus CRsmMigServerCtx::MigrateNextItem()
{
    log_release("", kLog, 0, "Next item migration requested ...");
    m_itemFailureText.clear();
    SmartPtr<IMigrationEntry> entry = CurrentEntry();
    if (!entry) {
        if (!m_pRegistry || m_pRegistry->queue.empty()) {
            log_release("", kLog, 0,
                        "Error : Migration registry is empty and now current migration item, nothing to migrate.");
            return agentStatus(MigrationStatus::ErrNothingToMigrate);
        }
        entry = m_pRegistry->queue.front();
        m_pRegistry->queue.pop_front();
        // Made current before it runs, so that Interrupt can find it and a failure leaves it for
        // the next call. An interrupt that completed before this line found no entry, but it
        // released the service with its code, and the item's Check then returns that code.
        SetCurrentEntry(entry);
    }
    const AgentStatus result = entry->Migrate();
    if (result == Global::ErrorSuccess) {
        log_release("", kLog, 0, "Current item migration succeeded, resetting current migration item");
        SetCurrentEntry(SmartPtr<IMigrationEntry>());
    } else {
        log_release("", kLog, 0, "Error : Current item migration failed with error 0x%X", toErrStatus(result));
        // Nothing stays frozen for an item still to come while the client decides.
        if (m_pRegistry && m_pRegistry->together)
            m_pRegistry->together->Stop();
    }
    return result;
}

bool CRsmMigServerCtx::StopCurrent(AgentStatus code)
{
    // This reference keeps the entry, and the mutex inside it, alive while we wait, even if the
    // registry drops its own.
    const SmartPtr<IMigrationEntry> entry = CurrentEntry();
    if (!entry)
        return false;
    log_release("", kLog, 0, "We have current migration entry, will interrupt and wait ...");
    // Set before the wait: a running item polls this status through VolumeProgress::IsInterrupted,
    // and without it the lock below would be waited for until the item ended by itself.
    SetStatus(code);
    // Migrate holds entryMutex for its whole run: once we have it, the item has returned.
    std::lock_guard<std::mutex> wait(entry->entryMutex);
    return true;
}

void CRsmMigServerCtx::Interrupt(AgentStatus code)
{
    log_release("", kLog, 0, "Migration server-side context interrupt ...");
    const bool stopped = StopCurrent(code);
    ReleaseRmdiService(code, stopped);
    log_release("", kLog, 0, "Migration server-side context interrupt - done");
}

void CRsmMigServerCtx::Cancel()
{
    log_release("", kLog, 0, "Migration server-side context cancel ...");
    const bool stopped = StopCurrent(agentStatus(Global::ErrCancelled));
    DeinitRegistry();
    ReleaseRmdiService(agentStatus(Global::ErrCancelled), stopped);
    log_release("", kLog, 0, "Migration server-side context cancel - done");
}

void CRsmMigServerCtx::Deinit()
{
    log_release("", kLog, 0, "Migration server-side context deinitialization ...");
    DeinitRegistry();
    ReleaseRmdiService(agentStatus(MigrationStatus::ErrRmdiServiceMissing), false);
    log_release("", kLog, 0, "Migration server-side context deinitialization - done");
}

AgentStatus CRsmMigServerCtx::Reinit()
{
    log_release("", kLog, 0, "Migration server-side context reinitialization ...");
    const AgentStatus service = TakeRmdiService();
    if (service != Global::ErrorSuccess)
        return service;
    log_release("", kLog, 0, "Migration server-side context reinitialization - succeeded");
    return AgentStatus::Success;
}

void CRsmMigServerCtx::DeinitRegistry()
{
    log_release("", kLog, 0, "Migration registry deinitialization ...");
    SetRegistry(nullptr);
    log_release("", kLog, 0, "Migration registry deinitialization - done");
}

CRsmMigServerCtx::MigrationRegistry* CRsmMigServerCtx::NewRegistry()
{
    auto* registry = new MigrationRegistry(this);
    registry->progress.reset(new ProgressTracker(this));
    return registry;
}

void CRsmMigServerCtx::SetRegistry(MigrationRegistry* registry)
{
    MigrationRegistry* old = nullptr;
    {
        // Interrupt reads current through the registry pointer.
        std::lock_guard<std::mutex> lock(m_statusMutex);
        old = m_pRegistry;
        m_pRegistry = registry;
    }
    // Destroyed after the lock is released, since entries and computers go with it and the status
    // mutex is held only briefly. `registry` must not be the one already held, or it would be
    // deleted here while still in use.
    delete old;
}

void CRsmMigServerCtx::ReportProgress(uint64_t percent)
{
    m_pComputer->rsmMigProgress(quint32(percent), 100);
}

// The lock is the first member, so it is taken before the service and given up last: when
// StopCurrent gets the mutex, the attempt's service reference is already gone. The mutex is not
// recursive, so a thread may hold only one attempt on an entry at a time.
CRsmMigServerCtx::MigrateAttempt::MigrateAttempt(IMigrationEntry& entry)
    : m_lock(entry.entryMutex), m_ctx(*entry.registry->owner)
{
}

AgentStatus CRsmMigServerCtx::MigrateAttempt::Check()
{
    // Once the service is held this keeps answering Success, even after an interrupt; a running
    // item learns of that through the context's status.
    return m_service ? AgentStatus::Success : m_ctx.ServiceForItem(m_service);
}

AgentStatus CRsmMigServerCtx::MigrateAttempt::GetReaderBuilder(
    const QUuid& image, std::unique_ptr<Relocor::IOChannel::Rmdi::ReaderBuilder>& rb)
{
    AgentStatus result = Check();
    if (result == Global::ErrorSuccess)
        result = static_cast<Relocor::IOChannel::Rmdi::Service*>(m_service.get())->GetRmdiRB(Uuid(image.toString()), rb);
    if (result != Global::ErrorSuccess)
        log_release("", kLog, 0, "Error: Failed to get DI ReaderBuilder object with error 0x%X", toErrStatus(result));
    return result;
}

void CRsmMigServerCtx::ProgressTracker::SetWeights(std::vector<uint64_t> itemWeights)
{
    weights = std::move(itemWeights);
    index = 0;
    completed = 0;
    total = std::accumulate(weights.begin(), weights.end(), uint64_t(0));
    lastPercent = -1;
}

uint64_t CRsmMigServerCtx::ProgressTracker::CurrentWeight() const
{
    return index < weights.size() ? weights[index] : 0;
}

void CRsmMigServerCtx::ProgressTracker::Report(uint64_t percent)
{
    // Compares for a difference, not for growth: a volume copied again from a new snapshot starts
    // at 0 sectors, and the percentage may then fall back.
    if (total == 0 || int64_t(percent) == lastPercent)
        return;
    lastPercent = int32_t(percent);
    owner->ReportProgress(percent);
}

void CRsmMigServerCtx::ProgressTracker::ReportItemStart()
{
    if (total)
        Report(completed * 100 / total);
}

void CRsmMigServerCtx::ProgressTracker::FinishItem()
{
    const uint64_t weight = CurrentWeight();
    // With weights 100 and 300, finishing the first reports 100 * 100 / 400 = 25; the start of the
    // second computes 25 again and Report drops it.
    if (total)
        Report((completed + weight) * 100 / total);
    completed += weight;
    ++index;
}

CRsmMigServerCtx::MigrationRegistry::MigrationRegistry(CRsmMigServerCtx* owner) : owner(owner) {}

CRsmMigServerCtx::MigrationRegistry::~MigrationRegistry()
{
    together.reset();
    progress.reset();
    queue.clear();
    current.reset();
    // The physical context fills only localComputer and the block context only virtualComputer,
    // and a build that failed early leaves both null, so each is tested on its own.
    if (virtualComputer)
        virtualComputer->Release();
    if (localComputer)
        localComputer->Release();
}

void VolumeProgress::Start(uint64_t sectors)
{
    done = 0;
    total = sectors;
}

bool VolumeProgress::IsInterrupted(AgentStatus& code) const
{
    code = tracker->owner->GetStatus();
    return code != Global::ErrorSuccess;
}

void VolumeProgress::Advance(uint64_t sectors)
{
    done += sectors;
    CRsmMigServerCtx::ProgressTracker& t = *tracker;
    if (t.total == 0)
        return;
    // A volume that delivers more than it announced, or announced nothing, counts as complete.
    const uint64_t volumePercent = done >= total ? 100 : done * 100 / total;
    // Sectors give only the volume's share; the weights turn it into the session's. With weights
    // 100 and 300, the first done and 50 of 200 sectors acknowledged in the second, this is (100 *
    // 100 + 25 * 300) / 400 = 43, rounded down.
    t.Report((t.completed * 100 + volumePercent * t.CurrentWeight()) / t.total);
}
