#pragma once
// LVM2 on disk: the label and physical-volume header in the first sectors of a physical volume,
// the metadata area with its ring of text metadata, and the volume group that the text describes.
// Only linear logical volumes (one stripe per segment) are read. LVM counts in 512-byte sectors.

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/kestrune/LvmText.h"
#include "platform/kestrune/SectorSource.h"

namespace Zolvane {
namespace Kestrune {

constexpr size_t kLvmLabelScanBytes = 4 * 512;

struct LvmArea {
    uint64_t offset;   // bytes from the start of the physical volume
    uint64_t size;
};

struct LvmPvLabel {
    std::string uuid;   // 32 characters, without dashes
    uint64_t deviceSize = 0;
    std::vector<LvmArea> dataAreas;
    std::vector<LvmArea> metadataAreas;
};

// Looks for the label in the first kLvmLabelScanBytes of a volume. False with why empty when there
// is none; false with why set when one is there but damaged.
bool FindLvmLabel(const uint8_t* head, size_t size, LvmPvLabel& label, std::string& why);

// The current metadata text of one metadata area of pv.
bool ReadLvmMetadata(ISectorSource& pv, const LvmArea& area, std::string& text, std::string& why);

struct LvmSegment {
    uint64_t startExtent;
    uint64_t extentCount;
    std::string pv;   // the group's name of the physical volume ("pv0")
    uint64_t pvStartExtent;
};

struct LvmLogicalVolume {
    std::string name;
    bool visible = false;
    // Empty when the volume can be read; else why it cannot (not linear, a missing extent ...).
    std::string unusable;
    std::vector<LvmSegment> segments;
    uint64_t extents = 0;
};

struct LvmPhysicalVolume {
    std::string name;
    std::string uuid;       // without dashes
    uint64_t peStart = 0;   // 512-byte sectors
    uint64_t peCount = 0;
};

struct LvmVolumeGroup {
    std::string name;
    std::string id;
    uint64_t seqno = 0;
    uint64_t extentSize = 0;   // 512-byte sectors
    std::vector<LvmPhysicalVolume> pvs;
    std::vector<LvmLogicalVolume> lvs;

    const LvmPhysicalVolume* Pv(const std::string& name) const;
};

bool ReadLvmVolumeGroup(const LvmValue& root, LvmVolumeGroup& group, std::string& why);

// LVM's checksum: CRC-32 of IEEE 802.3 from the given start value, without the final inversion.
uint32_t LvmCrc(uint32_t initial, const void* data, size_t size);

}   // namespace Kestrune
}   // namespace Zolvane
