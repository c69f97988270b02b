#pragma once
// Base of every sector I/O object of the agent: a disk addressed in whole sectors.

#include <stdint.h>

#include "common/AgentStatus.h"

namespace UFdisk {

// The highest CHS address a BIOS can reach on the disk.
struct BiosLocus {
    uint8_t sector;
    uint8_t head;
    uint64_t cylinder;
};

class CIoDisk {
public:
    CIoDisk() = default;
    CIoDisk(const CIoDisk&) = delete;
    CIoDisk& operator=(const CIoDisk&) = delete;
    virtual ~CIoDisk() = default;

    // Sectors of the disk's sector size; the buffer holds count sectors.
    virtual AgentStatus Read(uint64_t start, void* buffer, uint64_t count) = 0;
    virtual AgentStatus Write(uint64_t start, const void* buffer, uint64_t count) = 0;

    uint32_t GetSectorSize() const { return m_uiSectorSize; }
    uint64_t GetLastSector() const { return m_ullLastSector; }
    BiosLocus GetBiosMaxLocus() const { return m_BiosMaxLocus; }

protected:
    uint32_t m_uiSectorSize = 0;
    uint64_t m_ullLastSector = 0;   // size in sectors minus 1
    BiosLocus m_BiosMaxLocus = {63, 15, 0};
};

}   // namespace UFdisk
