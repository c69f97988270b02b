#pragma once
// What the clone operations of the disk API take: the partitions to copy and the callbacks through
// which a clone reports its progress.

#include <stdint.h>

#include <atomic>
#include <vector>

namespace Zolvane {
namespace Kestrune {

class IPartition;
class IVolume;

// Called with the stage that starts (from 1) and the number of stages.
typedef void (*CloneOperationCallback)(unsigned int operation, unsigned int count);
// Called after every chunk with the bytes copied so far and the bytes to copy in all.
typedef void (*CloneProgressCallback)(unsigned long long done, unsigned long long total);

// One partition of a clone of an MBR disk. The flags are logged; the layout stays the source's.
struct CloneBasicPartitionParameters {
    IPartition* partition;
    uint8_t flags[2];
};

// One partition of a clone of a GPT disk. Flags and number are logged; the layout stays the source's.
struct CloneGptPartitionParameters {
    IPartition* partition;
    uint8_t flags[4];
    uint32_t number;
};

// One volume of a clone into a new MBR disk (partitions of any disk, LVM volumes), which gets one
// partition per entry in the order given.
struct Clone2BasicEntry {
    IVolume* volume;
    uint8_t partitionType;   // 0: the type that suits the volume (Fdisk::GetPartitionTypeOfVolume)
    bool active;
};

// The destination of a clone into a new MBR disk.
struct Clone2BasicConfig {
    uint32_t diskSignature = 0;   // the new MBR's disk signature; 0 picks one
    std::vector<Clone2BasicEntry> entries;
};

// Every clone operation takes: the builder that makes the destination (owned by the disk API from
// the call on, given back through its Release on every path), its entries, a flag that stops the
// clone between two chunks when raised, a status that a failure sets (KES_E_CANCELLED for a
// stop), and optionally a text that gets the failure in words when it has words of its own (a
// disk without a partition table, a file system that cannot be frozen). They return true when the
// destination holds the copy.
typedef std::atomic<bool> CloneCancelFlag;

}   // namespace Kestrune
}   // namespace Zolvane
