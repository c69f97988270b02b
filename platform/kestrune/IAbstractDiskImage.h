#pragma once
// A disk that the disk API reads and writes: the engine's own disks (remote images, local block
// devices) reach the disk API through this interface.

#include "platform/kestrune/AbstractDiskImageParameters.h"

namespace Zolvane {
namespace Kestrune {

class IAbstractDiskImage {
public:
    virtual ~IAbstractDiskImage() = default;

    virtual bool GetDiskParameters(AbstractDiskImageParameters& out) = 0;
    virtual BiosLocus GetBiosMaxLocus() = 0;
    // Positions and counts in sectors of the disk's sector size.
    virtual bool Read(uint64_t start, uint64_t count, void* buffer) = 0;
    virtual bool Write(uint64_t start, uint64_t count, const void* buffer) = 0;
    virtual bool Flush() = 0;
};

}   // namespace Kestrune
}   // namespace Zolvane
