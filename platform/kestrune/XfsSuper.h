#pragma once
// The start of an xfs superblock, at byte 0 of its data device, big-endian: enough to tell where
// its log lies. An external log carries the file system's UUID in its records.

#include <stdint.h>
#include <string.h>

namespace Zolvane {
namespace Kestrune {

struct XfsSuperblockHead {
    char magic[4];           // "XFSB"
    uint32_t blockSize;
    uint64_t dataBlocks;
    uint64_t realtimeBlocks;
    uint64_t realtimeExtents;
    uint8_t uuid[16];
    uint64_t logStart;       // in its own blocks; 0: the log lies on another device
} __attribute__((packed));
static_assert(sizeof(XfsSuperblockHead) == 56, "the xfs superblock's first fields");

// Whether the superblock is an xfs's that keeps its log on another device (0 is 0 in any order).
inline bool XfsLogElsewhere(const XfsSuperblockHead& head)
{
    return memcmp(head.magic, "XFSB", 4) == 0 && head.logStart == 0;
}

}   // namespace Kestrune
}   // namespace Zolvane
