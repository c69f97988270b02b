/*
 * Turns the raw bytes of an LVM2 physical volume into a description of its volume group. The path
 * has three steps: FindLvmLabel finds the metadata areas from the first sectors, ReadLvmMetadata
 * fetches and checks the text of one area, and ReadLvmVolumeGroup builds the group from that text
 * once ParseLvmText has made a tree of it. Sizes and offsets from the disk are checked before they
 * are used to address anything. Damage to a label, an area or the group fails the call with a
 * reason in why, while a logical volume that cannot be mapped is kept and marked unusable.
 */
#include "platform/kestrune/Lvm.h"

#include <QtEndian>
#include <string.h>
#include <zlib.h>

#include <algorithm>

namespace Zolvane {
namespace Kestrune {

namespace {

constexpr size_t kSector = 512;
// The start value of all three checksums: label sector, area header and metadata text.
constexpr uint32_t kInitialCrc = 0xf597a6cfu;

// Label sector, little-endian.
#pragma pack(push, 1)
struct LabelHeader {
    char id[8];          // "LABELONE"
    uint8_t sector[8];   // u64: the sector this label is in
    uint8_t crc[4];      // u32: over the rest of the sector from offset
    uint8_t offset[4];   // u32: the physical-volume header, from the sector's start
    char type[8];        // "LVM2 001"
};

// Lies at whatever offset the label gives. The fields are byte arrays, so the struct can be laid
// over any address; Le turns them into host numbers.
struct PvHeader {
    char uuid[32];
    uint8_t deviceSize[8];   // u64 bytes
    // then disk_locn {u64 offset, u64 size} lists: data areas, a zero entry, metadata areas, a zero entry
};

// The first sector of a metadata area.
struct MdaHeader {
    uint8_t crc[4];      // u32: over the rest of the sector
    char magic[16];      // " LVM2 x[5A%r0N*>"
    uint8_t version[4];  // u32: 1
    uint8_t start[8];    // u64: the area's own offset on the volume
    uint8_t size[8];     // u64: the area's size
    // then raw_locn {u64 offset, u64 size, u32 crc, u32 flags} entries; the first is the current text
};

struct RawLocation {
    uint8_t offset[8];   // from the area's start
    uint8_t size[8];
    uint8_t crc[4];
    uint8_t flags[4];
};
#pragma pack(pop)
// The sizes enter the arithmetic below: the first raw location is read at byte 40 of an area, and
// the area lists start 40 bytes after the start of the physical-volume header.
static_assert(sizeof(LabelHeader) == 32, "label header layout");
static_assert(sizeof(PvHeader) == 40, "physical-volume header layout");
static_assert(sizeof(MdaHeader) == 40, "metadata area header layout");
static_assert(sizeof(RawLocation) == 24, "raw location layout");

const char kMdaMagic[16] = {' ', 'L', 'V', 'M', '2', ' ', 'x', '[', '5', 'A', '%', 'r', '0', 'N', '*', '>'};
constexpr uint32_t kRawLocationIgnored = 0x1;
// Text metadata of thousands of volumes stays far below this.
constexpr uint64_t kMaxMetadataText = 16 << 20;

template <typename T>
T Le(const uint8_t* bytes)
{
    return qFromLittleEndian<T>(bytes);
}

std::string WithoutDashes(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (c != '-')
            out.push_back(c);
    return out;
}

// Leaves out as it was on failure. Parsed numbers are signed, so a negative one is refused before
// the cast could turn it into a huge count.
bool NonNegative(const LvmValue* value, uint64_t& out)
{
    if (!value || value->kind != LvmValue::Number || value->number < 0)
        return false;
    out = (uint64_t)value->number;
    return true;
}

void ReadSegments(const LvmVolumeGroup& group, const LvmValue& section, LvmLogicalVolume& lv)
{
    for (const auto& member : section.members) {
        // A plain entry such as segment_count shares the prefix but is a number, so the kind test
        // drops it.
        if (member.second.kind != LvmValue::Section || member.first.compare(0, 7, "segment") != 0)
            continue;
        const LvmValue& s = member.second;
        LvmSegment segment;
        uint64_t stripes = 0;
        const LvmValue* type = s.Member("type", LvmValue::String);
        const LvmValue* list = s.Member("stripes", LvmValue::List);
        if (!NonNegative(s.Member("start_extent"), segment.startExtent) ||
            !NonNegative(s.Member("extent_count"), segment.extentCount) || segment.extentCount == 0) {
            lv.unusable = member.first + " has no extent range";
            return;
        }
        // A linear segment is written as a striped one with a single stripe. Its list is then one
        // pair, such as "pv0", 0: the physical volume and the first extent used there.
        if (!type || type->text != "striped" || !NonNegative(s.Member("stripe_count"), stripes) || stripes != 1 ||
            !list || list->items.size() != 2 || list->items[0].kind != LvmValue::String ||
            !NonNegative(&list->items[1], segment.pvStartExtent)) {
            lv.unusable = member.first + " is not linear";
            return;
        }
        segment.pv = list->items[0].text;
        const LvmPhysicalVolume* pv = group.Pv(segment.pv);
        if (!pv) {
            lv.unusable = member.first + " lies on an unknown physical volume " + segment.pv;
            return;
        }
        // With 1000 extents and a start of 900, a count of up to 100 passes. The first test has to
        // come first, as it keeps the subtraction from wrapping.
        if (segment.pvStartExtent > pv->peCount || segment.extentCount > pv->peCount - segment.pvStartExtent) {
            lv.unusable = member.first + " lies beyond the extents of " + segment.pv;
            return;
        }
        lv.segments.push_back(segment);
    }
    // The walk below compares each start with the end of the segment before, so it needs them in
    // order of start, whatever order the text has.
    std::sort(lv.segments.begin(), lv.segments.end(),
              [](const LvmSegment& a, const LvmSegment& b) { return a.startExtent < b.startExtent; });
    for (const LvmSegment& segment : lv.segments) {
        // lv.extents is the end of what is covered so far. Starts 0 and 100 with counts 100 and 50
        // give 150; a second start of 110 would be a gap, and 90 an overlap.
        if (segment.startExtent != lv.extents) {
            lv.unusable = "its segments leave a gap or overlap at extent " + std::to_string(lv.extents);
            return;
        }
        lv.extents += segment.extentCount;
    }
    if (lv.segments.empty())
        lv.unusable = "it has no segments";
}

}   // namespace

uint32_t LvmCrc(uint32_t initial, const void* data, size_t size)
{
    // zlib inverts before and after; LVM does neither.
    uLong crc = ~initial & 0xFFFFFFFFu;
    const auto* p = static_cast<const Bytef*>(data);
    while (size > 0) {
        // zlib's length type can be narrower than size_t, so a large buffer goes through in pieces
        // of at most 1 GiB, each continuing the sum of the one before.
        const uInt piece = (uInt)std::min<size_t>(size, 1u << 30);
        crc = crc32(crc, p, piece);
        p += piece;
        size -= piece;
    }
    return ~(uint32_t)crc;
}

// The first sector marked LABELONE decides: when one of its checks fails, later sectors are not
// tried. The label may be partly filled by then, so use it only when the result is true.
bool FindLvmLabel(const uint8_t* head, size_t size, LvmPvLabel& label, std::string& why)
{
    label = LvmPvLabel();
    why.clear();
    for (size_t index = 0; (index + 1) * kSector <= size && index < 4; ++index) {
        const uint8_t* sector = head + index * kSector;
        const auto* header = reinterpret_cast<const LabelHeader*>(sector);
        if (memcmp(header->id, "LABELONE", 8) != 0)
            continue;
        // This number lies before the range that the checksum covers, so it needs a check of its
        // own.
        if (Le<uint64_t>(header->sector) != index) {
            why = "the label names another sector";
            return false;
        }
        // Covers byte 20 to the end of the sector, 492 bytes, and so the physical-volume header
        // and the area lists as well.
        if (LvmCrc(kInitialCrc, header->offset, kSector - offsetof(LabelHeader, offset)) != Le<uint32_t>(header->crc)) {
            why = "the label fails its checksum";
            return false;
        }
        if (memcmp(header->type, "LVM2 001", 8) != 0) {
            why = "the label is not of LVM2";
            return false;
        }
        const uint32_t offset = Le<uint32_t>(header->offset);
        // The header takes 40 bytes, so offsets from 32 to 472 keep it behind the label header and
        // inside the sector.
        if (offset < sizeof(LabelHeader) || offset > kSector - sizeof(PvHeader)) {
            why = "the physical-volume header lies outside the label sector";
            return false;
        }
        const auto* pv = reinterpret_cast<const PvHeader*>(sector + offset);
        label.uuid.assign(pv->uuid, 32);
        for (char c : label.uuid)
            if (c < '!' || c > '~') {
                why = "the physical-volume uuid is not text";
                return false;
            }
        label.deviceSize = Le<uint64_t>(pv->deviceSize);
        size_t at = offset + sizeof(PvHeader);
        // Both lists share one cursor: the metadata areas begin right after the zero entry that
        // ends the data areas. With the header at byte 32, the first entry is at 72.
        for (std::vector<LvmArea>* list : {&label.dataAreas, &label.metadataAreas}) {
            for (;;) {
                if (at + 16 > kSector) {
                    why = "the area lists run past the label sector";
                    return false;
                }
                const LvmArea area = {Le<uint64_t>(sector + at), Le<uint64_t>(sector + at + 8)};
                at += 16;
                if (area.offset == 0 && area.size == 0)
                    break;
                list->push_back(area);
            }
        }
        return true;
    }
    return false;
}

bool ReadLvmMetadata(ISectorSource& pv, const LvmArea& area, std::string& text, std::string& why)
{
    text.clear();
    // Offset and size come from the disk as 64-bit values whose sum could wrap and look small,
    // hence 128 bits.
    const unsigned __int128 volumeBytes = (unsigned __int128)pv.Sectors() * pv.SectorSize();
    if (area.size <= kSector || (unsigned __int128)area.offset + area.size > volumeBytes) {
        why = "the metadata area does not fit its volume";
        return false;
    }
    uint8_t sector[kSector];
    if (!ReadBytes(pv, area.offset, kSector, sector)) {
        why = "the metadata area cannot be read";
        return false;
    }
    const auto* header = reinterpret_cast<const MdaHeader*>(sector);
    if (memcmp(header->magic, kMdaMagic, sizeof(kMdaMagic)) != 0 || Le<uint32_t>(header->version) != 1) {
        why = "the metadata area has no LVM2 header";
        return false;
    }
    // The checksum field is the first 4 bytes, so the sum runs over the other 508.
    if (LvmCrc(kInitialCrc, sector + 4, kSector - 4) != Le<uint32_t>(header->crc)) {
        why = "the metadata area header fails its checksum";
        return false;
    }
    if (Le<uint64_t>(header->start) != area.offset || Le<uint64_t>(header->size) != area.size) {
        why = "the metadata area header names another area";
        return false;
    }
    const auto* location = reinterpret_cast<const RawLocation*>(sector + sizeof(MdaHeader));
    const uint64_t offset = Le<uint64_t>(location->offset);
    const uint64_t size = Le<uint64_t>(location->size);
    if (offset == 0 || size == 0 || (Le<uint32_t>(location->flags) & kRawLocationIgnored)) {
        why = "the metadata area holds no metadata";
        return false;
    }
    // The text is a ring after the header: it may wrap to the area's second sector.
    if (offset < kSector || offset >= area.size || size > area.size - kSector || size > kMaxMetadataText) {
        why = "the metadata text lies outside its area";
        return false;
    }
    // For an area of 1048576 bytes, an offset of 1048064 and a size of 1000, the first read takes
    // the 512 bytes up to the end and the second the other 488 from the area's second sector.
    const uint64_t first = std::min(size, area.size - offset);
    text.resize((size_t)size);
    if (!ReadBytes(pv, area.offset + offset, (size_t)first, &text[0]) ||
        !ReadBytes(pv, area.offset + kSector, (size_t)(size - first), &text[(size_t)first])) {
        why = "the metadata text cannot be read";
        text.clear();
        return false;
    }
    // One checksum covers the joined text, so it can be tested only after both parts are in place.
    if (LvmCrc(kInitialCrc, text.data(), text.size()) != Le<uint32_t>(location->crc)) {
        why = "the metadata text fails its checksum";
        text.clear();
        return false;
    }
    return true;
}

const LvmPhysicalVolume* LvmVolumeGroup::Pv(const std::string& pvName) const
{
    for (const LvmPhysicalVolume& pv : pvs)
        if (pv.name == pvName)
            return &pv;
    return nullptr;
}

// Physical volumes are read before logical ones, whose segments refer to them by name. On failure
// the group may be partly filled.
bool ReadLvmVolumeGroup(const LvmValue& root, LvmVolumeGroup& group, std::string& why)
{
    group = LvmVolumeGroup();
    const LvmValue* vg = nullptr;
    // The root has other entries beside the group, so the group is known by its physical_volumes
    // section; the first match wins.
    for (const auto& member : root.members)
        if (member.second.kind == LvmValue::Section && member.second.Member("physical_volumes", LvmValue::Section)) {
            group.name = member.first;
            vg = &member.second;
            break;
        }
    if (!vg) {
        why = "no volume group in the metadata";
        return false;
    }
    const LvmValue* id = vg->Member("id", LvmValue::String);
    if (!id || !NonNegative(vg->Member("seqno"), group.seqno) || !NonNegative(vg->Member("extent_size"), group.extentSize) ||
        group.extentSize == 0 || group.extentSize > 0xFFFFFFFFu) {
        why = "volume group " + group.name + " lacks its id, sequence number or extent size";
        return false;
    }
    group.id = id->text;
    // The lookup cannot give null here, because the search above accepted only a group with this
    // section.
    for (const auto& member : vg->Member("physical_volumes")->members) {
        if (member.second.kind != LvmValue::Section)
            continue;
        LvmPhysicalVolume pv;
        pv.name = member.first;
        const LvmValue* pvId = member.second.Member("id", LvmValue::String);
        if (pvId)
            pv.uuid = WithoutDashes(pvId->text);
        // Without dashes the id has the 32-character form of the uuid in LvmPvLabel, so the two
        // can be compared.
        if (pv.uuid.size() != 32 || !NonNegative(member.second.Member("pe_start"), pv.peStart) ||
            !NonNegative(member.second.Member("pe_count"), pv.peCount)) {
            why = "physical volume " + pv.name + " lacks its id or extents";
            return false;
        }
        // Extents are addressed in bytes: pe_start + pe_count extents must stay far from 2^64.
        if (pv.peStart > (1ULL << 48) || pv.peCount > (1ULL << 48) / group.extentSize) {
            why = "physical volume " + pv.name + " declares more extents than a volume holds";
            return false;
        }
        // Start and extents are now at most 2^48 sectors each, together 2^49 sectors or 2^58
        // bytes.
        group.pvs.push_back(pv);
    }
    const LvmValue* lvs = vg->Member("logical_volumes", LvmValue::Section);
    // A group without logical volumes is valid and leaves lvs empty.
    if (!lvs)
        return true;
    for (const auto& member : lvs->members) {
        if (member.second.kind != LvmValue::Section)
            continue;
        LvmLogicalVolume lv;
        lv.name = member.first;
        if (const LvmValue* status = member.second.Member("status", LvmValue::List))
            for (const LvmValue& flag : status->items)
                if (flag.kind == LvmValue::String && flag.text == "VISIBLE")
                    lv.visible = true;
        ReadSegments(group, member.second, lv);
        // Drops the segments gathered before the problem, so that nobody maps half a volume.
        if (!lv.unusable.empty())
            lv.segments.clear();
        group.lvs.push_back(std::move(lv));
    }
    return true;
}

}   // namespace Kestrune
}   // namespace Zolvane
