#pragma once
// Partition tables of an open image: the MBR with its chain of extended boot records, the GPT
// behind a protective MBR entry, and MBR-only partitions of a hybrid MBR merged into the GPT list.
// Read-only; a class of static operations that keeps nothing between calls.

#include <QString>
#include <map>
#include <stdint.h>

#include "common/Uuid.h"
#include "diskimage/IDiskImage.h"

// Little-endian on disk; read through qFromLittleEndian, never by casting.
#pragma pack(push, 1)
struct _legacy_mbr_entry {
    uint8_t BootIndicator;
    uint8_t StartChs[3];
    uint8_t Type;
    uint8_t EndChs[3];
    uint8_t FirstSector[4];   // u32: absolute in the MBR, relative in an EBR
    uint8_t SectorCount[4];   // u32
};

struct _legacy_mbr {
    uint8_t BootCode[446];
    _legacy_mbr_entry Entries[4];
    uint8_t Signature[2];     // 0x55 0xAA
};
#pragma pack(pop)
static_assert(sizeof(_legacy_mbr_entry) == 16, "MBR entry is 16 bytes");
static_assert(sizeof(_legacy_mbr) == 512, "MBR is one sector");

class CPartition {
public:
    // Keys of the partition map.
    static constexpr uint32_t kMbrParent = 0x88888888u;        // Parent (and ENTRY Key) of the MBR sector
    static constexpr uint32_t kFirstExtendedKey = 0x10000000u;
    static constexpr uint32_t kGptParent = 0x80000000u;
    static constexpr uint32_t kFirstGptKey = 0x80000001u;      // + entry index

    struct INFO {
        uint32_t Parent = 0;
        uint64_t Start = 0;
        uint64_t End = 0;        // last sector; one past it for an extended record
        uint32_t Bootable = 0;
        uint32_t Type = 0;       // MBR type byte; 0 for GPT entries
        Uuid TypeUuid;           // null for MBR entries
        Uuid Id;
        uint64_t Table = 0;      // the sector holding the entry (first sector of the GPT array)
        uint32_t Entry = 0;
        QString Name;
    };

    // A sector of the MBR walk still to read.
    struct ENTRY {
        uint64_t Sector;
        uint32_t Key;            // the extended record that led there; kMbrParent for the MBR
        uint64_t Base;           // start of the outermost extended partition; 0 for the MBR
    };

    typedef std::map<uint32_t, INFO> Map;

    // A GPT header as read from its sector, with the verdict on it and on its entry array.
    struct GPT_HEADER {
        bool Valid = false;       // signature, header size, both checksums, own LBA and entry layout hold
        uint64_t CurrentLba = 0;
        uint64_t BackupLba = 0;
        uint64_t FirstUsableLba = 0;
        uint64_t LastUsableLba = 0;
        uint64_t EntriesLba = 0;
        uint32_t EntryCount = 0;
        uint32_t EntrySize = 0;
        Uuid DiskGuid;
    };

    // partitions must be empty. 0, DiskImageResult::MbrPartitionsAdded (the map is complete) or a failure;
    // a failed MBR walk leaves partitions empty.
    static DiskImageResult EnumeratePartitions(IDiskImage* image, Map& partitions);
    // Reads and verifies the GPT header at sector and the entry array it names (the walk above
    // verifies nothing). 0 with header.Valid telling the verdict, or the failure of a read.
    static DiskImageResult ReadGptHeader(IDiskImage* image, uint64_t sector, GPT_HEADER& header);
    // gptHeaderSector is 0 when no protective entry was seen.
    static DiskImageResult ProcessMBR(IDiskImage* image, Map& partitions, uint64_t& gptHeaderSector);
    // Adds the non-extended records of mbr whose range target lacks; DiskImageResult::MbrPartitionsAdded
    // when it added any.
    static DiskImageResult MergeParts(Map& target, const Map& mbr);
    static bool IsGPTPartition(const INFO& info);
    // MBR types of an extended partition or a link to the next EBR (5, 0x0F, 0x85).
    static bool IsExtendedType(uint32_t type);
    // CRC-32 of IEEE 802.3, as UEFI uses it.
    static uint32_t EFICRC32(const char* data, uint32_t length);
    static void DumpMbr(const _legacy_mbr* mbr);
    static void DumpParts(const Map& partitions);

    CPartition() = delete;
};
