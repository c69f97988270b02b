#include "agent/migration/RsmMigServerCtx.h"

#include "common/Logger.h"
#include "platform/agentmodel/CNetComputer.h"
#include "platform/communication/RmdiService.h"

namespace {
const char kLog[] = "AgentCore";
} // namespace

CRsmMigServerCtx::CRsmMigServerCtx(CNetComputer* computer) : m_pComputer(computer) {}

CRsmMigServerCtx::~CRsmMigServerCtx() = default;

err_status_t CRsmMigServerCtx::TakeRmdiService()
{
    const SmartPtr<Relocor::IOChannel::Service::Manager> manager = m_pComputer->getServiceManager();
    SmartPtr<Relocor::IOChannel::Service::Base> service =
        manager ? manager->GetService(Relocor::IOChannel::Rmdi::Service::kId) : SmartPtr<Relocor::IOChannel::Service::Base>();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rmdiService = service;
    return service ? Global::ErrorSuccess : MigrationStatus::ErrRmdiServiceMissing;
}

err_status_t CRsmMigServerCtx::Init()
{
    ZLV_LOG(2, kLog, "Migration server-side context initialization ...");
    if (TakeRmdiService() != Global::ErrorSuccess) {
        ZLV_LOG(0, kLog, "Error : Migration server-side context initialization, failed to get Rmdi service");
        return MigrationStatus::ErrRmdiServiceMissing;
    }
    const err_status_t res = InitRegistry();
    if (res == Global::ErrorSuccess)
        ZLV_LOG(2, kLog, "Migration server-side context initialization - succeeded");
    else
        ZLV_LOG(0, kLog, "Error : Migration server-side context initialization failed with error 0x%X", res);
    return res;
}

err_status_t CRsmMigServerCtx::InitRegistry()
{
    return Global::ErrorSuccess;
}

void CRsmMigServerCtx::QueueItem(const std::shared_ptr<IMigrationEntry>& entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(entry);
}

err_status_t CRsmMigServerCtx::MigrateNextItem()
{
    ZLV_LOG(2, kLog, "Next item migration requested ...");
    std::shared_ptr<IMigrationEntry> item;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_current && !m_queue.empty()) {
            m_current = m_queue.front();
            m_queue.pop_front();
        }
        if (!m_current) {
            ZLV_LOG(0, kLog, "Error : Migration registry is empty and now current migration item, nothing to migrate.");
            return MigrationStatus::ErrNothingToMigrate;
        }
        item = m_current;
        m_running = true;
    }
    const err_status_t res = item->Migrate(*this);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        if (res == Global::ErrorSuccess && m_current == item)
            m_current.reset();
    }
    m_itemEnded.notify_all();
    if (res == Global::ErrorSuccess)
        ZLV_LOG(2, kLog, "Current item migration succeeded, resetting current migration item");
    else
        ZLV_LOG(0, kLog, "Error : Current item migration failed with error 0x%X", res);
    return res;
}

err_status_t CRsmMigServerCtx::GetStatus() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

void CRsmMigServerCtx::StopRunningItem(err_status_t status, std::unique_lock<std::mutex>& lock)
{
    if (!m_current)
        return;
    ZLV_LOG(2, kLog, "We have current migration entry, will interrupt and wait ...");
    m_status = status;
    m_itemEnded.wait(lock, [this] { return !m_running; });
    m_status = Global::ErrorSuccess;
}

void CRsmMigServerCtx::Interrupt(err_status_t status)
{
    ZLV_LOG(2, kLog, "Migration server-side context interrupt ...");
    std::unique_lock<std::mutex> lock(m_mutex);
    StopRunningItem(status, lock);
    m_rmdiService.reset();
    lock.unlock();
    ZLV_LOG(2, kLog, "Migration server-side context interrupt - done");
}

err_status_t CRsmMigServerCtx::Reinit()
{
    ZLV_LOG(2, kLog, "Migration server-side context reinitialization ...");
    const err_status_t res = TakeRmdiService();
    if (res == Global::ErrorSuccess)
        ZLV_LOG(2, kLog, "Migration server-side context reinitialization - succeeded");
    else
        ZLV_LOG(0, kLog, "Error : Migration server-side context reinitialization, failed to get Rmdi service");
    return res;
}

void CRsmMigServerCtx::ReleaseRegistry()
{
    m_queue.clear();
    m_current.reset();
    m_rmdiService.reset();
}

void CRsmMigServerCtx::Deinit()
{
    ZLV_LOG(2, kLog, "Migration server-side context deinitialization ...");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ReleaseRegistry();
    }
    ZLV_LOG(2, kLog, "Migration server-side context deinitialization - done");
}

void CRsmMigServerCtx::Cancel()
{
    ZLV_LOG(2, kLog, "Migration server-side context cancel ...");
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        StopRunningItem(Global::ErrCancelled, lock);
        ReleaseRegistry();
    }
    ZLV_LOG(2, kLog, "Migration server-side context cancel - done");
}

err_status_t CRsmBlockMigServerCtx::InitRegistry()
{
    ZLV_LOG(0, kLog, "Error : no Xen virtual machine source is available to migrate '%s'",
            qUtf8Printable(computer()->generalComputerName()));
    return Global::ErrXenComputerCreate;
}
