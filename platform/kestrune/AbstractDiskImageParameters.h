#pragma once
// Records that the disk API exchanges with the disks it is given.

#include <stdint.h>

namespace Zolvane {
namespace Kestrune {

// Geometry and size of a disk; sizes count sectors of sectorSize bytes.
struct AbstractDiskImageParameters {
    uint32_t heads;
    uint32_t sectorsPerTrack;
    uint64_t cylinders;
    uint32_t sectorSize;
    uint64_t sizeInSectors;
};

// The highest CHS address a BIOS can reach on the disk.
struct BiosLocus {
    uint8_t sector;
    uint8_t head;
    uint64_t cylinder;
};

}   // namespace Kestrune
}   // namespace Zolvane
