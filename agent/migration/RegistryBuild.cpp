/*
 * Turns the client's selection of disks and volumes into a queue of migration entries whose
 * volumes are checked and weighed. BuildRegistry runs a caller's fill callback and then Finish
 * inside Run, and installs the registry only when both went through. The queueing steps report
 * trouble by throwing Failure, so none of them has to undo earlier work; Run turns the exception
 * into a status and a text. Finish has to come last, because it reads the weights and volumes of
 * the whole queue.
 */
#include "agent/migration/RegistryBuild.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "common/Logger.h"
#include "common/PeerLines.h"
#include "platform/agentmodel/CNetComputer.h"

using namespace Zolvane::Kestrune;

namespace RegistryBuild {

namespace {

const char kLog[] = "AgentCore";
// Of a volume name the client selected, in a line.
constexpr int kNameShown = 128;

template <typename Named>
[[noreturn]] void Fail(Named code, std::string text = std::string())
{
    throw Failure(code, std::move(text));
}

void AppendIfNotEmpty(CRsmMigServerCtx::MigrationRegistry& registry, std::unique_ptr<VolumesMigEntry> entry)
{
    // release() hands the entry over to the registry's SmartPtr. An entry without volumes stays
    // with the unique_ptr and is destroyed on return, so an empty queue tells Finish that there is
    // nothing to copy.
    if (!entry->Queue().empty())
        registry.queue.push_back(SmartPtr<CRsmMigServerCtx::IMigrationEntry>(entry.release()));
}

IDisk* DiskOfType(IComputer& computer, const CDisk& disk, uint32_t type)
{
    IDisk* daDisk = computer.GetDiskByNumber(disk.getNumber());
    // Null stands for both an unknown disk number and a disk of another type; NotOfType looks the
    // disk up again to tell them apart.
    return daDisk && daDisk->GetType() == type ? daDisk : nullptr;
}

// Why the disk API's disk of `disk` is not copied as the type the client named, in words.
std::string NotOfType(IComputer& computer, const CDisk& disk)
{
    const std::string number = "disk " + std::to_string(disk.getNumber());
    const IDisk* daDisk = computer.GetDiskByNumber(disk.getNumber());
    if (!daDisk)
        return number + " is not a disk of this computer";
    const std::string name = number + " (" + daDisk->GetDeviceName() + ")";
    if (*daDisk->GetErrorText())
        return name + " " + daDisk->GetErrorText();
    // GPT is tested first, so the MBR wording is left to other disks with an MBR and the last
    // wording to disks with neither.
    const char* table = daDisk->GetType() == DiskGpt ? " has a GUID partition table"
                        : daDisk->GetMbr()             ? " has an MBR partition table"
                                                       : " is one file system without a partition table, a basic disk";
    return name + table + ", not one of the type the request names (" + std::to_string(disk.getType()) + ")";
}

// A selected partition that the disk API does not have is never dropped silently.
IPartition* SelectedPartition(IPartition* partition, const CPartitionItem& item, const IDisk& daDisk)
{
    if (!partition) {
        log_release("", kLog, 0, "Error : Selected partition %u not found on disk %u", item.getNumber(),
                    daDisk.GetNumber());
        Fail(MigrationStatus::ErrInvalidDiskType, "disk " + std::to_string(daDisk.GetNumber()) + " (" +
                                                      daDisk.GetDeviceName() + ") has no partition " +
                                                      std::to_string(item.getNumber()));
    }
    // Fail throws, so this line is reached only with a partition, and QueueVolume can use it
    // without a null test.
    return partition;
}

}   // namespace

uint64_t NowMs()
{
    // The steady clock does not jump when the system time is set, but its epoch is arbitrary: only
    // differences between two values mean something.
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

AgentStatus Run(const std::function<void()>& build, std::string* text)
{
    // Cleared before the build, as a success and the two handlers without words leave it
    // untouched; the caller then gets an empty text, not that of an earlier run.
    if (text)
        text->clear();
    try {
        build();
        return AgentStatus::Success;
    } catch (const Failure& failure) {
        log_release("", kLog, 0, "Error : Migration context init failed, error 0x%X", toErrStatus(failure.code));
        if (text)
            *text = failure.text;
        return failure.code;
    } catch (const std::bad_alloc&) {
        log_release("", kLog, 0, "Error : Migration context init failed, memory allocation error");
        return agentStatus(Global::ErrorNoMemory);
    } catch (...) {
        log_release("", kLog, 0, "Error : Migration context init failed, unknown error");
        return agentStatus(Global::ErrorFailed);
    }
}

uint64_t VolumeWeight(IVolume& volume)
{
    const uint64_t bytes = volume.GetSizeInSectors() * volume.GetSectorSize();
    const FsInfo fs = volume.GetFsInfo();
    uint64_t weight = bytes;
    // With 1000 sectors of 512 bytes and a file system of 500000 bytes, 200000 of them free, the
    // weight is min(300000, 512000) = 300000. Free bytes at or above the total give 0 instead of
    // wrapping the unsigned subtraction.
    if (fs.type != FsUnknown)
        weight = std::min(fs.totalBytes > fs.freeBytes ? fs.totalBytes - fs.freeBytes : 0, bytes);
    if (weight == 0) {
        // Reached for a file system with nothing in use or a volume of size 0, which then still
        // counts in the progress.
        weight = 1;
        log_release("", kLog, 1, "Migration operation has invalid weight, changed to more proper %llu",
                    (unsigned long long)weight);
    }
    return weight;
}

void QueueVolume(CRsmMigServerCtx::MigrationRegistry& registry, VolumesMigEntry& entry, IVolume* volume)
{
    SmartPtr<VolSnapMig> item(new VolSnapMig(volume, registry.progress));
    CWrapError error;
    if (!volume->CheckFs(error)) {
        log_release("", kLog, 0, "Error : FS volume check failed");
        Fail(MigrationStatus::ErrFsCheck, error.GetText());
    }
    // Set before the item is queued, as Finish only collects the weights it finds there. A failed
    // check has thrown by now and left the entry unchanged.
    item->weight = VolumeWeight(*volume);
    entry.Enqueue(item);
}

void QueueDisks(CRsmMigServerCtx::MigrationRegistry& registry, IComputer& computer, CDiskList& disks,
                const DiskOptions& options)
{
    const int lineLevel = options.blockDevices ? 2 : 0;
    for (int i = 0; i < disks.GetCount(); ++i) {
        CDisk& disk = *disks.GetDisk(i);
        CPartitionList& partitions = disk.GetPartitions();
        std::unique_ptr<VolumesMigEntry> entry;
        // The client's type has to match what the disk API reports: basic needs DiskMbr, GPT needs
        // DiskGpt. A mismatch ends the build, whereas a type outside these two only leaves the
        // disk out.
        if (disk.getType() == CDisk::TypeBasic) {
            IDisk* daDisk = DiskOfType(computer, disk, DiskMbr);
            if (!daDisk) {
                log_release("", kLog, 0, "Error : Invalid disk type encountered");
                Fail(MigrationStatus::ErrInvalidDiskType, NotOfType(computer, disk));
            }
            entry.reset(new BasicDiskMigEntry(&registry, disk, daDisk));
            if (options.blockDevices)
                log_release("", kLog, 0, " partition count %d ", partitions.GetCount());
            for (int k = 0; k < partitions.GetCount(); ++k) {
                CPartitionItem& item = *partitions.partition(k);
                // Done ahead of the selection test, so that unselected partitions are marked as
                // well.
                if (options.blockDevices)
                    item.setVisited(true);
                if (!item.isSelected())
                    continue;
                QueueVolume(registry, *entry,
                            SelectedPartition(daDisk->GetPartitionByNumber(item.getNumber()), item, *daDisk));
                log_release("", kLog, lineLevel, "Basic partition %u from disk %u was queued for migration",
                            item.getNumber(), daDisk->GetNumber());
            }
        } else if (disk.getType() == CDisk::TypeGpt) {
            IDisk* daDisk = DiskOfType(computer, disk, DiskGpt);
            if (!daDisk)
                Fail(MigrationStatus::ErrInvalidDiskType, NotOfType(computer, disk));
            entry.reset(new GptDiskMigEntry(&registry, disk, daDisk, options.convertGptToMbr));
            for (int k = 0; k < partitions.GetCount(); ++k) {
                const CPartitionItem& item = *partitions.partition(k);
                if (!item.isSelected())
                    continue;
                // Looked up by position in the list, where the basic branch uses the item's
                // number. The index k must therefore count the unselected items too, and a
                // filtered or reordered list would lead to other partitions.
                QueueVolume(registry, *entry, SelectedPartition(daDisk->GetPartition(uint32_t(k)), item, *daDisk));
                log_release("", kLog, lineLevel, "GPT partition %u from GPT disk %u was queued for migration",
                            item.getNumber(), daDisk->GetNumber());
            }
        } else {
            const std::string why = NotOfType(computer, disk);
            log_release("", kLog, 0, "Disk %u of type %u is left out: %s", disk.getNumber(), disk.getType(), why.c_str());
            // Kept for Finish, which reports these reasons only if the queue ends up empty.
            registry.leftOut.push_back(why);
            continue;
        }
        AppendIfNotEmpty(registry, std::move(entry));
    }
}

void QueueSelectedDisks(CRsmMigServerCtx::MigrationRegistry& registry, IComputer& computer,
                        const CRsmMigServerCtx::Selection& selection, bool blockDevices)
{
    DiskOptions options;
    options.blockDevices = blockDevices;
    options.convertGptToMbr = !selection.gptToGpt;
    CDiskList disks = selection.disks;
    QueueDisks(registry, computer, disks, options);
}

void QueueVolumeSets(CRsmMigServerCtx::MigrationRegistry& registry, IComputer& computer, const CVolumeList& volumes)
{
    // Both sets are filled in one pass and appended LDM first, whatever the list order: LVM a, LDM
    // b, LVM c becomes an LDM entry with b, then an LVM entry with a and c.
    std::unique_ptr<VolumesMigEntry> ldm(new LdmLvmVolsMigEntry(&registry, LdmLvmVolsMigEntry::LdmSet));
    std::unique_ptr<VolumesMigEntry> lvm(new LdmLvmVolsMigEntry(&registry, LdmLvmVolsMigEntry::LvmSet));
    // The index is cast to 16 bits below; without the bound, position 65536 would become 0 and the
    // first volume would be met again.
    for (int i = 0; i < volumes.GetCount() && i <= UINT16_MAX; ++i) {
        const CVolumeItem& model = *volumes.volume(quint16(i));
        if (!model.isSelected())
            continue;
        IVolume* volume = nullptr;
        VolumesMigEntry* set = nullptr;
        if (model.getKind() == CVolumeItem::KindLdm) {
            uint8_t key[16];
            LdmKeyFromUuid(model.getUuid(), key);
            volume = computer.GetLdmVolume(key);
            const QByteArray uuid = model.getUuid().toString().toUtf8();
            if (!volume) {
                log_release("", kLog, 0, "Error : Failed to find LDM volume by uuid '%s'", uuid.constData());
                Fail(MigrationStatus::ErrVolumeNotFound,
                     "this computer has no dynamic (LDM) volume " + uuid.toStdString() + ": dynamic disks are not read");
            }
            set = ldm.get();
            log_release("", kLog, 0, "LDM volume '%s' was queued for migration", uuid.constData());
        } else if (model.getKind() == CVolumeItem::KindLvm) {
            volume = computer.GetLvmVolume(reinterpret_cast<const uint16_t*>(model.getName().utf16()));
            if (!volume) {
                log_release("", kLog, 0, "Error : Failed to find LVM volume by name '%s'",
                            peerLogText(model.getName(), kNameShown).constData());
                Fail(MigrationStatus::ErrVolumeNotFound,
                     "this computer has no LVM logical volume " + model.getName().toStdString() + " that can be read");
            }
            set = lvm.get();
            log_release("", kLog, 0, "LVM volume '%s' was queued for migration",
                        peerLogText(model.getName(), kNameShown).constData());
        } else {
            log_release("", kLog, 1, "Warning : Selected volume '%s' of kind %u is not migrated",
                        peerLogText(model.getName(), kNameShown).constData(), model.getKind());
            // Unlike an LDM or LVM volume that is not found, another kind does not fail the build
            // by itself.
            registry.leftOut.push_back("volume '" + model.getName().toStdString() + "' is of kind " +
                                       std::to_string(model.getKind()) + ", which is not copied");
            continue;
        }
        QueueVolume(registry, *set, volume);
    }
    // Counted before the move, which leaves ldm null. The LVM set below keeps the same order.
    if (!ldm->Queue().empty())
        log_release("", kLog, 0, "LDM volumes (count %lu) were queued for migration", (unsigned long)ldm->Queue().size());
    AppendIfNotEmpty(registry, std::move(ldm));
    if (!lvm->Queue().empty())
        log_release("", kLog, 0, "LVM volumes (count %lu) were queued for migration", (unsigned long)lvm->Queue().size());
    AppendIfNotEmpty(registry, std::move(lvm));
}

void Finish(CRsmMigServerCtx::MigrationRegistry& registry)
{
    if (registry.queue.empty()) {
        log_release("", kLog, 0,
                    "Error : Migration context init failed, migration items selection is invalid, no item for migration");
        std::string why = "nothing to copy: ";
        for (const std::string& item : registry.leftOut)
            why += item + "; ";
        // With reasons a and b the loop has built "nothing to copy: a; b; ", and substr cuts the
        // last two characters. Without reasons there is no separator to cut.
        Fail(MigrationStatus::ErrNothingToMigrate,
             registry.leftOut.empty() ? why + "no partition or volume is selected" : why.substr(0, why.size() - 2));
    }
    std::vector<uint64_t> weights;
    std::vector<IVolume*> volumes;
    // Both vectors get one element per queued volume, in queue order. The cast needs each queue
    // entry to be a VolumesMigEntry, so a fill callback must not queue another kind of
    // IMigrationEntry.
    for (const SmartPtr<CRsmMigServerCtx::IMigrationEntry>& entry : registry.queue) {
        for (const SmartPtr<VolSnapMig>& volume : static_cast<const VolumesMigEntry&>(*entry).Queue()) {
            weights.push_back(volume->weight);
            volumes.push_back(volume->Volume());
        }
    }
    // Nothing is copied when a file system would come without what it needs to be mounted.
    IComputer* computer = registry.localComputer ? registry.localComputer : registry.virtualComputer;
    const std::string behind = computer ? LeftBehind(*computer, volumes) : std::string();
    if (!behind.empty())
        Fail(toAgentStatus(KES_E_NOT_FOUND), behind);
    registry.together.reset(new CCopyTogether(volumes));
    registry.progress->SetWeights(std::move(weights));
}

}   // namespace RegistryBuild

AgentStatus CRsmMigServerCtx::BuildRegistry(const std::function<void(MigrationRegistry&)>& fill)
{
    log_release("", "AgentCore", 0, "Server-side migration registry initialization ...");
    // Held outside the lambda to outlive Run: on success release() passes it to SetRegistry, on
    // failure the return destroys it. SetRegistry is thus not called before the registry is
    // complete.
    std::unique_ptr<MigrationRegistry> registry;
    const AgentStatus result = RegistryBuild::Run(
        [&] {
            registry.reset(NewRegistry());
            fill(*registry);
            RegistryBuild::Finish(*registry);
        },
        &m_initFailureText);
    if (result != Global::ErrorSuccess)
        return result;   // the registry under construction goes, releasing its computer
    SetRegistry(registry.release());
    log_release("", "AgentCore", 0, "Server-side migration registry initialization - succeeded");
    return AgentStatus::Success;
}
