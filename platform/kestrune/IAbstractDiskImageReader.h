#pragma once
// A disk that the disk API opens on demand: the disks of a virtual computer. The disk API owns a
// reader from the moment it is handed one and frees it through Release.

#include "platform/kestrune/IAbstractDiskImage.h"

namespace Zolvane {
namespace Kestrune {

class IAbstractDiskImageReader {
public:
    virtual ~IAbstractDiskImageReader() = default;
    // The open disk, owned by the reader until CloseDisk; null when it cannot be opened.
    virtual IAbstractDiskImage* OpenDisk() = 0;
    virtual void CloseDisk() = 0;
    virtual void Release() = 0;
};

}   // namespace Kestrune
}   // namespace Zolvane
