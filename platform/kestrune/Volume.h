#pragma once
// Volumes of the disk API: partitions of a disk and LVM logical volumes, each with its file system
// and the snapshot that delivers the blocks the file system uses. The objects belong to their
// computer and live until it is released.

#include <stdint.h>

#include <memory>
#include <string>

#include "common/Uuid.h"
#include "platform/kestrune/WrapError.h"

namespace Zolvane {
namespace Kestrune {

// What libblkid finds on a volume; ext file systems are read through libext2fs, every other type
// is copied whole.
enum FsType : uint32_t {
    FsUnknown = 0,
    FsExt2 = 1,
    FsExt3 = 2,
    FsExt4 = 3,
    FsXfs = 4,
    FsSwap = 5,
    FsNtfs = 6,
    FsFat = 7,
    FsBtrfs = 8,
};

struct FsInfo {
    FsType type = FsUnknown;
    uint64_t totalBytes = 0;   // ext: blocks of the superblock; other types: the volume's size
    uint64_t freeBytes = 0;    // ext: free blocks of the superblock; other types: 0
    uint32_t blockSize = 0;    // ext: bytes per block; other types: 0
};

enum VolumeKind : uint32_t {
    VolumePartition = 1,
    VolumeLdm = 2,
    VolumeLvm = 3,
};

// Delivers a volume's data block by block: for ext file systems the blocks in use (the blocks
// before the first data block always), for everything else every sector. Offsets and counts are
// in sectors of the volume's sector size, counted from the volume's first sector.
class ISnapshot {
public:
    // raw: deliver every sector whatever the file system; maxRunSectors: the longest run that one
    // ReadNext reports or reads (0 keeps the default of 4096).
    virtual void SetReadMode(bool raw, uint32_t maxRunSectors) = 0;
    // 1: a file system mounted read-write is frozen from Init to Release; 0 (the default): such a
    // volume is refused.
    virtual void SetFreezeMode(uint32_t mode) = 0;
    // Opens the file system and reads its block map; sectors = what ReadNext will deliver in all.
    virtual bool Init(uint64_t& sectors, CWrapError& error) = 0;
    // Sectors per file-system block (1 when copied whole): runs start and end on whole units.
    virtual uint32_t GetBlockUnit() const = 0;
    // With a buffer: reads the next run, at most capacity sectors of it, and moves on. With no
    // buffer or a capacity of 0: reports the next run without moving. count 0: nothing is left.
    virtual bool ReadNext(void* buffer, uint64_t capacity, uint64_t& offset, uint64_t& count, CWrapError& error) = 0;
    // A snapshot that reads ahead into blocks of its own can lend them: LendNext moves on as
    // ReadNext with a buffer does, but hands out the bytes where they were read, at most capacity
    // sectors and never past the end of one block read ahead; `data` keeps them until its last
    // copy goes, which may outlive the snapshot.
    virtual bool CanLend() const { return false; }
    virtual bool LendNext(uint64_t capacity, std::shared_ptr<const uint8_t>& data, uint64_t& offset, uint64_t& count,
                          CWrapError& error)
    {
        (void)capacity;
        data.reset();
        offset = count = 0;
        return error.Fail(KES_E_STATE);
    }
    // True while it keeps file systems frozen: it is the volume's state only while they stay so, and
    // a copy that stops lets them go at once.
    virtual bool HoldsFreeze() const { return false; }
    // Thaws what Init froze and frees the snapshot.
    virtual void Release() = 0;

protected:
    virtual ~ISnapshot() = default;
};

class IVolume {
public:
    virtual uint32_t GetKind() const = 0;
    // LDM: the 16-byte GUID; LVM: the NUL-terminated UTF-16 name "vg/lv"; a partition: null.
    virtual const void* GetIdentity() const = 0;
    virtual uint64_t GetSizeInSectors() const = 0;
    virtual uint32_t GetSectorSize() const = 0;
    virtual FsInfo GetFsInfo() = 0;
    // The type name libblkid gives ("ext4", "xfs", "swap" ...); empty when it finds none.
    virtual const char* GetFsName() = 0;
    // ext: the superblock opens, the group descriptors and bitmaps read cleanly, free <= total and
    // the file system fits its volume. Other types pass.
    virtual bool CheckFs(CWrapError& error) = 0;
    bool CheckFs()
    {
        CWrapError error;
        return CheckFs(error);
    }
    // A new snapshot, released through its Release; null with the error set.
    virtual ISnapshot* CreateSnapshot(CWrapError& error) = 0;
    // The label libblkid gives; empty when there is none.
    virtual const char* GetFsLabel() { return ""; }
    // The file system's UUID as libblkid gives it (an ext journal device's included); empty when none.
    virtual const char* GetFsUuid() { return ""; }
    // A file system whose journal lies on another volume (an ext3/ext4 external journal, an xfs
    // external log): the UUID by which GetFsJournalFor of that volume names it. Empty for any other.
    virtual const char* GetFsJournalUuid() { return ""; }
    // A journal kept here for a file system on another volume: the UUID by which that file system's
    // GetFsJournalUuid names it (an ext journal device's own UUID, the file system UUID that an xfs
    // log carries). Empty for any other.
    virtual const char* GetFsJournalFor() { return ""; }
    // At most maxBytes from the start of the regular file at an absolute path of an ext file
    // system, symbolic links followed inside the file system; false when there is none.
    virtual bool ReadFsFile(const char* path, uint32_t maxBytes, std::string& content)
    {
        (void)path;
        (void)maxBytes;
        content.clear();
        return false;
    }

protected:
    virtual ~IVolume() = default;
};

// The number of the one volume of a disk without a partition table: a file system from the
// disk's first sector to its last.
constexpr uint32_t kWholeDiskVolume = 0;

class IPartition : public IVolume {
public:
    // MBR: 1 to 4 primary, 5 and up logical; GPT: the entry's index + 1; kWholeDiskVolume.
    virtual uint32_t GetNumber() const = 0;
    virtual uint64_t GetBegin() const = 0;   // first sector on the disk
    virtual uint64_t GetSize() const = 0;    // sectors
    virtual uint8_t GetPartitionType() const = 0;   // the MBR type byte; 0 on a GPT disk or without a table
    virtual Uuid GetPartitionTypeGuid() const = 0;  // the GPT entry's type; null on an MBR disk or without a table
    virtual bool IsActive() const = 0;

protected:
    ~IPartition() override = default;
};

}   // namespace Kestrune
}   // namespace Zolvane
