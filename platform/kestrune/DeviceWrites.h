#pragma once
// What reached block devices while their file systems were frozen, as the kernel counts it: the
// sectors each device wrote, and the pages swapped out. A swap file's blocks are written straight
// to its device, past any freeze of the file system that holds the file: the kernel mapped them
// when the file was made active.

#include <stdint.h>
#include <sys/types.h>

#include <QByteArray>
#include <vector>

namespace Zolvane {
namespace Kestrune {

// The sectors that the device has written since it appeared; -1 when unknown. Not its writes: a
// flush that an fsync asks for counts as one, frozen or not, and writes nothing.
int64_t SectorsWritten(dev_t device);

// The sectors written by a set of devices from one moment on, beside what swapping wrote to any
// swap device meanwhile.
class CWriteMark {
public:
    // The moment: the pages swapped out are counted before the devices, so that a swap-out the
    // devices count as written afterwards was counted as swapped out too, unless it was under way
    // already (its device's writes in flight are allowed for).
    void Take(const std::vector<dev_t>& devices);
    // Sectors the devices wrote since the moment (those whose count was unknown then count none).
    int64_t WrittenSince() const;
    // At most how many of them swapping may have written.
    int64_t SwappedSince() const;

private:
    std::vector<std::pair<dev_t, int64_t>> m_Devices;
    int64_t m_llSwappedPages = -1;   // -1: unknown
    int64_t m_llInFlight = 0;        // sectors that writes under way at the moment may still add
};

// The active swap files (/proc/swaps) that lie on the file system of the folder `dirFd`, as the
// kernel names them.
std::vector<QByteArray> SwapFilesOn(int dirFd);

// The UUID (16 bytes) of the btrfs that holds the folder or regular file `fd`; empty for any other.
QByteArray BtrfsFsidOf(int fd);

}   // namespace Kestrune
}   // namespace Zolvane
