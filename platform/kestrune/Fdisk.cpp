/*
 * Writes MBR partition tables to a disk image, corrects the CHS fields of existing ones and picks
 * partition type bytes. CreatePartitionTable plans the complete layout in memory, with slots,
 * start sectors and the EBR chain, before it writes a sector, and hands starts and numbers back to
 * the caller only after the flush. RepairPTableCHS goes the other way: it parses the table on the
 * image, recomputes CHS from the sector numbers and rewrites only sectors that differ. Both rely
 * on LbaToChs for the encoding.
 */
#include "platform/kestrune/Fdisk.h"

#include <QtEndian>
#include <string.h>
#include <sys/random.h>
#include <time.h>

#include <map>
#include <vector>

#include "common/Logger.h"
#include "diskimage/Partition.h"
#include "platform/kestrune/SectorSource.h"
#include "platform/kestrune/TableImage.h"

namespace Zolvane {
namespace Kestrune {
namespace Fdisk {

namespace {

constexpr uint32_t kHeads = 255;
constexpr uint32_t kSectorsPerTrack = 63;
// The first sector CHS cannot express: 1024 * 255 * 63 = 16450560, about 8.4 GB with 512-byte
// sectors.
constexpr uint64_t kMaxChsLba = 1024ULL * kHeads * kSectorsPerTrack;
constexpr uint8_t kExtendedType = 0x05;
constexpr uint8_t kExtendedLbaType = 0x0F;
constexpr uint8_t kActive = 0x80;
constexpr uint8_t kLvmPhysicalVolumeType = 0x8E;
constexpr uint64_t kMbrLimit = 1ULL << 32;   // LBA fields are 32 bits wide

// One MBR or EBR sector being built; the rest of a larger sector stays zero.
struct TableSector {
    uint64_t lba;
    _legacy_mbr mbr;
};

// CHS fields take the absolute position while FirstSector takes the relative one, and the two
// differ inside an extended partition. The count must be at least 1, because the last sector is
// start + count - 1: start 2048 with count 2048 ends at 4095. The 32-bit casts depend on the
// caller's check against kMbrLimit.
void SetEntry(_legacy_mbr_entry& entry, uint8_t type, bool active, uint64_t absoluteStart, uint64_t relativeStart,
              uint64_t count)
{
    entry.BootIndicator = active ? kActive : 0;
    entry.Type = type;
    LbaToChs(absoluteStart, entry.StartChs);
    LbaToChs(absoluteStart + count - 1, entry.EndChs);
    qToLittleEndian<uint32_t>((uint32_t)relativeStart, entry.FirstSector);
    qToLittleEndian<uint32_t>((uint32_t)count, entry.SectorCount);
}

bool WriteSector(IAbstractDiskImage* image, uint32_t sectorSize, uint64_t lba, const _legacy_mbr& mbr)
{
    AlignedBlock block(sectorSize);
    if (!block.data)
        return false;
    // Sectors can be larger than the table structure, so the remainder is zeroed. The copy needs
    // sectorSize to be at least sizeof(mbr), which CreatePartitionTable checks beforehand.
    memset(block.data, 0, sectorSize);
    memcpy(block.data, &mbr, sizeof(mbr));
    return image->Write(lba, 1, block.data);
}

uint32_t NewSignature()
{
    uint32_t value = 0;
    // Zero is drawn again because a signature of 0 means "choose one" to CreatePartitionTable. If
    // getrandom fails, the clock supplies the value.
    while (value == 0)
        if (getrandom(&value, sizeof(value), 0) != (ssize_t)sizeof(value))
            value = (uint32_t)time(nullptr);
    return value;
}

}   // namespace

void LbaToChs(uint64_t lba, uint8_t chs[3])
{
    // These values stay for sectors beyond the CHS range and encode as the bytes FE FF FF. Within
    // the range, sector 2048 becomes cylinder 0, head 32, sector 33, as sectors count from 1.
    uint32_t cylinder = 1023, head = 254, sector = 63;
    if (lba < kMaxChsLba) {
        cylinder = (uint32_t)(lba / (kHeads * kSectorsPerTrack));
        head = (uint32_t)((lba / kSectorsPerTrack) % kHeads);
        sector = (uint32_t)(lba % kSectorsPerTrack) + 1;
    }
    chs[0] = (uint8_t)head;
    // The low six bits hold the sector and the top two hold bits 8 and 9 of the cylinder. Cylinder
    // 300 (0x12C) puts 0x40 here and 0x2C in the next byte.
    chs[1] = (uint8_t)((sector & 0x3F) | ((cylinder >> 2) & 0xC0));
    chs[2] = (uint8_t)(cylinder & 0xFF);
}

// Gives the end of the layout with the partitions packed one after another, each logical one
// preceded by a gap for its EBR. A primary of 1000 sectors and a logical of 500 need
// kFirstPartitionSector + 1000 + kLogicalGap + 500. CreatePartitionTable places partitions by the
// same sum, so the two have to change together.
uint64_t RequiredSectors(const CreatePartitionParameters* partitions, unsigned count)
{
    uint64_t sectors = kFirstPartitionSector;
    for (unsigned i = 0; i < count; ++i)
        sectors += partitions[i].size + (partitions[i].primary ? 0 : kLogicalGap);
    return sectors;
}

bool CreatePartitionTable(CreatePartitionParameters* partitions, unsigned count, IAbstractDiskImage* image,
                          CWrapError& error)
{
    // Signature 0 requests a random one.
    return CreatePartitionTable(partitions, count, image, 0, error);
}

bool CreatePartitionTable(CreatePartitionParameters* partitions, unsigned count, IAbstractDiskImage* image,
                          uint32_t diskSignature, CWrapError& error)
{
    AbstractDiskImageParameters disk = {};
    // A null list is accepted when count is 0, which writes an empty table.
    if (!image || (count && !partitions)) {
        log_release("", kLogCategory, 0, "Partition table: no disk or no partitions given");
        return error.Fail(KES_E_INVALID_ARG);
    }
    if (!image->GetDiskParameters(disk) || disk.sectorSize < sizeof(_legacy_mbr)) {
        log_release("", kLogCategory, 0, "Partition table: the disk's parameters cannot be read");
        return error.Fail(KES_E_READ);
    }

    // Primary partitions take MBR slots by their numbers, the extended partition the first free
    // slot after them; logical partitions follow the primary ones on the disk.
    std::vector<unsigned> primaries, logicals;
    for (unsigned i = 0; i < count; ++i) {
        // SetEntry could not work out a last sector for a partition without any.
        if (partitions[i].size == 0) {
            log_release("", kLogCategory, 0, "Partition table: partition %u has no sectors", i);
            return error.Fail(KES_E_LAYOUT);
        }
        (partitions[i].primary ? primaries : logicals).push_back(i);
    }
    // The logical partitions share one slot: three primary and two logical need 4 slots and fit,
    // four primary and one logical need 5 and do not.
    const size_t slotsNeeded = primaries.size() + (logicals.empty() ? 0 : 1);
    if (slotsNeeded > 4) {
        log_release("", kLogCategory, 0, "Partition table: %zu primary and %zu logical partitions need %zu MBR slots",
                    primaries.size(), logicals.size(), slotsNeeded);
        return error.Fail(KES_E_LAYOUT);
    }
    bool used[4] = {};
    std::map<unsigned, unsigned> slotOf;
    // Requested numbers are served before the remaining partitions are placed, so a partition
    // without one cannot take a slot that a later one asks for. With numbers 0 and 1, the second
    // gets slot 0 and the first then gets slot 1. If two ask for the same number, the earlier in
    // the list wins.
    for (unsigned i : primaries)
        if (partitions[i].number >= 1 && partitions[i].number <= 4 && !used[partitions[i].number - 1]) {
            used[partitions[i].number - 1] = true;
            slotOf[i] = partitions[i].number - 1;
        }
    auto freeSlot = [&used]() {
        for (unsigned s = 0; s < 4; ++s)
            if (!used[s]) {
                used[s] = true;
                return s;
            }
        // Not reached, because the slot count was checked above. An index of 4 would lie past the
        // end of Entries.
        return 4u;
    };
    for (unsigned i : primaries)
        if (!slotOf.count(i))
            slotOf[i] = freeSlot();

    const uint64_t required = RequiredSectors(partitions, count);
    if (required < kFirstPartitionSector || required > disk.sizeInSectors || required > kMbrLimit) {
        log_release("", kLogCategory, 0, "Partition table: the layout needs %llu sectors, the disk has %llu",
                    (unsigned long long)required, (unsigned long long)disk.sizeInSectors);
        return error.Fail(KES_E_LAYOUT);
    }

    std::vector<TableSector> sectors(1);
    memset(&sectors[0].mbr, 0, sizeof(_legacy_mbr));
    sectors[0].lba = 0;
    // Refers into the vector, so it must not be used after the first push_back below, which may
    // move the elements. That is why the extended entry is set before the loop over the logical
    // partitions.
    _legacy_mbr& mbr = sectors[0].mbr;
    qToLittleEndian<uint32_t>(diskSignature ? diskSignature : NewSignature(), mbr.BootCode + 440);
    mbr.Signature[0] = 0x55;
    mbr.Signature[1] = 0xAA;

    uint64_t next = kFirstPartitionSector;
    std::vector<uint64_t> starts(count);
    // Places on the disk follow the order of the list, not the slots, so partition 2 may lie
    // before partition 1.
    for (unsigned i : primaries) {
        starts[i] = next;
        SetEntry(mbr.Entries[slotOf[i]], partitions[i].type, partitions[i].active, next, next, partitions[i].size);
        next += partitions[i].size;
    }
    std::vector<uint32_t> numbers(count);
    for (unsigned i : primaries)
        numbers[i] = slotOf[i] + 1;
    if (!logicals.empty()) {
        const uint64_t extendedStart = next;
        // Reaches to the end of the layout, so that the EBRs and logical partitions all lie inside
        // the extended partition.
        const uint64_t extendedSize = required - extendedStart;
        const unsigned extendedSlot = freeSlot();
        // The LBA type is chosen once the layout passes the CHS range. A layout of 16450560
        // sectors ends at the last sector CHS can express and keeps the plain type, and one sector
        // more switches.
        const uint8_t extendedType = required > kMaxChsLba ? kExtendedLbaType : kExtendedType;
        SetEntry(mbr.Entries[extendedSlot], extendedType, false, extendedStart, extendedStart, extendedSize);
        // Each logical partition gets an EBR directly before its gap, the first one at the start
        // of the extended partition. Entry 0 gives the partition relative to its own EBR, hence
        // kLogicalGap. Entry 1 gives the next EBR relative to the extended partition. If the first
        // logical partition has 1000 sectors, that link is kLogicalGap + 1000.
        for (size_t k = 0; k < logicals.size(); ++k) {
            const unsigned i = logicals[k];
            TableSector ebr;
            memset(&ebr.mbr, 0, sizeof(_legacy_mbr));
            ebr.lba = next;
            starts[i] = next + kLogicalGap;
            // Logical partitions are numbered from 5 in list order, whatever number the caller
            // asked for.
            numbers[i] = (uint32_t)(5 + k);
            SetEntry(ebr.mbr.Entries[0], partitions[i].type, partitions[i].active, starts[i], kLogicalGap,
                     partitions[i].size);
            next = starts[i] + partitions[i].size;
            // The last EBR keeps an empty second entry, which ends the chain.
            if (k + 1 < logicals.size()) {
                // The link covers the next EBR and its partition, relative to the extended partition.
                const uint64_t linkSize = kLogicalGap + partitions[logicals[k + 1]].size;
                SetEntry(ebr.mbr.Entries[1], kExtendedType, false, next, next - extendedStart, linkSize);
            }
            ebr.mbr.Signature[0] = 0x55;
            ebr.mbr.Signature[1] = 0xAA;
            sectors.push_back(ebr);
        }
    }

    for (const TableSector& sector : sectors)
        if (!WriteSector(image, disk.sectorSize, sector.lba, sector.mbr)) {
            log_release("", kLogCategory, 0, "Partition table: sector %llu cannot be written",
                        (unsigned long long)sector.lba);
            return error.Fail(KES_E_WRITE);
        }
    if (!image->Flush()) {
        log_release("", kLogCategory, 0, "Partition table: the disk cannot be flushed");
        return error.Fail(KES_E_WRITE);
    }
    // The caller's parameters change only here, so after a failure they still hold what was passed
    // in.
    for (unsigned i = 0; i < count; ++i) {
        partitions[i].start = starts[i];
        partitions[i].number = numbers[i];
    }
    return true;
}

bool RepairPTableCHS(IAbstractDiskImage* image, CWrapError& error)
{
    std::unique_ptr<CImageSource> source = CImageSource::Create(image, "CHS repair", error);
    if (!source)
        return false;
    const uint32_t ss = source->SectorSize();
    _legacy_mbr first;
    if (!ReadBytes(*source, 0, sizeof(first), &first))
        return error.Fail(KES_E_READ);
    // A disk without a table counts as success, since there are no CHS fields to correct.
    if (qFromLittleEndian<uint16_t>(first.Signature) != 0xAA55) {
        log_release("", kLogCategory, 0, "CHS repair: no MBR signature, nothing to repair");
        return true;
    }
    CTableImage table(*source);
    CPartition::Map records;
    const DiskImageResult code = CPartition::EnumeratePartitions(&table, records);
    // MbrPartitionsAdded is let through although it counts as failed, as when a disk's tables are
    // read.
    if (failed(code) && code != DiskImageResult::MbrPartitionsAdded) {
        log_release("", kLogCategory, 0, "CHS repair: the partition table cannot be read (0x%x)", toZlvResult(code));
        return error.Fail(code == DiskImageResult::ReadFailed ? KES_E_READ : KES_E_BAD_TABLE);
    }

    // The records of each MBR and EBR sector; GPT entries have no CHS fields.
    std::map<uint64_t, std::vector<const CPartition::INFO*>> bySector;
    // Entry serves below as an index into the four entries of a sector, hence the limit. The
    // collected pointers refer into records, which must stay unchanged until the loop below is
    // done.
    for (const auto& item : records)
        if (item.second.Parent != CPartition::kGptParent && item.second.Entry < 4)
            bySector[item.second.Table].push_back(&item.second);

    AlignedBlock block(ss);
    if (!block.data)
        return error.Fail(KES_E_NO_MEMORY);
    uint32_t changed = 0;
    for (const auto& sector : bySector) {
        // The sector is read in full and changed in place, so its boot code, signature and LBA
        // fields go back as they were.
        if (!image->Read(sector.first, 1, block.data))
            return error.Fail(KES_E_READ);
        auto* mbr = reinterpret_cast<_legacy_mbr*>(block.data);
        bool dirty = false;
        for (const CPartition::INFO* info : sector.second) {
            const bool extended = info->Type == 0x05 || info->Type == 0x0F || info->Type == 0x85;
            // For extended records End is taken as the sector after the last, for others as the
            // last itself. A range of 2048 sectors from 2048 has End 4096 in the first case and
            // 4095 in the second, and both give 4095 here.
            const uint64_t last = extended ? info->End - 1 : info->End;
            _legacy_mbr_entry& entry = mbr->Entries[info->Entry];
            uint8_t start[3], end[3];
            LbaToChs(info->Start, start);
            LbaToChs(last, end);
            // Comparing first keeps correct sectors from being written, so a second run over a
            // repaired disk writes nothing.
            if (memcmp(start, entry.StartChs, 3) != 0 || memcmp(end, entry.EndChs, 3) != 0) {
                memcpy(entry.StartChs, start, 3);
                memcpy(entry.EndChs, end, 3);
                dirty = true;
            }
        }
        if (dirty) {
            if (!image->Write(sector.first, 1, block.data))
                return error.Fail(KES_E_WRITE);
            ++changed;
        }
    }
    if (changed && !image->Flush())
        return error.Fail(KES_E_WRITE);
    log_release("", kLogCategory, 2, "CHS repair: %u of %zu table sectors rewritten", changed, bySector.size());
    return true;
}

// The file system type alone decides. Types without a case, which include the ext family, get
// 0x83.
uint8_t GetPartitionTypeByFs(FsType type, bool, unsigned long long)
{
    switch (type) {
    case FsSwap:
        return 0x82;
    case FsNtfs:
        return 0x07;
    case FsFat:
        return 0x0C;
    default:
        return 0x83;
    }
}

uint8_t GetPartitionTypeOfVolume(IVolume& volume)
{
    // The name is checked first because GetPartitionTypeByFs has no case for LVM. strcmp requires
    // GetFsName to return a string and not null.
    if (!strcmp(volume.GetFsName(), "LVM2_member"))
        return kLvmPhysicalVolumeType;
    return GetPartitionTypeByFs(volume.GetFsInfo().type, true, volume.GetSizeInSectors());
}

}   // namespace Fdisk
}   // namespace Kestrune
}   // namespace Zolvane
