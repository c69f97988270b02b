/*
 * Builds the in-memory picture of one disk from its sector source. The constructor runs
 * ReadTables, which fills the type, UUID, table areas and partitions, and then settles what a
 * failure means: a disk with no table may still be taken as one volume by TakeWholeDisk, and any
 * other failure empties the half-filled state. Partitions get range sources cut from the disk's
 * own source, so they work in sectors relative to their start. The lookups afterwards only read
 * what construction left behind.
 */
#include "platform/kestrune/DiskObject.h"

#include <QtEndian>
#include <string.h>

#include "common/Logger.h"
#include "diskimage/Partition.h"
#include "platform/kestrune/FsProbe.h"
#include "platform/kestrune/TableImage.h"

namespace Zolvane {
namespace Kestrune {

namespace {

// Sectors of a GPT entry array of the header's size.
uint64_t ArraySectors(const CPartition::GPT_HEADER& header, uint32_t sectorSize)
{
    // The product is formed in 64 bits and rounded up to whole sectors: 128 entries of 128 bytes
    // are 16384 bytes, which is 32 sectors of 512 bytes or 4 of 4096.
    const uint64_t bytes = (uint64_t)header.EntryCount * header.EntrySize;
    return (bytes + sectorSize - 1) / sectorSize;
}

uint32_t FromDiskImageCode(DiskImageResult code)
{
    // Codes without a case of their own count as a failed read. ReadTables handles InvalidOffset
    // itself once it works on the GPT, because there the same code means a bad GPT.
    switch (code) {
    case DiskImageResult::MbrLoop:
    case DiskImageResult::InvalidOffset:
        return KES_E_BAD_TABLE;
    case DiskImageResult::NoMemory:
        return KES_E_NO_MEMORY;
    default:
        return KES_E_READ;
    }
}

// Why a disk's tables were not read, to follow "Disk N (device)". "Unreadable" is kept for a read
// that failed.
QByteArray ErrorText(uint32_t code)
{
    switch (code) {
    case KES_E_NO_MBR_SIGNATURE:
        return "has no partition table";
    case KES_E_BAD_GPT:
        return "has a GUID partition table that fails its checks";
    case KES_E_BAD_TABLE:
        return "has a partition table that does not fit the disk";
    case KES_E_NO_MEMORY:
        return "could not be read: out of memory";
    default:
        return "is unreadable: its partition table could not be read";
    }
}

}   // namespace

// The name is taken from m_pSource because the parameter has already been moved from. This relies
// on m_pSource being declared before m_Name in the class.
CDiskObject::CDiskObject(uint32_t number, std::unique_ptr<ISectorSource> source, dev_t hostDisk)
    : m_uiNumber(number), m_pSource(std::move(source)), m_HostDisk(hostDisk), m_Name(m_pSource->Name())
{
    m_uiError = ReadTables();
    // No table, or an MBR that lists nothing (a FAT or NTFS boot sector carries the MBR's
    // signature): the disk may be one file system from its first sector to its last.
    const bool undivided = m_uiError == KES_E_NO_MBR_SIGNATURE ||
                           (m_uiError == KES_SUCCESS && m_uiType == DiskMbr && m_Partitions.empty() && m_Tables.empty());
    // On success TakeWholeDisk has replaced the error, type and tables, so the failure branch
    // below must not run. An MBR that lists nothing and holds no file system stays a DiskMbr with
    // no partitions and no error.
    if (undivided && TakeWholeDisk())
        return;
    // ReadTables can fail halfway, with the MBR, some tables and some partitions already recorded.
    // They are dropped here so that an unreadable disk shows none of them.
    if (m_uiError != KES_SUCCESS) {
        m_uiType = DiskUnreadable;
        m_pMbr.reset();
        m_Tables.clear();
        m_Partitions.clear();
        m_ErrorText = ErrorText(m_uiError);
        log_release("", kLogCategory, 0, "Disk %u (%s) %s (0x%X)", m_uiNumber, m_pSource->Name().constData(),
                    m_ErrorText.constData(), m_uiError);
    }
}

bool CDiskObject::TakeWholeDisk()
{
    // The probe comes before any member is touched, which is what lets a false result leave the
    // disk as ReadTables left it.
    const FsProbeResult probe = ProbeFileSystem(*m_pSource);
    if (!probe.fileSystem)
        return false;
    const uint64_t sectors = m_pSource->Sectors();
    m_uiError = KES_SUCCESS;
    m_uiType = DiskMbr;
    m_Uuid = Uuid(probe.uuid.constData());
    // A boot sector with the MBR signature has made ReadTables record sector 0 as an MBR. That
    // must go, since a null GetMbr is how callers see that there is no table.
    m_pMbr.reset();
    m_Tables.clear();
    m_Partitions.clear();
    m_ErrorText.clear();
    const CPartitionObject::Entry entry = {kWholeDiskVolume, 0, sectors, 0, false, Uuid()};
    // The range covers the whole disk but is still a source of its own, as for a real partition.
    // Partitions are destroyed before the source beneath them because m_Partitions is declared
    // after m_pSource.
    std::unique_ptr<ISectorSource> source(new CRangeSource(*m_pSource, 0, sectors, m_Name));
    m_Partitions.emplace_back(new CPartitionObject(entry, std::move(source), Placement(0, sectors)));
    log_release("", kLogCategory, 0, "Disk %u (%s) has no partition table: its %s file system is its one volume",
                m_uiNumber, m_Name.constData(), probe.name.constData());
    return true;
}

void CDiskObject::SetPhysicalVolumeOf(const QByteArray& group)
{
    // Only the wording changes here. The type and the error code stay as the constructor set them.
    m_ErrorText = "is a physical volume of LVM volume group " + group +
                  " and has no partition table: only its logical volumes can be copied";
    log_release("", kLogCategory, 0, "Disk %u (%s) %s", m_uiNumber, m_pSource->Name().constData(),
                m_ErrorText.constData());
}

HostPlacement CDiskObject::Placement(uint64_t begin, uint64_t count) const
{
    // Turns sectors into bytes on the host device: with 512-byte sectors, begin 2048 becomes byte
    // 1048576.
    HostPlacement placement;
    placement.disk = m_HostDisk;
    placement.startBytes = begin * m_pSource->SectorSize();
    placement.sizeBytes = count * m_pSource->SectorSize();
    return placement;
}

uint32_t CDiskObject::ReadTables()
{
    const QByteArray name = m_pSource->Name();
    const uint64_t sectors = m_pSource->Sectors();
    _legacy_mbr mbr;
    // An empty disk is reported as a read error before any read is tried.
    if (sectors == 0 || !ReadBytes(*m_pSource, 0, sizeof(mbr), &mbr))
        return KES_E_READ;
    if (qFromLittleEndian<uint16_t>(mbr.Signature) != 0xAA55) {
        log_release("", kLogCategory, 0, "Disk %s has no MBR signature", name.constData());
        return KES_E_NO_MBR_SIGNATURE;
    }

    CTableImage image(*m_pSource);
    CPartition::Map table;
    // Zero can stand for "no GPT" because sector 0 holds the MBR and so cannot hold a GPT header.
    uint64_t gptSector = 0;
    DiskImageResult code = CPartition::ProcessMBR(&image, table, gptSector);
    if (failed(code))
        return FromDiskImageCode(code);
    m_pMbr.reset(new CDiskArea(0, 1));

    if (gptSector == 0) {
        m_uiType = DiskMbr;
        const unsigned char zeros[8] = {};
        m_Uuid = Uuid(qFromLittleEndian<uint32_t>(mbr.BootCode + 440), 0, 0, zeros);
    } else {
        CPartition::GPT_HEADER primary;
        code = CPartition::ReadGptHeader(&image, gptSector, primary);
        if (failed(code))
            return code == DiskImageResult::InvalidOffset ? KES_E_BAD_GPT : FromDiskImageCode(code);
        const uint64_t arraySectors = ArraySectors(primary, m_pSource->SectorSize());
        // EntriesLba is compared first so that the subtraction cannot wrap below zero. On a disk
        // of 1000 sectors, an array at sector 2 may take up to 998.
        if (!primary.Valid || primary.EntriesLba >= sectors || arraySectors > sectors - primary.EntriesLba) {
            log_release("", kLogCategory, 0, "Disk %s has no valid GPT at sector %llu", name.constData(),
                        (unsigned long long)gptSector);
            return KES_E_BAD_GPT;
        }
        // The records from ProcessMBR are discarded because EnumeratePartitions fills the map
        // again. Its MbrPartitionsAdded result counts as failed but is accepted, and the loop
        // below drops the MBR records it speaks of.
        table.clear();
        code = CPartition::EnumeratePartitions(&image, table);
        if (failed(code) && code != DiskImageResult::MbrPartitionsAdded)
            return code == DiskImageResult::InvalidOffset ? KES_E_BAD_GPT : FromDiskImageCode(code);
        m_uiType = DiskGpt;
        m_Uuid = primary.DiskGuid;
        // The order of these insertions is the index order GetTable promises. When the backup is
        // rejected the disk has two tables instead of four, so callers have to go by
        // GetTableCount.
        m_Tables.emplace_back(gptSector, 1);
        m_Tables.emplace_back(primary.EntriesLba, arraySectors);
        CPartition::GPT_HEADER backup;
        code = CPartition::ReadGptHeader(&image, primary.BackupLba, backup);
        // The backup counts only if it names the primary's sector as its own counterpart and its
        // array fits on the disk. Otherwise the disk stays usable and just a warning is logged.
        if (!failed(code) && backup.Valid && backup.BackupLba == gptSector && backup.EntriesLba < sectors &&
            ArraySectors(backup, m_pSource->SectorSize()) <= sectors - backup.EntriesLba) {
            m_Tables.emplace_back(backup.EntriesLba, ArraySectors(backup, m_pSource->SectorSize()));
            m_Tables.emplace_back(primary.BackupLba, 1);
        } else {
            log_release("", kLogCategory, 1, "Warning: disk %s has no valid backup GPT at sector %llu",
                        name.constData(), (unsigned long long)primary.BackupLba);
        }
    }

    for (const auto& item : table) {
        const uint32_t key = item.first;
        const CPartition::INFO& info = item.second;
        // The key tells what a record is: from kFirstExtendedKey up to, but not including,
        // kGptParent it is an extended record, and from kFirstGptKey on a GPT entry. On an MBR
        // disk other keys serve directly as partition numbers.
        const bool extended = key >= CPartition::kFirstExtendedKey && key < CPartition::kGptParent;
        const bool gpt = key >= CPartition::kFirstGptKey;
        if (m_uiType == DiskGpt && !gpt)
            continue;   // the MBR half of a hybrid table; the GPT is the disk's table
        if (extended) {
            if (info.Start >= sectors) {
                log_release("", kLogCategory, 0, "Disk %s: EBR at sector %llu lies beyond the disk", name.constData(),
                            (unsigned long long)info.Start);
                return KES_E_BAD_TABLE;
            }
            // Just the first sector, the EBR, is kept, and no partition object is made. A table
            // entry also stops the constructor from treating the disk as undivided, even if there
            // are no partitions.
            m_Tables.emplace_back(info.Start, 1);
            continue;
        }
        if (info.End < info.Start)
            continue;   // an entry with no sectors
        if (info.End >= sectors) {
            log_release("", kLogCategory, 0, "Disk %s: partition %u (%llu-%llu) lies beyond the disk (%llu sectors)",
                        name.constData(), key, (unsigned long long)info.Start, (unsigned long long)info.End,
                        (unsigned long long)sectors);
            // One partition beyond the end rejects the entire table, and the constructor then
            // removes the partitions added before it.
            return KES_E_BAD_TABLE;
        }
        CPartitionObject::Entry entry;
        entry.number = gpt ? key - CPartition::kGptParent : key;
        entry.begin = info.Start;
        // End is the last sector, not the one after it: 2048 to 4095 gives 2048 sectors. The
        // checks above ensure that the size is at least 1.
        entry.size = info.End - info.Start + 1;
        entry.type = (uint8_t)info.Type;
        entry.active = info.Bootable != 0;
        entry.typeGuid = gpt ? info.TypeUuid : Uuid();
        const QByteArray partName = name + " partition " + QByteArray::number(entry.number);
        std::unique_ptr<ISectorSource> source(new CRangeSource(*m_pSource, entry.begin, entry.size, partName));
        m_Partitions.emplace_back(new CPartitionObject(entry, std::move(source), Placement(entry.begin, entry.size)));
    }
    return KES_SUCCESS;
}

IPartition* CDiskObject::GetPartition(uint32_t index) const
{
    return index < m_Partitions.size() ? m_Partitions[index].get() : nullptr;
}

IPartition* CDiskObject::GetPartitionByNumber(uint32_t number) const
{
    // Numbers and indexes differ: with one primary partition and one logical, number 5 can sit at
    // index 1.
    for (const auto& partition : m_Partitions)
        if (partition->GetNumber() == number)
            return partition.get();
    return nullptr;
}

// Compares addresses without dereferencing the argument, so a partition of another disk, or null,
// gives null.
CPartitionObject* CDiskObject::FindPartition(const IPartition* partition) const
{
    for (const auto& own : m_Partitions)
        if (own.get() == partition)
            return own.get();
    return nullptr;
}

const IDiskArea* CDiskObject::GetTable(uint32_t index) const
{
    // The pointer refers to an element of the vector, so it holds only as long as m_Tables is not
    // changed.
    return index < m_Tables.size() ? &m_Tables[index] : nullptr;
}

bool CDiskObject::ReadSectors(uint64_t start, void* buffer, uint64_t count)
{
    return m_pSource->Read(start, count, buffer);
}

}   // namespace Kestrune
}   // namespace Zolvane
