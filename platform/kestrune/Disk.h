#pragma once
// A disk of the disk API: its partition table, its partitions, the sectors that hold its tables,
// sector reads and the clones of the whole disk. Owned by its computer.

#include <stdint.h>

#include <string>

#include "common/ErrStatus.h"
#include "common/Uuid.h"
#include "platform/kestrune/Clone.h"
#include "platform/kestrune/IAbstractDiskImageBuilder.h"
#include "platform/kestrune/Volume.h"

namespace Zolvane {
namespace Kestrune {

enum DiskType : uint32_t {
    DiskMbr = 0,   // also a disk without a partition table that is one file system: no MBR, one volume
    DiskGpt = 2,
    DiskUnreadable = 0xFF,   // no partition table was read from it; GetError and GetErrorText say why
};

// A run of sectors of a disk: the MBR, an EBR, a GPT header or a GPT entry array.
class IDiskArea {
public:
    virtual uint64_t GetBegin() const = 0;
    virtual uint64_t GetSize() const = 0;

protected:
    virtual ~IDiskArea() = default;
};

class IDisk {
public:
    virtual uint32_t GetType() const = 0;
    // KES_SUCCESS, or why the disk is DiskUnreadable.
    virtual uint32_t GetError() const = 0;
    // The same in words, to follow "Disk N (device)": "has no partition table", "is unreadable: ...";
    // empty for a disk whose tables were read.
    virtual const char* GetErrorText() const { return ""; }
    virtual uint32_t GetNumber() const = 0;
    virtual uint64_t GetSizeInSectors() const = 0;
    virtual uint32_t GetSectorSize() const = 0;
    // GPT: the disk GUID; MBR: the disk signature as the first field, the rest 0; one file system
    // without a table: its UUID where it has one of that form, else the null UUID.
    virtual Uuid GetUuid() const = 0;
    // The path the disk was opened from ("/dev/sda"), or the name of a virtual disk.
    virtual const char* GetDeviceName() const { return ""; }

    // Partitions in table order: MBR primary 1 to 4, then logical; GPT by entry index.
    virtual uint32_t GetPartitionCount() const = 0;
    virtual IPartition* GetPartition(uint32_t index) const = 0;
    virtual IPartition* GetPartitionByNumber(uint32_t number) const = 0;
    // Sector 0 of an MBR or GPT disk; null when the disk is unreadable or has no table.
    virtual const IDiskArea* GetMbr() const = 0;
    // MBR: the EBRs; GPT: primary header, primary array, backup array, backup header.
    virtual uint32_t GetTableCount() const = 0;
    virtual const IDiskArea* GetTable(uint32_t index) const = 0;

    virtual bool ReadSectors(uint64_t start, void* buffer, uint64_t count) = 0;

    // Copy the boot area, the tables and the listed partitions (ext: the blocks in use) to the
    // same sectors of a disk the builder creates with this disk's size; a disk without a table
    // gets its volume alone.
    virtual bool CloneBasic(IAbstractDiskImageBuilder* builder, const CloneBasicPartitionParameters* partitions,
                            uint32_t count, const CloneCancelFlag* cancel, err_status_t* status,
                            CloneOperationCallback onOperation, CloneProgressCallback onProgress,
                            std::string* failureText = nullptr) = 0;
    virtual bool CloneGpt(IAbstractDiskImageBuilder* builder, const CloneGptPartitionParameters* partitions,
                          uint32_t count, const CloneCancelFlag* cancel, err_status_t* status,
                          CloneOperationCallback onOperation, CloneProgressCallback onProgress,
                          std::string* failureText = nullptr) = 0;

protected:
    virtual ~IDisk() = default;
};

}   // namespace Kestrune
}   // namespace Zolvane
