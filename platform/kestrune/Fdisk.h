#pragma once
// MBR partition tables on a disk the caller hands over: a new table for a list of volumes, the CHS
// fields of an existing one, and the partition type that suits a file system.

#include <stdint.h>

#include "platform/kestrune/IAbstractDiskImage.h"
#include "platform/kestrune/Volume.h"

namespace Zolvane {
namespace Kestrune {
namespace Fdisk {

struct CreatePartitionParameters {
    uint64_t start;    // written by CreatePartitionTable
    uint64_t size;     // sectors
    bool primary;
    uint32_t number;   // primary: 1 to 4 (another value takes the next free slot); logical: written
    bool active;
    uint8_t type;
};

// Sector of the first partition: 128 tracks of 63 sectors.
constexpr uint64_t kFirstPartitionSector = 8064;
// Every logical partition follows its EBR at one track's distance.
constexpr uint64_t kLogicalGap = 63;

// The disk size that a layout needs: kFirstPartitionSector + the sizes + kLogicalGap per logical.
uint64_t RequiredSectors(const CreatePartitionParameters* partitions, unsigned count);

// Writes an MBR and, for logical partitions, an extended partition with its EBR chain: the primary
// partitions one after the other from kFirstPartitionSector, then the logical ones, each behind its
// EBR. Fills in the starts and the logical numbers (5, 6, ...). Fails, writing nothing, when the
// layout needs more than the disk or an MBR can hold.
bool CreatePartitionTable(CreatePartitionParameters* partitions, unsigned count, IAbstractDiskImage* image,
                          CWrapError& error);
// The same with a chosen disk signature (0 picks one).
bool CreatePartitionTable(CreatePartitionParameters* partitions, unsigned count, IAbstractDiskImage* image,
                          uint32_t diskSignature, CWrapError& error);

// Rewrites the CHS fields of every MBR and EBR entry from its LBA fields (255 heads, 63 sectors per
// track; 1023/254/63 beyond). A disk without an MBR signature has nothing to repair.
bool RepairPTableCHS(IAbstractDiskImage* image, CWrapError& error);

// 0x83 Linux (also for unknown types), 0x82 swap, 0x07 NTFS, 0x0C FAT.
uint8_t GetPartitionTypeByFs(FsType type, bool lba, unsigned long long sectors);
// The type of a new partition that holds `volume`: 0x8E for an LVM physical volume, else that of its
// file system.
uint8_t GetPartitionTypeOfVolume(IVolume& volume);

// CHS bytes (head, sector with cylinder bits 8-9, cylinder bits 0-7) of an LBA.
void LbaToChs(uint64_t lba, uint8_t chs[3]);

}   // namespace Fdisk
}   // namespace Kestrune
}   // namespace Zolvane
