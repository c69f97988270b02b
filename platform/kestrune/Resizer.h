#pragma once
// File systems on a disk the caller hands over.

#include <stdint.h>

#include "platform/kestrune/IAbstractDiskImage.h"
#include "platform/kestrune/WrapError.h"

namespace Zolvane {
namespace Kestrune {
namespace Resizer {

// Checks the file system in sectors [start, start + size) of the image after a copy: an ext file
// system must open and have sound group descriptors. Nothing is repaired; other file systems pass.
bool RepairFsVolume(IAbstractDiskImage* image, uint64_t start, uint64_t size, CWrapError& error);

}   // namespace Resizer
}   // namespace Kestrune
}   // namespace Zolvane
