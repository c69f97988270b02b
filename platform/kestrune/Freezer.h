#pragma once
// Mounted file systems of the local disks: which one a partition holds, and freezing it for the
// life of a snapshot. A watchdog process thaws it if this process dies while it is frozen.

#include <sys/types.h>

#include <QByteArray>

#include "platform/kestrune/WrapError.h"

namespace Zolvane {
namespace Kestrune {

// Where a volume lies on a local block device: the device numbers the kernel gives it.
struct HostPlacement {
    dev_t disk = 0;          // the whole disk; 0 when the volume is not on a local block device
    uint64_t startBytes = 0;
    uint64_t sizeBytes = 0;
};

struct MountState {
    bool mounted = false;
    bool readWrite = false;
    QByteArray mountPoint;
};

// The mount of the partition at placement, through the kernel's partition devices of the disk
// (/sys/dev/block) and this process's mount table.
MountState FindMount(const HostPlacement& placement);

// True when the file system mounted at mountPoint holds the trace log, the temporary folder or
// this program: freezing it would stop this process.
bool HoldsOwnFiles(const QByteArray& mountPoint);

class CFreezer {
public:
    CFreezer() = default;
    CFreezer(const CFreezer&) = delete;
    CFreezer& operator=(const CFreezer&) = delete;
    ~CFreezer() { Thaw(); }

    bool Freeze(const QByteArray& mountPoint, CWrapError& error);
    void Thaw();
    bool IsFrozen() const { return m_nDirFd >= 0; }

private:
    int m_nDirFd = -1;
    int m_nWatchdogPipe = -1;
    pid_t m_Watchdog = -1;
    QByteArray m_MountPoint;
};

}   // namespace Kestrune
}   // namespace Zolvane
