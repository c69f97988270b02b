/*
 * Turns the partition tables of an image into one map of records, and separately verifies a GPT
 * header. EnumeratePartitions walks the MBR and its extended chain first; a protective entry found
 * there names the GPT header sector, whose entries are then read and joined by the MBR records
 * they do not cover. Map keys come from separate ranges for MBR, extended and GPT records, so the
 * merge can keep them unchanged. Sectors are read into aligned buffers, and numbers from disk are
 * bounded before they size an allocation.
 */
#include "diskimage/Partition.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <QtEndian>
#include <deque>
#include <memory>
#include <new>

#include "common/HostUtils.h"
#include "common/Logger.h"

namespace {

// GPT header, little-endian, as much of it as the walk reads.
#pragma pack(push, 1)
struct GptHeader {
    char Signature[8];           // "EFI PART"
    uint8_t Revision[4];
    uint8_t HeaderSize[4];
    uint8_t HeaderCrc[4];
    uint8_t Reserved[4];
    uint8_t CurrentLba[8];
    uint8_t BackupLba[8];
    uint8_t FirstUsableLba[8];
    uint8_t LastUsableLba[8];
    uint8_t DiskGuid[16];
    uint8_t EntriesLba[8];       // first sector of the entry array
    uint8_t EntryCount[4];
    uint8_t EntrySize[4];
    uint8_t EntriesCrc[4];
};

struct GptEntry {
    uint8_t TypeGuid[16];
    uint8_t UniqueGuid[16];
    uint8_t FirstLba[8];
    uint8_t LastLba[8];          // inclusive
    uint8_t Attributes[8];
    uint8_t Name[72];            // UTF-16LE, zero-terminated when shorter
};
#pragma pack(pop)
static_assert(sizeof(GptHeader) == 92, "GPT header layout");
static_assert(sizeof(GptEntry) == 128, "GPT entry layout");

// Together with kMaxGptEntrySize this caps the entry array at 128 * 4096 = 524288 bytes, so count
// times size cannot overflow 32 bits once both checks have passed.
constexpr uint32_t kMaxGptEntries = 128;
// Entry sizes a GPT may declare: a multiple of 8, at least one whole entry, and no larger than
// anything in use (crafted sizes beyond that only serve to read past the array).
constexpr uint32_t kMinGptEntrySize = sizeof(GptEntry);
constexpr uint32_t kMaxGptEntrySize = 4096;
// Counts table sectors, the MBR included: the 500th is still processed, the 501st ends the walk
// with MbrLoop.
constexpr uint32_t kMaxMbrTables = 500;
// UTF-16 units in GptEntry::Name: 72 bytes / 2.
constexpr uint32_t kNameUnits = 36;

// Takes a byte pointer, so fields of the packed structures can be read at any alignment and on a
// host of either byte order.
template <typename T>
T Le(const uint8_t* bytes)
{
    return qFromLittleEndian<T>(bytes);
}

bool IsZero(const uint8_t* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (bytes[i])
            return false;
    return true;
}

// The first three GUID fields are little-endian on disk and the last eight bytes are taken in
// order. Bytes 28 73 2A C1 1F F8 give Data1 0xC12A7328 and Data2 0xF81F.
Uuid GuidAt(const uint8_t* bytes)
{
    _ZLV_GUID guid;
    guid.Data1 = Le<uint32_t>(bytes);
    guid.Data2 = Le<uint16_t>(bytes + 4);
    guid.Data3 = Le<uint16_t>(bytes + 6);
    memcpy(guid.Data4, bytes + 8, 8);
    return Uuid::fromGuid(guid);
}

// Stops at the first zero unit or after 36 units, because a name that fills the field has no
// terminator. Surrogate pairs pass through as two units, which is how QString holds them.
QString NameAt(const uint8_t* bytes)
{
    QString name;
    for (uint32_t i = 0; i < kNameUnits; ++i) {
        const uint16_t unit = Le<uint16_t>(bytes + 2 * i);
        if (!unit)
            break;
        name.append(QChar(unit));
    }
    return name;
}

// Memory from posix_memalign has to go back through free, not delete.
struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
typedef std::unique_ptr<uint8_t, FreeDeleter> AlignedBuffer;

// Returns an empty pointer on failure, which callers must test. The memory is not cleared, so
// nothing may be taken from it before a read has succeeded.
AlignedBuffer Allocate(size_t bytes)
{
    void* data = nullptr;
    if (posix_memalign(&data, DIMG_IO_ALIGNMENT, bytes) != 0)
        return AlignedBuffer();
    return AlignedBuffer(static_cast<uint8_t*>(data));
}

// A sector number taken from the disk may be anything; one whose byte offset does not fit in
// 64 bits cannot be read.
DiskImageResult ReadSectors(IDiskImage* image, void* buffer, uint32_t length, uint64_t sector)
{
    // Taking length off before dividing makes the end of the read fit in 64 bits too, and the
    // comparison itself cannot overflow.
    if (sector > (~0ULL - length) / DIMG_SECTOR_SIZE)
        return DiskImageResult::ReadFailed;
    return image->ReadDirect(buffer, length, sector);
}

// A key already in the map keeps its old record and the call still returns Ok, so callers must
// hand out unique keys. Running out of memory becomes a result code instead of an exception.
DiskImageResult Store(CPartition::Map& map, uint32_t key, const CPartition::INFO& info)
{
    try {
        map.insert(std::make_pair(key, info));
    } catch (const std::bad_alloc&) {
        ZLV_LOG(0, "dimg", "Error inserting element to map. Out of memory");
        return DiskImageResult::NoMemory;
    }
    return DiskImageResult::Ok;
}

// Returns the bytes by value; callers keep them in a local so that constData() stays valid for
// their log lines.
QByteArray NameOf(IDiskImage* image)
{
    return image->GetName().toUtf8();
}

// Adds the used entries of the GPT to partitions. A sector without the signature or an unusable
// entry size gives Ok with nothing added, which leaves the MBR records to stand alone after the
// merge; too many entries or a failed read ends the enumeration.
DiskImageResult ProcessGpt(IDiskImage* image, uint64_t headerSector, CPartition::Map& partitions)
{
    const QByteArray name = NameOf(image);
    AlignedBuffer header = Allocate(DIMG_SECTOR_SIZE);
    if (!header) {
        ZLV_LOG(0, "dimg", "Error allocating memory for GPT sector");
        return DiskImageResult::NoMemory;
    }
    DiskImageResult code = ReadSectors(image, header.get(), DIMG_SECTOR_SIZE, headerSector);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Error reading GPT table (0x%x) <%s>", toZlvResult(code), name.constData());
        return code;
    }
    const GptHeader* gpt = reinterpret_cast<const GptHeader*>(header.get());
    if (memcmp(gpt->Signature, "EFI PART", 8) != 0)
        return DiskImageResult::Ok;

    const uint32_t count = Le<uint32_t>(gpt->EntryCount);
    const uint32_t entrySize = Le<uint32_t>(gpt->EntrySize);
    const uint64_t entriesLba = Le<uint64_t>(gpt->EntriesLba);
    if (count > kMaxGptEntries) {
        ZLV_LOG(0, "dimg", "GPT entries count is too large %u <%s>", count, name.constData());
        return DiskImageResult::InvalidValue;
    }
    if (entrySize < kMinGptEntrySize || entrySize > kMaxGptEntrySize || entrySize % 8 != 0) {
        ZLV_LOG(0, "dimg", "GPT entry size %u is not usable, table ignored <%s>", entrySize, name.constData());
        return DiskImageResult::Ok;
    }
    if (count == 0)
        return DiskImageResult::Ok;

    // At most 128 * 4096 bytes; read in whole sectors so that a device opened for direct I/O takes it.
    const uint32_t bytes = count * entrySize;
    // Rounds up to whole sectors. With 512-byte sectors, 3 entries of 128 bytes are 384 bytes and
    // read as 512, while 128 such entries are 16384 bytes and need no rounding.
    const uint32_t length = (bytes + DIMG_SECTOR_SIZE - 1) / DIMG_SECTOR_SIZE * DIMG_SECTOR_SIZE;
    AlignedBuffer entries = Allocate(length);
    if (!entries) {
        ZLV_LOG(0, "dimg", "Error allocating memory for GPT partitions <%s>", name.constData());
        return DiskImageResult::NoMemory;
    }
    code = ReadSectors(image, entries.get(), length, entriesLba);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Error reading GPT partition table (0x%x), %s", toZlvResult(code), name.constData());
        return code;
    }

    for (uint32_t i = 0; i < count; ++i) {
        // Steps by the declared entry size, not by sizeof(GptEntry): with 256-byte entries, entry
        // 2 starts at byte 512. The minimum size checked above keeps the last entry's 128 bytes
        // inside the buffer.
        const GptEntry* entry = reinterpret_cast<const GptEntry*>(entries.get() + (size_t)i * entrySize);
        // An all-zero type marks an unused slot. Skipping it does not renumber the rest, since key
        // and Entry come from the slot index: with slots 0 and 2 used, the keys are kFirstGptKey
        // and kFirstGptKey + 2.
        if (IsZero(entry->TypeGuid, 16) || IsZero(entry->UniqueGuid, 16))
            continue;
        CPartition::INFO info;
        info.Parent = CPartition::kGptParent;
        info.Start = Le<uint64_t>(entry->FirstLba);
        info.End = Le<uint64_t>(entry->LastLba);
        info.TypeUuid = GuidAt(entry->TypeGuid);
        info.Id = GuidAt(entry->UniqueGuid);
        info.Table = entriesLba;
        info.Entry = i;
        info.Name = NameAt(entry->Name);
        code = Store(partitions, CPartition::kFirstGptKey + i, info);
        if (failed(code)) {
            ZLV_LOG(0, "dimg", "Error adding GPT partition 0x%x <%s>", toZlvResult(code), name.constData());
            return code;
        }
    }
    return DiskImageResult::Ok;
}

}  // namespace

// Walks the tables breadth first from sector 0. The four MBR slots are finished before an extended
// record is opened, which is what puts logical partitions after the primary ones in the numbering.
DiskImageResult CPartition::ProcessMBR(IDiskImage* image, Map& partitions, uint64_t& gptHeaderSector)
{
    gptHeaderSector = 0;
    const QByteArray name = NameOf(image);
    AlignedBuffer sector = Allocate(DIMG_SECTOR_SIZE);
    if (!sector)
        return DiskImageResult::NoMemory;

    std::deque<ENTRY> work;
    work.push_back(ENTRY{0, kMbrParent, 0});
    uint32_t extendedKey = kFirstExtendedKey;
    // Each MBR slot uses up one number, whether it is empty, protective, extended or a partition,
    // so a primary gets slot + 1 and the first logical partition gets 5. In an extended record
    // only real partitions advance it, so logical numbers have no gaps.
    uint32_t partitionKey = 1;
    uint32_t tables = 0;

    while (!work.empty()) {
        const ENTRY current = work.front();
        work.pop_front();
        // A link back to sector 0 or a chain longer than any real disk holds is a loop.
        if (++tables > kMaxMbrTables || (current.Key != kMbrParent && current.Sector == 0)) {
            ZLV_LOG(0, "dimg", "Found cycled MBR partitions <%s>", name.constData());
            return DiskImageResult::MbrLoop;
        }
        const DiskImageResult code = ReadSectors(image, sector.get(), DIMG_SECTOR_SIZE, current.Sector);
        if (failed(code)) {
            ZLV_LOG(0, "dimg", "Error reading sector %llu code 0x%x <%s>", (unsigned long long)current.Sector, toZlvResult(code),
                    name.constData());
            return code;
        }
        const bool inMbr = current.Sector == 0;
        const _legacy_mbr* table = reinterpret_cast<const _legacy_mbr*>(sector.get());
        for (uint32_t slot = 0; slot < 4; ++slot) {
            const _legacy_mbr_entry& e = table->Entries[slot];
            const uint32_t first = Le<uint32_t>(e.FirstSector);
            const uint32_t count = Le<uint32_t>(e.SectorCount);
            // A protective entry is not stored as a partition. Its first sector is handed back as
            // the place of the GPT header.
            if (e.Type == 0 || e.Type == 0xEE) {
                if (e.Type == 0xEE)
                    gptHeaderSector = first;
                if (inMbr)
                    ++partitionKey;
                continue;
            }
            INFO info;
            info.Parent = current.Key;
            info.Type = e.Type;
            info.Bootable = e.BootIndicator ? 1 : 0;
            info.Table = current.Sector;
            info.Entry = slot;
            // Partition starts count from the table that holds them: sector 0 for the MBR, the
            // record's own sector inside the chain. A logical partition with first = 63 in a
            // record at 12288 starts at 12351.
            info.Start = current.Sector + first;
            info.End = info.Start + count - 1;
            uint32_t key;
            if (CPartition::IsExtendedType(e.Type)) {
                // Links inside the chain count from the outermost extended partition.
                uint64_t base = current.Base;
                // The extended partition in the MBR sets the base for its whole chain. If it
                // starts at 2048, a link with first = 10240 leads to sector 12288, and a link of
                // 20480 found there leads to 22528, not to 12288 + 20480.
                if (inMbr) {
                    base = info.Start;
                    ++partitionKey;
                } else {
                    info.Start = current.Base + first;
                }
                info.End = info.Start + count;
                // The queued sector carries the key this record is about to be stored under, so
                // that partitions found there name it as Parent. The push therefore has to come
                // before extendedKey is incremented.
                work.push_back(ENTRY{info.Start, extendedKey, base});
                key = extendedKey++;
            } else {
                key = partitionKey++;
            }
            const DiskImageResult stored = Store(partitions, key, info);
            if (failed(stored)) {
                ZLV_LOG(0, "dimg", "Error inserting MBR to map <%s>", name.constData());
                return stored;
            }
        }
    }
    return DiskImageResult::Ok;
}

// Checks run from cheap to costly, and the first one that fails returns Ok with Valid still false.
// The fields are copied before the verdict, so a caller can look at a rejected header; without the
// signature they all stay at their defaults.
DiskImageResult CPartition::ReadGptHeader(IDiskImage* image, uint64_t sector, GPT_HEADER& header)
{
    header = GPT_HEADER();
    if (!image)
        return DiskImageResult::InvalidParam;
    const QByteArray name = NameOf(image);
    AlignedBuffer buffer = Allocate(DIMG_SECTOR_SIZE);
    if (!buffer)
        return DiskImageResult::NoMemory;
    DiskImageResult code = ReadSectors(image, buffer.get(), DIMG_SECTOR_SIZE, sector);
    if (failed(code))
        return code;
    uint8_t* raw = buffer.get();
    const GptHeader* gpt = reinterpret_cast<const GptHeader*>(raw);
    if (memcmp(gpt->Signature, "EFI PART", 8) != 0)
        return DiskImageResult::Ok;
    header.CurrentLba = Le<uint64_t>(gpt->CurrentLba);
    header.BackupLba = Le<uint64_t>(gpt->BackupLba);
    header.FirstUsableLba = Le<uint64_t>(gpt->FirstUsableLba);
    header.LastUsableLba = Le<uint64_t>(gpt->LastUsableLba);
    header.EntriesLba = Le<uint64_t>(gpt->EntriesLba);
    header.EntryCount = Le<uint32_t>(gpt->EntryCount);
    header.EntrySize = Le<uint32_t>(gpt->EntrySize);
    header.DiskGuid = GuidAt(gpt->DiskGuid);

    // The checksum covers HeaderSize bytes with its own field taken as zero.
    const uint32_t headerSize = Le<uint32_t>(gpt->HeaderSize);
    // The lower bound ensures the checksum covers every field read here, the upper one keeps it
    // inside the single sector that was read.
    if (headerSize < sizeof(GptHeader) || headerSize > DIMG_SECTOR_SIZE) {
        ZLV_LOG(0, "dimg", "GPT header at %llu declares %u bytes <%s>", (unsigned long long)sector, headerSize,
                name.constData());
        return DiskImageResult::Ok;
    }
    // Has to be read before the next line clears it, because gpt points into the same buffer.
    // EntriesCrc lies elsewhere in the header and is still intact for the array check.
    const uint32_t headerCrc = Le<uint32_t>(gpt->HeaderCrc);
    memset(raw + offsetof(GptHeader, HeaderCrc), 0, 4);
    if (EFICRC32(reinterpret_cast<const char*>(raw), headerSize) != headerCrc) {
        ZLV_LOG(0, "dimg", "GPT header at %llu fails its checksum <%s>", (unsigned long long)sector, name.constData());
        return DiskImageResult::Ok;
    }
    // Catches a header that is intact but sits in another place than it was written for, such as a
    // copy of the primary put at some other sector.
    if (header.CurrentLba != sector) {
        ZLV_LOG(0, "dimg", "GPT header at %llu names itself at %llu <%s>", (unsigned long long)sector,
                (unsigned long long)header.CurrentLba, name.constData());
        return DiskImageResult::Ok;
    }
    // Must come before the multiplication below, whose result sizes the buffer.
    if (header.EntryCount > kMaxGptEntries || header.EntrySize < kMinGptEntrySize ||
        header.EntrySize > kMaxGptEntrySize || header.EntrySize % 8 != 0) {
        ZLV_LOG(0, "dimg", "GPT header at %llu declares %u entries of %u bytes <%s>", (unsigned long long)sector,
                header.EntryCount, header.EntrySize, name.constData());
        return DiskImageResult::Ok;
    }
    const uint32_t bytes = header.EntryCount * header.EntrySize;
    // With no entries there is no array to read, and the header checks alone decide.
    if (bytes) {
        const uint32_t length = (bytes + DIMG_SECTOR_SIZE - 1) / DIMG_SECTOR_SIZE * DIMG_SECTOR_SIZE;
        AlignedBuffer entries = Allocate(length);
        if (!entries)
            return DiskImageResult::NoMemory;
        code = ReadSectors(image, entries.get(), length, header.EntriesLba);
        if (failed(code))
            return code;
        // The checksum covers the entries only, not the padding read to fill the last sector: 384
        // of 512 bytes for three 128-byte entries.
        if (EFICRC32(reinterpret_cast<const char*>(entries.get()), bytes) != Le<uint32_t>(gpt->EntriesCrc)) {
            ZLV_LOG(0, "dimg", "GPT entry array at %llu fails its checksum <%s>",
                    (unsigned long long)header.EntriesLba, name.constData());
            return DiskImageResult::Ok;
        }
    }
    header.Valid = true;
    return DiskImageResult::Ok;
}

DiskImageResult CPartition::EnumeratePartitions(IDiskImage* image, Map& partitions)
{
    if (!image)
        return DiskImageResult::InvalidParam;
    const QByteArray name = NameOf(image);
    // The walk fills a local map, so a failure halfway leaves the caller's map as it was. It also
    // keeps MBR records apart from the GPT ones until MergeParts compares them.
    Map mbr;
    uint64_t gptHeaderSector = 0;
    DiskImageResult code = ProcessMBR(image, mbr, gptHeaderSector);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Error getting MBR partition 0x%x <%s>", toZlvResult(code), name.constData());
        return code;
    }
    // Without a protective entry the MBR is the whole answer, extended records included; the merge
    // further down leaves those out.
    if (gptHeaderSector == 0) {
        partitions = mbr;
        return DiskImageResult::Ok;
    }
    code = ProcessGpt(image, gptHeaderSector, partitions);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Error processing GPT table 0x%x <%s>", toZlvResult(code), name.constData());
        return code;
    }
    code = MergeParts(partitions, mbr);
    if (code != DiskImageResult::Ok)
        ZLV_LOG(0, "dimg", "Error at merging partitions 0x%x <%s>", toZlvResult(code), name.constData());
    return code;
}

// Two records are the same partition only when both start and end agree. Against a GPT entry
// 2048..4095, an MBR record 2048..4095 is dropped, while 2048..4094 is added. The inner loop also
// sees records added earlier, so equal ranges within mbr are added once. The original MBR keys are
// kept.
DiskImageResult CPartition::MergeParts(Map& target, const Map& mbr)
{
    bool added = false;
    for (const auto& item : mbr) {
        const INFO& info = item.second;
        if (CPartition::IsExtendedType(info.Type))
            continue;
        bool known = false;
        for (const auto& existing : target)
            if (existing.second.Start == info.Start && existing.second.End == info.End) {
                known = true;
                break;
            }
        if (known)
            continue;
        const DiskImageResult code = Store(target, item.first, info);
        if (failed(code))
            return code;
        added = true;
    }
    return added ? DiskImageResult::MbrPartitionsAdded : DiskImageResult::Ok;
}

bool CPartition::IsExtendedType(uint32_t type)
{
    return type == 0x05 || type == 0x0F || type == 0x85;
}

// Enough as a test because ProcessGpt skips entries with a zero type, and MBR records never set
// TypeUuid.
bool CPartition::IsGPTPartition(const INFO& info)
{
    return !info.TypeUuid.isNull();
}

// Table-driven, one byte per step, in the reflected bit order, hence the right shifts. The text
// "123456789" gives 0xCBF43926 and zero length gives 0.
uint32_t CPartition::EFICRC32(const char* data, uint32_t length)
{
    // Built once, on the first call; C++ makes the initialisation of a local static wait for
    // concurrent callers.
    static const struct Table {
        uint32_t v[256];
        Table()
        {
            for (uint32_t n = 0; n < 256; ++n) {
                uint32_t c = n;
                for (int k = 0; k < 8; ++k)
                    c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                v[n] = c;
            }
        }
    } table;
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < length; ++i)
        crc = table.v[(crc ^ (uint8_t)data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

namespace {

// The second byte holds the sector in its low six bits and bits 8 and 9 of the cylinder in its top
// two. Bytes FE FF FF decode to head 254, sector 63 and cylinder 3 * 256 + 255 = 1023, the filler
// for an address CHS cannot express.
void DumpChs(const uint8_t chs[3])
{
    const uint32_t head = chs[0];
    const uint32_t sector = chs[1] & 0x3F;
    const uint32_t cylinder = (uint32_t)(chs[1] >> 6) * 256 + chs[2];
    if (head == 254 && sector == 63 && cylinder == 1023)
        ZLV_LOG(0, "dimg", "Magic CHS number. Partition use LBA mode.");
    else
        ZLV_LOG(0, "dimg", "C: %u H: %u S: %u", cylinder, head, sector);
}

}  // namespace

void CPartition::DumpMbr(const _legacy_mbr* mbr)
{
    // The bytes 0x55 0xAA on disk read as 0xAA55 in little-endian order. Without them nothing is
    // dumped.
    const uint16_t signature = Le<uint16_t>(mbr->Signature);
    if (signature != 0xAA55) {
        ZLV_LOG(0, "dimg", "The MBR partition have incorrect signature 0x%04x", signature);
        return;
    }
    ZLV_LOG(0, "dimg", "MBR dump:");
    unsigned char copy[sizeof(_legacy_mbr)];
    memcpy(copy, mbr, sizeof(copy));
    HostUtils::DumpArray(copy, sizeof(copy));
    for (uint32_t slot = 0; slot < 4; ++slot) {
        const _legacy_mbr_entry& e = mbr->Entries[slot];
        if (e.Type == 0)
            continue;
        ZLV_LOG(0, "dimg", "MBR partition %u", slot);
        ZLV_LOG(0, "dimg", "Bootable      %s", e.BootIndicator == 0x80 ? "Yes" : "No");
        ZLV_LOG(0, "dimg", "FS ID         0x%x", e.Type);
        // Printed as stored, not resolved against a base as ProcessMBR does for records in the
        // extended chain.
        ZLV_LOG(0, "dimg", "Start sector  %u", Le<uint32_t>(e.FirstSector));
        ZLV_LOG(0, "dimg", "Sector count  %u", Le<uint32_t>(e.SectorCount));
        ZLV_LOG(0, "dimg", "CHS start:");
        DumpChs(e.StartChs);
        ZLV_LOG(0, "dimg", "CHS end:");
        DumpChs(e.EndChs);
    }
}

void CPartition::DumpParts(const Map& partitions)
{
    // Leaves before any UUID is turned into a string when level 3 lines would not be shown.
    if (__log_level <= 2)
        return;
    // The printed number is the position in key order, not the map key.
    uint32_t index = 0;
    for (const auto& item : partitions) {
        const INFO& p = item.second;
        ZLV_LOG(3, "dimg",
                "Partition %u: Type %x Start %llu End %llu\n Table %llu Entry %u Bootable %u Type %s Id %s", index++,
                p.Type, (unsigned long long)p.Start, (unsigned long long)p.End, (unsigned long long)p.Table, p.Entry,
                p.Bootable, p.TypeUuid.toString().toUtf8().constData(), p.Id.toString().toUtf8().constData());
    }
}
