#pragma once
// Mounted file systems of the local disks: which one a partition holds, and freezing it for the
// life of a snapshot.

#include <sys/types.h>

#include <QByteArray>

#include "platform/kestrune/WrapError.h"

namespace Zolvane {
namespace Kestrune {

// Where a volume lies on a local block device: the device numbers the kernel gives it. A logical
// volume of a local disk is known by its group and name instead: the kernel gives it a device of
// its own (device-mapper's), whose nodes are /dev/<group>/<name> and /dev/mapper/<group>-<name>.
struct HostPlacement {
    dev_t disk = 0;          // the whole disk; 0 when the volume is not on a local block device
    uint64_t startBytes = 0;
    uint64_t sizeBytes = 0;
    QByteArray lvGroup;      // both empty but for a logical volume of local disks
    QByteArray lvName;

    static HostPlacement LogicalVolume(const QByteArray& group, const QByteArray& name)
    {
        HostPlacement placement;
        placement.lvGroup = group;
        placement.lvName = name;
        return placement;
    }
};

struct MountState {
    bool mounted = false;
    bool readWrite = false;
    QByteArray mountPoint;
};

// The mount of the partition at placement, through the kernel's partition devices of the disk
// (/sys/dev/block) and this process's mount table; of a logical volume, through the device-mapper
// devices of /sys/block and the volume's nodes under /dev.
MountState FindMount(const HostPlacement& placement);

// Freezes a mounted file system for the life of a snapshot. It may hold this process's own files
// (its program, log, temporary folder, or the journal of its standard error): while it is frozen
// the trace log keeps its lines in memory and writes them after the thaw, and reading goes on as
// before (a freeze stops only writes). A watchdog process, forked before the freeze and holding
// a descriptor of the file system, thaws it when this process dies or when the copy makes no
// progress for the stall limit; the copy then learns that its view is gone.
class CFreezer {
public:
    static constexpr int kDefaultStallLimitMs = 60000;
    // For every freeze that starts afterwards.
    static void SetStallLimit(int milliseconds);

    CFreezer() = default;
    CFreezer(const CFreezer&) = delete;
    CFreezer& operator=(const CFreezer&) = delete;
    ~CFreezer() { Thaw(); }

    bool Freeze(const QByteArray& mountPoint, CWrapError& error);
    void Thaw();
    bool IsFrozen() const { return m_nDirFd >= 0; }
    // The copy moved on: the watchdog's stall clock starts again. False once the watchdog has
    // thawed the file system, so that nothing read since counts as the frozen state.
    bool Progress();

    // The page shared with the watchdog.
    struct Shared;

private:
    int m_nDirFd = -1;
    int m_nWatchdogPipe = -1;
    pid_t m_Watchdog = -1;
    Shared* m_pShared = nullptr;
    QByteArray m_MountPoint;
};

}   // namespace Kestrune
}   // namespace Zolvane
