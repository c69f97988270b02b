#pragma once
// The agent's side of one resumable migration session, as the server computer drives it: the Rmdi
// service it writes through, the queue of items to migrate, the item being migrated and the
// interrupt that another thread sends a running item. The items that copy disks and volumes come
// with the migration engine; until then the registry of every context is empty.
//
// The owner creates one context per session, calls it under its migration mutex and deletes it;
// only MigrateNextItem runs outside that mutex, so Interrupt and Cancel may come from another
// thread while an item migrates.

#include "common/ErrStatus.h"
#include "common/SmartPtr.h"
#include "platform/agentmodel/CRsmMigrationInfo.h"
#include "platform/communication/ServiceManager.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

class CNetComputer;

namespace MigrationStatus {
enum : err_status_t {
    ErrRmdiServiceMissing = 0x8B02001,   // the owner has no remote disk image service
    ErrNothingToMigrate = 0x8B1704A,     // the registry is empty and no item is current
};
} // namespace MigrationStatus

class CRsmMigServerCtx {
public:
    // One migration item. Migrate runs on the requesting thread and ends early, with the status
    // the context's GetStatus gives, once an interrupt asks it to stop.
    class IMigrationEntry {
    public:
        virtual ~IMigrationEntry() = default;
        virtual err_status_t Migrate(CRsmMigServerCtx& context) = 0;
    };

    explicit CRsmMigServerCtx(CNetComputer* computer);
    virtual ~CRsmMigServerCtx();
    CRsmMigServerCtx(const CRsmMigServerCtx&) = delete;
    CRsmMigServerCtx& operator=(const CRsmMigServerCtx&) = delete;

    // Takes the owner's Rmdi service and builds the registry.
    err_status_t Init();
    // Migrates the current item, else the next queued one; a failed item stays current.
    err_status_t MigrateNextItem();
    // Asks a running item to stop with `status`, waits until it has, and lets go of the service.
    void Interrupt(err_status_t status);
    // Takes the service again after an interrupt.
    err_status_t Reinit();
    // Lets go of the registry and the service.
    void Deinit();
    // Interrupt with 0x8B17026, then drops the current item, the registry and the service.
    void Cancel();

    // 0x8000000 unless an interrupt asks the running item to stop (its status then).
    err_status_t GetStatus() const;

    // Written by the owner alone.
    CRsmMigrationInfo& migrationInfo() { return m_migrationInfo; }
    CNetComputer* computer() const { return m_pComputer; }

protected:
    // Fills the queue (QueueItem); 0x8000000 or why it cannot.
    virtual err_status_t InitRegistry();
    void QueueItem(const std::shared_ptr<IMigrationEntry>& entry);

private:
    err_status_t TakeRmdiService();
    // Stops the running item with `status` and waits for it; the stop status is reset after.
    void StopRunningItem(err_status_t status, std::unique_lock<std::mutex>& lock);
    void ReleaseRegistry();

    CRsmMigrationInfo m_migrationInfo;
    CNetComputer* const m_pComputer;

    mutable std::mutex m_mutex;
    std::condition_variable m_itemEnded;
    SmartPtr<Relocor::IOChannel::Service::Base> m_rmdiService;
    std::deque<std::shared_ptr<IMigrationEntry>> m_queue;
    std::shared_ptr<IMigrationEntry> m_current;
    bool m_running = false;
    err_status_t m_status = Global::ErrorSuccess;
};

// The context of this physical computer.
class CRsmPhysMigServerCtx : public CRsmMigServerCtx {
public:
    explicit CRsmPhysMigServerCtx(CNetComputer* computer) : CRsmMigServerCtx(computer) {}
};

// The context of a stopped Xen virtual machine's block devices. No Xen source is built in yet:
// its registry cannot be made.
class CRsmBlockMigServerCtx : public CRsmMigServerCtx {
public:
    explicit CRsmBlockMigServerCtx(CNetComputer* computer) : CRsmMigServerCtx(computer) {}

protected:
    err_status_t InitRegistry() override;
};
