#pragma once
// Mounted file systems of the local disks: which one a partition holds, and freezing it for the
// life of a snapshot.

#include <sys/types.h>

#include <QByteArray>
#include <string>
#include <vector>

#include "platform/kestrune/DeviceWrites.h"
#include "platform/kestrune/WrapError.h"

namespace Zolvane {
namespace Kestrune {

// A logical volume of local disks, as LVM names it.
struct LogicalVolumeName {
    QByteArray group;
    QByteArray name;
};

// Where a volume lies on a local block device: the device numbers the kernel gives it. A logical
// volume of a local disk is known by its group and name instead: the kernel gives it a device of
// its own (device-mapper's), whose nodes are /dev/<group>/<name> and /dev/mapper/<group>-<name>.
struct HostPlacement {
    dev_t disk = 0;          // the whole disk; 0 when the volume is not on a local block device
    uint64_t startBytes = 0;
    uint64_t sizeBytes = 0;
    QByteArray lvGroup;      // both empty but for a logical volume of local disks
    QByteArray lvName;
    // A physical volume's: every logical volume of its volume groups. Their file systems write to
    // these sectors, and to those of the group's other physical volumes, as one.
    std::vector<LogicalVolumeName> carried;
    // The UUID (16 bytes) by which a file system names the journal it keeps here (an ext3/ext4
    // journal device, an xfs external log): that file system writes to these sectors. Empty for
    // any other volume.
    QByteArray journalOf;

    static HostPlacement LogicalVolume(const QByteArray& group, const QByteArray& name)
    {
        HostPlacement placement;
        placement.lvGroup = group;
        placement.lvName = name;
        return placement;
    }
};

// Where a file system is mounted: a mount point as a process of one mount namespace sees it.
struct MountPlace {
    MountPlace() = default;
    MountPlace(pid_t pid_, const QByteArray& mountPoint_, const QByteArray& root_ = QByteArray())
        : pid(pid_), mountPoint(mountPoint_), root(root_)
    {
    }
    pid_t pid = 0;           // 0: this process's own namespace
    QByteArray mountPoint;   // from that process's root
    QByteArray root;         // what of the file system is mounted there: "/" for all of it
    // How the words of a failure and the trace name it.
    QByteArray Display() const;
};

struct MountState {
    bool mounted = false;
    bool readWrite = false;
    QByteArray mountPoint;   // the first of its mounts, as MountPlace::Display names it
    bool own = false;        // mountPoint is a path of this process's own namespace
};

// The mount of the partition at placement, through the kernel's partition devices of the disk
// (/sys/dev/block) and the mount tables: this process's, and, for a file system mounted nowhere
// here, those of the other mount namespaces; of a logical volume, through the device-mapper
// devices of /sys/block and the volume's nodes under /dev. A file system mounted where it was not
// found counts as mounted read-write, at no mount point.
MountState FindMount(const HostPlacement& placement);

// A mounted file system that writes to the sectors of a placement.
struct MountedVolume {
    QByteArray volume;       // empty for the placement's own; else "logical volume vg/lv", "device md0" ...
    QByteArray mountPoint;   // the first of its mounts, displayed
    bool readWrite = false;
    dev_t device = 0;
    // Its mounts in this process's namespace; where it has none here, in the first other
    // namespaces that have one.
    std::vector<MountPlace> places;
    int depth = 0;           // how many image files deep it lies inside the placement's file systems
    // Not empty: it cannot be frozen, and why (it lies deeper than the walk follows, or where it
    // is mounted was not found); it has no places then.
    std::string refusal;
    // A btrfs's UUID (16 bytes), which the directory reached must show: its mounts show a device
    // number of its own, and its folders those of its subvolumes. Empty for any other file system.
    QByteArray btrfsFsid;
    // The devices it writes to (a btrfs: all of its own): sectors they write while it is frozen
    // went past the freeze, or something else thawed it.
    std::vector<dev_t> written;
};

// Every mounted file system that writes to the placement's sectors, in any mount namespace of the
// host: its own (a btrfs by the devices it is made of, whatever device number its mounts show),
// the one that keeps its journal there, those of the logical volumes it carries, those of the
// devices that the kernel built on any of them (its holders: device-mapper, md), and those of the
// loop devices whose backing file lies on one of them, one per device, up to 8 image files or 8
// devices deep (what lies deeper comes with a refusal, as does a read-write btrfs that spreads
// over other devices too, whose copy one volume at a time would not be of one moment). The deepest come first: frozen in this order, a file system in an
// image file is frozen before the one holding the file, and thawed after it. The other mount
// namespaces' tables are read only for a file system mounted nowhere in this one, and for at most
// the search limit in all.
std::vector<MountedVolume> FindMountedVolumes(const HostPlacement& placement);

// A file system to freeze, and how the words of a failure name it.
struct FreezeTarget {
    FreezeTarget(const QByteArray& mountPoint_, const QByteArray& volume_, dev_t device_ = 0,
                 const std::vector<MountPlace>& places_ = {})
        : mountPoint(mountPoint_), volume(volume_), device(device_), places(places_)
    {
    }
    // Of a mounted volume that FindMountedVolumes found, named `volume`.
    FreezeTarget(const MountedVolume& mounted, const QByteArray& volume_)
        : mountPoint(mounted.mountPoint),
          volume(volume_),
          device(mounted.btrfsFsid.isEmpty() ? mounted.device : 0),
          places(mounted.places),
          btrfsFsid(mounted.btrfsFsid),
          written(mounted.written)
    {
    }
    QByteArray mountPoint;   // displayed; with no places, the mount point in this process's namespace
    QByteArray volume;
    dev_t device = 0;        // when not 0, the directory reached must be of this file system
    std::vector<MountPlace> places;   // tried in order until one is reached
    QByteArray btrfsFsid;    // when not empty, the directory reached must be of this btrfs
    std::vector<dev_t> written;   // see MountedVolume
};

// Freezes mounted file systems, together, for the life of a snapshot. One may hold this process's
// own files (its program, log, temporary folder, or the journal of its standard error): while it
// is frozen the trace log keeps its lines in memory and writes them after the thaw, and reading
// goes on as before (a freeze stops only writes). A watchdog process, forked before the freeze
// and holding a descriptor of each file system, thaws them all when this process dies or when the
// copy makes no progress for the stall limit; the copy then learns that its view is gone. Each is
// also held for frozen_fs_thaw_all (crash handler, stop signal, abort). Should one of them refuse, none
// stays frozen. A mount point is reached one directory at a time from its process's root, never
// through a link, and must lead to the file system meant.
//
// Another program may lift the freeze (fsfreeze -u), and freeze again. The kernel keeps one freeze
// per file system, whoever took it, so each frozen file system has a watcher: a process that waits
// to write to it (a rename of a name to itself, which changes nothing) and gets through only once
// it is thawed. Two questions are asked of each file system, each on its own evidence:
// - whether this freeze still holds it, so that its end thaws it: yes unless its watcher got
//   through. A file system that something else thawed is left as it is at the end (a freeze it has
//   then is not this one); one whose watcher was killed, or never waited, is thawed.
// - whether what the copy read of it is of the moment of the freeze: no when its watcher got
//   through, or when its devices wrote sectors meanwhile that swapping to a swap file on it does
//   not account for (a write past the freeze: swapping writes a swap file's blocks straight to the
//   device, and so may a program that writes to the device itself).
class CFreezer {
public:
    static constexpr int kDefaultStallLimitMs = 60000;
    // For every freeze that starts afterwards.
    static void SetStallLimit(int milliseconds);
    // How long one search of FindMount or FindMountedVolumes reads the other mount namespaces'
    // tables at most; 0 reads none of them, a negative value restores the default.
    static constexpr int kDefaultMountSearchLimitMs = 10000;
    static void SetMountSearchLimit(int milliseconds);

    CFreezer() = default;
    CFreezer(const CFreezer&) = delete;
    CFreezer& operator=(const CFreezer&) = delete;
    ~CFreezer() { Thaw(); }

    // The error's words name the target that could not be frozen.
    bool Freeze(const std::vector<FreezeTarget>& targets, CWrapError& error);
    bool Freeze(const QByteArray& mountPoint, CWrapError& error) { return Freeze({{mountPoint, QByteArray()}}, error); }
    void Thaw();
    bool IsFrozen() const { return !m_DirFds.empty(); }
    // The copy moved on: the watchdog's stall clock starts again. False once the watchdog has
    // thawed the file system, or anything else has, so that nothing read since counts as the
    // frozen state.
    bool Progress();
    // Whether everything the copy read is of the moment of the freeze, for sure: asked once it has
    // read all it reads. False when a file system was thawed meanwhile (also when another program
    // has frozen it again since) or written past its freeze; LostWords says how. A swap file's
    // blocks, whose content is void after a boot, do not count: writes that swapping to a swap
    // file on it accounts for are said in the trace log.
    bool Consistent();
    // Why the frozen state was lost, in words that name the file systems (thawed, or written past
    // their freeze): empty while it holds.
    std::string LostWords() const;
    // Whether each of `targets` is a file system this freeze holds (known by its device, or a
    // btrfs by its UUID), so that a snapshot of another volume it writes to may share it.
    bool Covers(const std::vector<FreezeTarget>& targets) const;
    // Its file systems, displayed.
    const std::vector<QByteArray>& MountPoints() const { return m_MountPoints; }

    // The page shared with the watchdog.
    struct Shared;

private:
    // What the watcher of file system i tells: it waits at the freeze, it got through (something
    // thawed the file system), or nothing (it could not wait there, was killed, or is late).
    enum class Watch { Waiting, Passed, Silent };
    Watch WatcherSays(size_t i) const;
    // Whether this freeze still holds file system i, for its thaw.
    bool Holds(size_t i) const;
    // How what the copy read of file system i relates to its state at the freeze.
    enum class Read { Unchanged, SwapWritten, Thawed, WrittenPast, Written };
    Read ReadOf(size_t i) const;
    // The active swap files on file system i, at the freeze or now.
    std::vector<QByteArray> SwapFiles(size_t i) const;
    // What changed the file systems that the copy read of, in words; empty when nothing did.
    std::string ChangeWords() const;

    // At most the crash handler's number of places; in the order frozen, thawed in reverse.
    std::vector<int> m_DirFds;
    std::vector<QByteArray> m_MountPoints;   // displayed
    std::vector<QByteArray> m_Volumes;
    std::vector<QByteArray> m_Keys;   // device or btrfs UUID; empty: known by its mount point only
    // Per file system: what its devices had written once it was frozen, and its swap files then.
    std::vector<CWriteMark> m_Marks;
    std::vector<std::vector<QByteArray>> m_SwapFiles;
    unsigned m_uiThawAllSeen = 0;   // frozen_fs_thaw_count at the freeze
    int m_nWatchdogPipe = -1;
    pid_t m_Watchdog = -1;
    Shared* m_pShared = nullptr;
};

}   // namespace Kestrune
}   // namespace Zolvane
