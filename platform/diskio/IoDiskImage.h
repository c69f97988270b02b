#pragma once
// The sector I/O interface that every disk I/O object of the agent answers: remote images on the
// migration client, local block devices and files.

#include "platform/diskio/IoDisk.h"

namespace DiskImageFile {

// Geometry and size of a disk image; sizeInSectors counts sectors of sectorSize bytes.
struct DiskParameters {
    uint32_t heads;
    uint32_t sectorsPerTrack;
    uint64_t cylinders;
    uint32_t sectorSize;
    uint64_t sizeInSectors;
};

class CIoDiskImage : public UFdisk::CIoDisk {
public:
    virtual bool GetParams(DiskParameters& out) = 0;
    virtual bool Flush() = 0;
    // No I/O object of the agent offers control requests.
    virtual AgentStatus IoControl(int code, char* data);
};

}   // namespace DiskImageFile
