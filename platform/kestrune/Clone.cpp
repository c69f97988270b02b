// The clone operations: a destination disk from the builder, the source's boot area and tables
// (or a new MBR), then every volume from its snapshot, chunk by chunk.

#include <algorithm>
#include <string>
#include <vector>

#include "common/Logger.h"
#include "platform/kestrune/ComputerObject.h"
#include "platform/kestrune/ExtFs.h"
#include "platform/kestrune/Fdisk.h"
#include "platform/kestrune/FreezeShare.h"

namespace Zolvane {
namespace Kestrune {

namespace {

// Size of the copy buffer, and so the most that is copied between two looks at the cancel flag:
// 2048 sectors of 512 bytes.
constexpr uint64_t kChunkBytes = 1 << 20;
// The boot area ends here at the latest (or at the first partition or table before it).
constexpr uint64_t kBootAreaEnd = 2048;

// Lets a unique_ptr hand the snapshot back through Release() instead of delete, whichever way
// CopyVolume returns.
struct SnapshotReleaser {
    void operator()(ISnapshot* snapshot) const { snapshot->Release(); }
};

// One clone: owns the builder from the start and gives it back on every path.
class CCloneRun {
public:
    // Takes over the builder but only borrows the other pointers, which must outlive the run. The
    // status is written by Fail alone, so a successful clone leaves the caller's value as it was.
    CCloneRun(IAbstractDiskImageBuilder* builder, const CloneCancelFlag* cancel, err_status_t* status,
              CloneOperationCallback onOperation, CloneProgressCallback onProgress, std::string* failureText)
        : m_pBuilder(builder),
          m_pCancel(cancel),
          m_pStatus(status),
          m_pFailureText(failureText),
          m_OnOperation(onOperation),
          m_OnProgress(onProgress)
    {
        if (m_pFailureText)
            m_pFailureText->clear();
    }

    // Closes the disk only if CreateDisk made one, and before the builder it came from is
    // released. This also covers a disk that CreateDestination turned down for its size.
    ~CCloneRun()
    {
        if (!m_pBuilder)
            return;
        if (m_pDest)
            m_pBuilder->CloseDisk();
        m_pBuilder->Release();
    }

    // Always returns false, so that callers can record the error and leave in one statement. The
    // text is replaced even when empty, so it belongs to the same failure as the code.
    bool Fail(uint32_t code, const std::string& text = std::string())
    {
        if (m_pStatus)
            *m_pStatus = code;
        if (m_pFailureText)
            *m_pFailureText = text;
        if (text.empty())
            log_release("", kLogCategory, 0, "Clone failed: 0x%X", code);
        else
            log_release("", kLogCategory, 0, "Clone failed: 0x%X: %s", code, text.c_str());
        return false;
    }

    bool HasBuilder() const { return m_pBuilder != nullptr; }

    // Must succeed before CopyRange, CopyVolume or Finish: it sets the disk, the sector size and
    // the buffer they use. A disk larger than asked for is accepted; a smaller one or another
    // sector size is not.
    bool CreateDestination(uint64_t sectors, uint32_t sectorSize)
    {
        m_pDest = m_pBuilder->CreateDisk(sectors);
        if (!m_pDest) {
            log_release("", kLogCategory, 0, "Clone: the builder made no disk of %llu sectors",
                        (unsigned long long)sectors);
            return Fail(KES_E_CREATE_DISK);
        }
        AbstractDiskImageParameters params = {};
        if (!m_pDest->GetDiskParameters(params))
            return Fail(KES_E_CREATE_DISK);
        if (params.sectorSize != sectorSize || params.sizeInSectors < sectors) {
            log_release("", kLogCategory, 0,
                        "Clone: the destination has %llu sectors of %u bytes, the copy needs %llu of %u bytes",
                        (unsigned long long)params.sizeInSectors, params.sectorSize, (unsigned long long)sectors,
                        sectorSize);
            return Fail(KES_E_SECTOR_SIZE);
        }
        m_uiSectorSize = sectorSize;
        // Gives 2048 sectors at 512 bytes and 256 at 4096. The minimum of 1 matters for sectors
        // above 1 MiB: a chunk of 0 would keep CopyRange looping without progress.
        m_ChunkSectors = std::max<uint64_t>(1, kChunkBytes / sectorSize);
        m_Buffer.reset(new AlignedBlock((size_t)(m_ChunkSectors * sectorSize)));
        if (!m_Buffer->data)
            return Fail(KES_E_NO_MEMORY);
        return true;
    }

    IAbstractDiskImage* Destination() const { return m_pDest; }

    // Called for all parts before the copying starts, so that the first progress report already
    // has the full total.
    void Plan(uint64_t bytes) { m_ullTotal += bytes; }

    void Operation(unsigned index, unsigned count)
    {
        if (m_OnOperation)
            m_OnOperation(index, count);
    }

    // Copies sectors to the same numbers on the destination. With chunks of 2048, a count of 5000
    // goes as 2048, 2048 and 904; a count of 0 succeeds without reading.
    bool CopyRange(ISectorSource& source, uint64_t start, uint64_t count)
    {
        while (count > 0) {
            if (!NextChunk())
                return false;
            const uint64_t n = std::min(count, m_ChunkSectors);
            if (!source.Read(start, n, m_Buffer->data))
                return Fail(KES_E_READ);
            if (!Write(start, n))
                return false;
            start += n;
            count -= n;
        }
        return true;
    }

    // The volume's snapshot to sectors [destStart, ...) of the destination. Its estimate in the
    // plan gives way to what the snapshot delivers.
    bool CopyVolume(IVolume& volume, uint64_t destStart, uint64_t estimate)
    {
        CWrapError error;
        std::unique_ptr<ISnapshot, SnapshotReleaser> snapshot(volume.CreateSnapshot(error));
        if (!snapshot)
            return Fail(error.GetCode(), error.GetText());
        // The second argument is the chunk length, the same limit ReadNext gets below, and matches
        // what the buffer holds.
        snapshot->SetReadMode(!IsExtFs(volume.GetFsInfo().type), (uint32_t)m_ChunkSectors);
        snapshot->SetFreezeMode(1);
        uint64_t sectors = 0;
        if (!snapshot->Init(sectors, error))
            return Fail(error.GetCode(), error.GetText());
        // Swaps the estimate for the real size. With 10 MiB planned, 4 MiB of it for this volume,
        // and 12288 sectors of 512 bytes (6 MiB) reported, the total becomes 12 MiB. The min keeps
        // the unsigned subtraction from wrapping.
        m_ullTotal = m_ullTotal - std::min(m_ullTotal, estimate) + sectors * m_uiSectorSize;
        // Only an empty delivery ends the loop. The sector count from Init feeds the progress
        // total and does not bound the copy.
        for (;;) {
            if (!NextChunk())
                return false;
            uint64_t offset = 0, count = 0;
            if (!snapshot->ReadNext(m_Buffer->data, m_ChunkSectors, offset, count, error))
                return Fail(error.GetCode(), error.GetText());
            if (count == 0)
                return true;
            // The offset counts from the start of the volume, so destStart moves it to its place
            // on the disk. Sectors the snapshot does not deliver are not written at all.
            if (!Write(destStart + offset, count))
                return false;
        }
    }

    // The last step of a clone: success is reported only after the destination has flushed.
    bool Finish()
    {
        if (!m_pDest->Flush())
            return Fail(KES_E_WRITE);
        if (m_OnProgress)
            m_OnProgress(m_ullDone, std::max(m_ullDone, m_ullTotal));
        return true;
    }

    // The bytes a volume's copy is likely to take: what the file system uses, or all of it.
    static uint64_t Estimate(IVolume& volume)
    {
        const FsInfo info = volume.GetFsInfo();
        const uint64_t whole = volume.GetSizeInSectors() * volume.GetSectorSize();
        // Free space above the total would wrap the subtraction, so such figures fall back to the
        // whole volume. A 100 GiB volume whose ext file system has 98 GiB with 60 free counts as
        // 38 GiB.
        return IsExtFs(info.type) && info.freeBytes <= info.totalBytes ? std::min(whole, info.totalBytes - info.freeBytes)
                                                                       : whole;
    }

private:
    // Between two chunks: the cancel flag.
    bool NextChunk()
    {
        // A null flag means the clone cannot be cancelled. Stopping here leaves the chunks already
        // written on the destination; nothing is rolled back.
        if (m_pCancel && m_pCancel->load()) {
            log_release("", kLogCategory, 0, "Clone stopped after %llu of %llu bytes",
                        (unsigned long long)m_ullDone, (unsigned long long)m_ullTotal);
            return Fail(KES_E_CANCELLED);
        }
        return true;
    }

    // Writes the first count sectors of m_Buffer, so count must not exceed m_ChunkSectors.
    bool Write(uint64_t start, uint64_t count)
    {
        if (!m_pDest->Write(start, count, m_Buffer->data)) {
            log_release("", kLogCategory, 0, "Clone: sectors %llu+%llu cannot be written", (unsigned long long)start,
                        (unsigned long long)count);
            return Fail(KES_E_WRITE);
        }
        m_ullDone += count * m_uiSectorSize;
        // The total is raised to the bytes done if the plan fell short, so a caller never sees
        // more than 100 percent.
        if (m_OnProgress)
            m_OnProgress(m_ullDone, std::max(m_ullDone, m_ullTotal));
        return true;
    }

    // Owned; may be null, which callers check through HasBuilder before using the run.
    IAbstractDiskImageBuilder* m_pBuilder;
    const CloneCancelFlag* m_pCancel;
    err_status_t* m_pStatus;
    std::string* m_pFailureText;
    CloneOperationCallback m_OnOperation;
    CloneProgressCallback m_OnProgress;
    // Obtained from the builder and given back with CloseDisk, never deleted here.
    IAbstractDiskImage* m_pDest = nullptr;
    uint32_t m_uiSectorSize = 0;
    uint64_t m_ChunkSectors = 0;
    // One buffer serves reading and writing, so a chunk must be written before the next is read.
    std::unique_ptr<AlignedBlock> m_Buffer;
    // Planned bytes, an estimate until the snapshots report their sizes.
    uint64_t m_ullTotal = 0;
    uint64_t m_ullDone = 0;
};

// Clone of a whole disk in its own layout: boot area, tables, then the partitions.
bool CloneDisk(CDiskObject& disk, CCloneRun& run, const std::vector<CPartitionObject*>& partitions)
{
    // Reports the error the disk object already holds, before any destination is created.
    if (disk.GetType() == DiskUnreadable)
        return run.Fail(disk.GetError(), "disk " + std::to_string(disk.GetNumber()) + " (" + disk.GetDeviceName() +
                                             ") " + disk.GetErrorText());
    ISectorSource& source = disk.Source();
    // A disk without a table has no boot area of its own: its volume begins at sector 0.
    uint64_t bootArea = 0;
    // The boot area runs from sector 0 to the nearest of sector 2048, the first partition and the
    // first table: a partition at 63 ends it there, one at 4096 leaves it at 2048. All partitions
    // of the disk count, not just the chosen ones, so none of their data is copied as boot code.
    // At least sector 0 is taken, even if something claims to begin there.
    if (disk.GetMbr()) {
        uint64_t first = kBootAreaEnd;
        for (uint32_t i = 0; i < disk.GetPartitionCount(); ++i)
            first = std::min(first, disk.GetPartition(i)->GetBegin());
        for (uint32_t i = 0; i < disk.GetTableCount(); ++i)
            first = std::min(first, disk.GetTable(i)->GetBegin());
        bootArea = std::max<uint64_t>(1, first);
    }
    run.Plan(bootArea * source.SectorSize());
    for (uint32_t i = 0; i < disk.GetTableCount(); ++i)
        run.Plan(disk.GetTable(i)->GetSize() * source.SectorSize());
    // Kept in the order of partitions, because CopyVolume must subtract the same figure that was
    // planned for its volume.
    std::vector<uint64_t> estimates;
    for (CPartitionObject* partition : partitions) {
        estimates.push_back(CCloneRun::Estimate(*partition));
        run.Plan(estimates.back());
    }

    // As large as the whole source even when few partitions are chosen, since they keep their
    // start sectors.
    if (!run.CreateDestination(disk.GetSizeInSectors(), source.SectorSize()))
        return false;
    // A named object, so it lives until the last volume is copied; a temporary would end with this
    // statement.
    const CCopyTogether together(std::vector<IVolume*>(partitions.begin(), partitions.end()));
    // Boot area and tables together are stage 1, then one stage per partition: three partitions
    // make 4 stages, and the first of them reports 2.
    const unsigned stages = 1 + (unsigned)partitions.size();
    run.Operation(1, stages);
    if (!run.CopyRange(source, 0, bootArea))
        return false;
    // Tables are copied unchanged, so partitions that were not chosen keep their entries although
    // their contents are not copied.
    for (uint32_t i = 0; i < disk.GetTableCount(); ++i)
        if (!run.CopyRange(source, disk.GetTable(i)->GetBegin(), disk.GetTable(i)->GetSize()))
            return false;
    for (size_t i = 0; i < partitions.size(); ++i) {
        run.Operation((unsigned)i + 2, stages);
        if (!run.CopyVolume(*partitions[i], partitions[i]->GetBegin(), estimates[i]))
            return false;
    }
    return run.Finish();
}

// Turns the caller's entries into partitions of this disk before anything is created, so a bad
// entry costs no destination. The run comes first because it releases the builder on the early
// returns too. A count of 0 is valid and copies just the boot area and tables.
template <class Parameters, class Describe>
bool ClonePartitions(CDiskObject& disk, IAbstractDiskImageBuilder* builder, const Parameters* entries, uint32_t count,
                     const CloneCancelFlag* cancel, err_status_t* status, CloneOperationCallback onOperation,
                     CloneProgressCallback onProgress, std::string* failureText, Describe describe)
{
    CCloneRun run(builder, cancel, status, onOperation, onProgress, failureText);
    if (!run.HasBuilder() || (count && !entries))
        return run.Fail(KES_E_INVALID_ARG);
    std::vector<CPartitionObject*> partitions;
    for (uint32_t i = 0; i < count; ++i) {
        CPartitionObject* partition = disk.FindPartition(entries[i].partition);
        if (!partition) {
            log_release("", kLogCategory, 0, "Clone of disk %u: entry %u names no partition of it", disk.GetNumber(), i);
            return run.Fail(KES_E_NOT_FOUND);
        }
        describe(entries[i], *partition);
        partitions.push_back(partition);
    }
    return CloneDisk(disk, run, partitions);
}

}   // namespace

// The flags of an entry are only logged; the layout comes from the source disk.
bool CDiskObject::CloneBasic(IAbstractDiskImageBuilder* builder, const CloneBasicPartitionParameters* partitions,
                             uint32_t count, const CloneCancelFlag* cancel, err_status_t* status,
                             CloneOperationCallback onOperation, CloneProgressCallback onProgress,
                             std::string* failureText)
{
    log_release("", kLogCategory, 0, "Clone of basic disk %u, %u partitions", m_uiNumber, count);
    return ClonePartitions(*this, builder, partitions, count, cancel, status, onOperation, onProgress, failureText,
                           [](const CloneBasicPartitionParameters& entry, const CPartitionObject& partition) {
                               log_release("", kLogCategory, 2, "Clone partition %u flags %u %u", partition.GetNumber(),
                                           entry.flags[0], entry.flags[1]);
                           });
}

bool CDiskObject::CloneGpt(IAbstractDiskImageBuilder* builder, const CloneGptPartitionParameters* partitions,
                           uint32_t count, const CloneCancelFlag* cancel, err_status_t* status,
                           CloneOperationCallback onOperation, CloneProgressCallback onProgress,
                           std::string* failureText)
{
    log_release("", kLogCategory, 0, "Clone of GPT disk %u, %u partitions", m_uiNumber, count);
    // Only the MBR type is turned away here; an unreadable disk fails later in CloneDisk. The run
    // exists just to release the builder and report the error.
    if (m_uiType == DiskMbr) {
        CCloneRun run(builder, cancel, status, onOperation, onProgress, failureText);
        log_release("", kLogCategory, 0, "Clone: disk %u is not a GPT disk", m_uiNumber);
        return run.Fail(KES_E_INVALID_ARG);
    }
    return ClonePartitions(*this, builder, partitions, count, cancel, status, onOperation, onProgress, failureText,
                           [](const CloneGptPartitionParameters& entry, const CPartitionObject& partition) {
                               // The layout stays the source's: flags and number are only told.
                               log_release("", kLogCategory, 2, "Clone GPT partition %u flags %u %u %u %u number %u",
                                           partition.GetNumber(), entry.flags[0], entry.flags[1], entry.flags[2],
                                           entry.flags[3], entry.number);
                           });
}

// Builds a new MBR disk from volumes that may come from different disks: check and lay out the
// entries, create the disk, write the table, then copy the volumes to the starts in the layout. No
// boot area is copied from a source.
bool CComputerObject::CloneToBasic(IAbstractDiskImageBuilder* builder, uint32_t diskSignature,
                                   const Clone2BasicEntry* entries, uint32_t count, const CloneCancelFlag* cancel,
                                   err_status_t* status, CloneOperationCallback onOperation,
                                   CloneProgressCallback onProgress, std::string* failureText)
{
    log_release("", kLogCategory, 0, "Clone of %u volumes into a new MBR disk", count);
    CCloneRun run(builder, cancel, status, onOperation, onProgress, failureText);
    if (!run.HasBuilder() || count == 0 || !entries)
        return run.Fail(KES_E_INVALID_ARG);
    std::vector<Fdisk::CreatePartitionParameters> layout(count);
    std::vector<uint64_t> estimates(count);
    // The first volume sets the sector size for all. The 0 for a null volume is never used, as the
    // loop rejects that entry first.
    const uint32_t sectorSize = entries[0].volume ? entries[0].volume->GetSectorSize() : 0;
    for (uint32_t i = 0; i < count; ++i) {
        IVolume* volume = entries[i].volume;
        if (!volume || !Owns(volume)) {
            log_release("", kLogCategory, 0, "Clone: entry %u names no volume of this computer", i);
            return run.Fail(KES_E_NOT_FOUND);
        }
        if (volume->GetSectorSize() != sectorSize) {
            log_release("", kLogCategory, 0, "Clone: the volumes differ in sector size");
            return run.Fail(KES_E_SECTOR_SIZE);
        }
        Fdisk::CreatePartitionParameters& p = layout[i];
        // Not the final position: the start used for copying is read from layout after the Fdisk
        // calls.
        p.start = 0;
        p.size = volume->GetSizeInSectors();
        // An MBR has four primary slots. Up to four volumes are all primary; with six, the first
        // three get numbers 1 to 3 and the others get number 0, which leaves the fourth slot for
        // an extended partition.
        p.primary = i < 3 || count <= 4;
        p.number = p.primary ? i + 1 : 0;
        p.active = entries[i].active;
        // A partition type of 0 in the entry means that it is derived from the volume.
        p.type = entries[i].partitionType ? entries[i].partitionType : Fdisk::GetPartitionTypeOfVolume(*volume);
        estimates[i] = CCloneRun::Estimate(*volume);
        run.Plan(estimates[i]);
    }
    if (!run.CreateDestination(Fdisk::RequiredSectors(layout.data(), count), sectorSize))
        return false;
    CWrapError error;
    // Comes before the volumes are copied, because their target sectors are taken from the layout
    // afterwards.
    if (!Fdisk::CreatePartitionTable(layout.data(), count, run.Destination(), diskSignature, error))
        return run.Fail(error.GetCode());
    std::vector<IVolume*> volumes;
    for (uint32_t i = 0; i < count; ++i)
        volumes.push_back(entries[i].volume);
    // Declared after run, so it is destroyed before the destination is closed and the builder
    // released.
    const CCopyTogether together(volumes);
    for (uint32_t i = 0; i < count; ++i) {
        run.Operation(i + 1, count);
        if (!run.CopyVolume(*entries[i].volume, layout[i].start, estimates[i]))
            return false;
    }
    return run.Finish();
}

}   // namespace Kestrune
}   // namespace Zolvane
