#pragma once
// The agent's side of one resumable migration session: the registry (the queue of migration items,
// each a disk or a set of volumes written into one remote disk image), the item being migrated, the
// overall progress, and the interrupt that another thread sends a running item.
//
// The owner, the server computer, creates one context per session, drives it per request under its
// computer mutex and deletes it. Only MigrateNextItem runs outside that mutex, so Interrupt and
// Cancel may come from another thread while an item migrates. Lock order: the owner's mutex, an
// entry's entryMutex, then the context's status mutex, which is held only briefly and never while
// another lock is taken.

#include <stdint.h>

#include <QUuid>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/AgentStatus.h"
#include "common/SmartPtr.h"
#include "platform/kestrune/FreezeShare.h"
#include "platform/agentmodel/CDiskList.h"
#include "platform/agentmodel/CRsmMigrationInfo.h"
#include "platform/agentmodel/CVolumeList.h"
#include "platform/communication/RmdiService.h"
#include "platform/kestrune/Computer.h"

class CNetComputer;

namespace MigrationStatus {

enum : err_status_t {
    ErrRmdiServiceMissing = 0x8B02001,   // the owner has no remote disk image service
    ErrNothingToMigrate = Global::ErrNothingToMigrate, // no item is left, or none was selected
    ErrInvalidDiskType = Global::ErrInvalidDiskType, // a selected disk or partition that the disk API has not so
    ErrVolumeNotFound = 0x810606B,       // a selected LDM or LVM volume that the disk API lacks
    ErrFsCheck = 0x81031C4,              // a volume's file system fails its check
    ErrDiskRead = 0x8106000,             // a source sector could not be read
    ErrImageSectorSize = Zolvane::Kestrune::KES_E_SECTOR_SIZE,   // the image's sectors are not the source's
};

// A failed call of the disk API never reads as success, whatever it left in its error holder.
inline AgentStatus FailureOf(const Zolvane::Kestrune::CWrapError& error)
{
    return error.IsSuccess() ? agentStatus(Global::ErrorFailed) : toAgentStatus(error.GetCode());
}

}   // namespace MigrationStatus

class CRsmMigServerCtx {
public:
    class IMigrationEntry;
    class ProgressTracker;
    class MigrateAttempt;
    struct MigrationRegistry;

    explicit CRsmMigServerCtx(CNetComputer* computer);
    virtual ~CRsmMigServerCtx();
    CRsmMigServerCtx(const CRsmMigServerCtx&) = delete;
    CRsmMigServerCtx& operator=(const CRsmMigServerCtx&) = delete;

    // Takes the owner's remote disk image service and builds the registry.
    AgentStatus Init();
    // Why the last Init failed, in words, when its failure had words of its own (a file system's
    // check); empty otherwise.
    const std::string& InitFailureText() const { return m_initFailureText; }
    // Migrates the item being resumed, or the next one in the queue; a failed item stays current.
    AgentStatus MigrateNextItem();
    // Why the last MigrateNextItem failed, in words, when its failure had words of its own (a file
    // system that cannot be frozen); empty otherwise. Set by the item on the migrating thread.
    const std::string& ItemFailureText() const { return m_itemFailureText; }
    void SetItemFailureText(std::string text) { m_itemFailureText = std::move(text); }
    // Stops the running item with `code`, which becomes its result, and waits until its Migrate
    // returned; then lets go of the service. An item that starts afterwards ends with `code` too.
    void Interrupt(AgentStatus code);
    // Takes the service again after an interrupt; the registry stays as it was.
    AgentStatus Reinit();
    // Interrupt with 0x8B17026 that also destroys the registry.
    void Cancel();
    // Destroys the registry and lets go of the service; does not wait for a running item.
    void Deinit();

    AgentStatus GetStatus() const;
    void SetStatus(AgentStatus status);

    // Builds the registry (SetRegistry) of the computer or VM that the subclass migrates.
    virtual AgentStatus InitRegistry() = 0;
    virtual void DeinitRegistry();

    // What the client's begin selected: its disks and volumes, and whether it takes GPT disks as
    // they are. The owner hands it over before Init; the registry is built of it alone.
    struct Selection {
        CDiskList disks;
        CVolumeList volumes;
        bool gptToGpt = false;
    };
    void SetSelection(Selection selection) { m_selection = std::move(selection); }
    const Selection& GetSelection() const { return m_selection; }

    // Written by the owner alone, including the session state; the context never reads it.
    CRsmMigrationInfo& migrationInfo() { return m_migrationInfo; }
    CNetComputer* computer() const { return m_pComputer; }
    MigrationRegistry* registry() const { return m_pRegistry; }

    // Progress of the whole session to the owner, as (percent, 100).
    void ReportProgress(uint64_t percent);

protected:
    // An empty registry of this context with a progress tracker without weights.
    MigrationRegistry* NewRegistry();
    // Takes over `registry`, destroying the one held.
    void SetRegistry(MigrationRegistry* registry);
    // InitRegistry's frame: a new registry that `fill` fills in (it throws to fail the build),
    // checked and weighed, replaces the one held; a failed build keeps nothing of it.
    AgentStatus BuildRegistry(const std::function<void(MigrationRegistry&)>& fill);

private:
    // Init and Reinit: the service from the owner's service manager.
    AgentStatus TakeRmdiService();
    // Waits for the current item's Migrate to return, stopping it with `code`; false without one.
    bool StopCurrent(AgentStatus code);
    // Lets go of the service and, after StopCurrent, resets the status, in one step: an item that
    // starts later sees no service and ends with `code`.
    void ReleaseRmdiService(AgentStatus code, bool resetStatus);
    SmartPtr<IMigrationEntry> CurrentEntry() const;
    void SetCurrentEntry(const SmartPtr<IMigrationEntry>& entry);
    // The service with the status, read together: the start of every item's Migrate.
    AgentStatus ServiceForItem(SmartPtr<Relocor::IOChannel::Service::Base>& service) const;

    CRsmMigrationInfo m_migrationInfo;
    Selection m_selection;
    CNetComputer* const m_pComputer;
    MigrationRegistry* m_pRegistry = nullptr;
    std::string m_initFailureText;
    std::string m_itemFailureText;

    // Guards the status, the service, the interrupt that released it and the registry's current.
    mutable std::mutex m_statusMutex;
    SmartPtr<Relocor::IOChannel::Service::Base> m_rmdiService;
    AgentStatus m_status = AgentStatus::Success;
    AgentStatus m_releasedBy = agentStatus(MigrationStatus::ErrRmdiServiceMissing);
};

// One migration item: a disk, or a set of dynamic volumes.
class CRsmMigServerCtx::IMigrationEntry {
public:
    explicit IMigrationEntry(MigrationRegistry* registry) : registry(registry) {}
    virtual ~IMigrationEntry() = default;
    IMigrationEntry(const IMigrationEntry&) = delete;
    IMigrationEntry& operator=(const IMigrationEntry&) = delete;

    // Every Migrate holds entryMutex from its first to its last step (a MigrateAttempt does).
    virtual AgentStatus Migrate() = 0;

    MigrationRegistry* const registry;
    std::mutex entryMutex;
};

// The common start of every entry's Migrate: holds entryMutex for the attempt's whole life, which
// is how Interrupt and Cancel wait for the item, and its own reference to the remote disk image
// service, so that no item runs on a service that an interrupt let go of.
class CRsmMigServerCtx::MigrateAttempt {
public:
    explicit MigrateAttempt(IMigrationEntry& entry);
    MigrateAttempt(const MigrateAttempt&) = delete;
    MigrateAttempt& operator=(const MigrateAttempt&) = delete;

    // ErrorSuccess with the service held for the attempt's life, or the code of an interrupt that
    // came before this attempt (nothing may be sent then), or why there is no service.
    AgentStatus Check();
    // The reader-builder of the client's image `image`, or the code of an interrupt that came before
    // this attempt (no request is sent then), or why there is none; a failure is logged as "Error:
    // Failed to get DI ReaderBuilder object with error 0x%X".
    AgentStatus GetReaderBuilder(const QUuid& image, std::unique_ptr<Relocor::IOChannel::Rmdi::ReaderBuilder>& rb);

private:
    std::lock_guard<std::mutex> m_lock;
    const CRsmMigServerCtx& m_ctx;
    SmartPtr<Relocor::IOChannel::Service::Base> m_service;
};

// Overall progress: a weight in bytes per volume item of the whole registry, in migration order.
// Used by the migrating thread alone.
class CRsmMigServerCtx::ProgressTracker {
public:
    explicit ProgressTracker(CRsmMigServerCtx* owner) : owner(owner) {}

    // Starts over with these weights: index and completed 0, total their sum, nothing reported.
    void SetWeights(std::vector<uint64_t> itemWeights);
    // An entry takes the next volume item.
    void ReportItemStart();
    // A volume item succeeded: its weight counts as done.
    void FinishItem();
    // Sends `percent` when it differs from the last one sent; nothing while the total is 0.
    void Report(uint64_t percent);
    // The weight of the item at index (0 past the end).
    uint64_t CurrentWeight() const;

    CRsmMigServerCtx* const owner;
    uint32_t index = 0;
    std::vector<uint64_t> weights;
    uint64_t completed = 0;
    uint64_t total = 0;
    int32_t lastPercent = -1;
};

struct CRsmMigServerCtx::MigrationRegistry {
    explicit MigrationRegistry(CRsmMigServerCtx* owner);
    // Releases progress, the queue, current, then the computers through the disk API.
    ~MigrationRegistry();
    MigrationRegistry(const MigrationRegistry&) = delete;
    MigrationRegistry& operator=(const MigrationRegistry&) = delete;

    CRsmMigServerCtx* const owner;
    Zolvane::Kestrune::IPhysicalComputer* localComputer = nullptr;
    Zolvane::Kestrune::IVirtualComputer* virtualComputer = nullptr;
    // Read and written through the context while a session runs (another thread may interrupt).
    SmartPtr<IMigrationEntry> current;
    std::list<SmartPtr<IMigrationEntry>> queue;
    SmartPtr<ProgressTracker> progress;
    // While the registry is built: the selected disks and volumes that are not copied, in words.
    std::vector<std::string> leftOut;
    // Every volume of the session: a file system that writes to two of them (its journal or log on
    // another) stays frozen from the first of their snapshots to the end of the last, whatever items
    // they belong to.
    std::unique_ptr<Zolvane::Kestrune::CCopyTogether> together;
};

// The progress of one volume item, in sectors that its snapshot delivers.
class VolumeProgress {
public:
    explicit VolumeProgress(const SmartPtr<CRsmMigServerCtx::ProgressTracker>& tracker) : tracker(tracker) {}

    void Start(uint64_t sectors);
    // The context's status into `code`; true when an interrupt asks the item to stop.
    bool IsInterrupted(AgentStatus& code) const;
    // `sectors` more were acknowledged: reports the overall percentage.
    void Advance(uint64_t sectors);

    SmartPtr<CRsmMigServerCtx::ProgressTracker> tracker;
    uint64_t done = 0;
    uint64_t total = 0;
};
