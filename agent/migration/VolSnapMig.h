#pragma once
// One volume of a migration item, copied from a snapshot of its file system into the item's remote
// disk image: the snapshot delivers the blocks in use, which go out as asynchronous sector writes,
// a bounded number in flight. An interrupt stops the transfer between two steps; what was read and
// not acknowledged stays pending and goes out first when the item is resumed.

#include <stdint.h>

#include <list>
#include <memory>

#include "agent/migration/PageAlignedBuffer.h"
#include "agent/migration/RsmMigServerCtx.h"
#include "platform/communication/RmdiImage.h"
#include "platform/kestrune/Fdisk.h"
#include "platform/kestrune/Volume.h"

// A block of the volume on its way to the image: read into its own buffer, or lent by a snapshot
// that read it ahead, so that it goes from the disk to the socket without a copy.
class DiskOp : public Utils::CPageAlignedBuffer {
public:
    DiskOp() = default;
    // The job goes first: letting go of it waits until the transport holds nothing of the bytes.
    ~DiskOp() override { job.reset(); }

    const void* Bytes() const { return lent ? static_cast<const void*>(lent.get()) : Data(); }

    uint64_t start = 0;   // absolute sector on the image
    uint64_t count = 0;   // sectors
    std::shared_ptr<const uint8_t> lent;
    SmartPtr<Rmdi::ImageIo::Job> job;
};

class VolSnapMig {
public:
    // Blocks read and not yet acknowledged, at most.
    static constexpr uint64_t kCacheSectors = 73728;
    // One read takes at most this many sectors (rounded up to the snapshot's block unit).
    static constexpr uint64_t kMaxReadSectors = 4096;
    // A flush is asked for each time the bytes posted cross a multiple of this.
    static constexpr uint64_t kFlushBytes = 32ull << 20;
    // The snapshot reads runs of at most this many sectors.
    static constexpr uint32_t kSnapshotRunSectors = 4096;

    // `volume` stays its computer's and must outlive the item.
    VolSnapMig(Zolvane::Kestrune::IVolume* volume, const SmartPtr<CRsmMigServerCtx::ProgressTracker>& tracker);
    // Releases the snapshot, then what is pending, then the tracker.
    ~VolSnapMig();
    VolSnapMig(const VolSnapMig&) = delete;
    VolSnapMig& operator=(const VolSnapMig&) = delete;

    // One attempt: copies the volume into sectors [start, start + size) of the image behind `io`
    // and lets the disk API check the file system there. The first attempt takes the snapshot;
    // later ones go on where it stopped, but for a snapshot of frozen file systems, which is let go
    // when an attempt ends (they are thawed first): the next attempt takes a new one.
    AgentStatus Migrate(Rmdi::ImageIo& io, uint64_t start, uint64_t size);

    Zolvane::Kestrune::IVolume* Volume() const { return m_pVolume; }
    const std::list<SmartPtr<DiskOp>>& Pending() const { return m_Pending; }
    bool HasSnapshot() const { return m_pSnapshot != nullptr; }

    // Bytes this volume counts for in the overall progress; set by the registry.
    uint64_t weight = 0;
    VolumeProgress progress;
    // Where the volume goes when its entry creates a new partition table.
    Zolvane::Kestrune::Fdisk::CreatePartitionParameters partitionParams = {};

private:
    AgentStatus OpenSnapshot();

    std::list<SmartPtr<DiskOp>> m_Pending;
    Zolvane::Kestrune::IVolume* const m_pVolume;
    Zolvane::Kestrune::ISnapshot* m_pSnapshot = nullptr;
};
