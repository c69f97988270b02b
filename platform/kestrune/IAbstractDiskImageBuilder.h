#pragma once
// Creates the destination disks of a clone. The disk API owns a builder from the moment it is
// handed one and gives it back through Release.

#include <stdint.h>

#include "platform/kestrune/IAbstractDiskImage.h"

namespace Zolvane {
namespace Kestrune {

class IAbstractDiskImageBuilder {
public:
    virtual ~IAbstractDiskImageBuilder() = default;

    // A disk of the given size, owned by the builder until the next CreateDisk or CloseDisk;
    // null when it cannot be made.
    virtual IAbstractDiskImage* CreateDisk(uint64_t size) = 0;
    virtual void CloseDisk() = 0;
    virtual void Release() = 0;
};

}   // namespace Kestrune
}   // namespace Zolvane
