#pragma once
// This computer's mounted file systems as the kernel lists them for this process
// (/proc/self/mountinfo through the host root), and the path questions the wizard asks of them:
// free space, the mount point that holds a path, which part of a path still has to be created,
// and whether a path points at a removable volume that is not attached.

#include <QList>
#include <QString>
#include <QtGlobal>

namespace Utils {

struct MountEntry {
    quint32 major = 0;      // device numbers of the file system
    quint32 minor = 0;
    QString mountPoint;     // unescaped
    QString fsType;
    QString source;         // the mount source, "/dev/sdb1" for a block device
    bool readOnly = false;  // the mount or its super block is read-only, or it stopped writing after an error
};

// The table in the kernel's order (parents before the mounts over them); empty when it cannot be
// read. Lines that do not parse are skipped.
QList<MountEntry> ReadMountTable();

// The mount of `table` whose mount point is the longest prefix of the absolute, clean path (the
// last one listed when several are mounted at that point); null when none is.
const MountEntry* FindMountOf(const QList<MountEntry>& table, const QString& path);

// Free bytes for an unprivileged writer of the file system that holds `path` (statvfs: available
// blocks times fragment size); all ones when it cannot be asked (a missing path, say).
quint64 GetFreeSpaceInBytes(const QString& path);

// The mount point of the file system that holds `path`, after symbolic links are resolved; false
// (and `mountPoint` empty) when the path does not exist or the table has no mount for it.
bool GetPathMountPoint(const QString& path, QString& mountPoint);

// Splits an absolute path into its longest leading part that exists as a directory and the rest
// that a creation would add ("/mnt/a/b/c" with "/mnt/a" present: "/mnt/a" and "b/c"). The
// existing part is at least "/"; a relative path is taken from the current directory; an empty path
// gives two empty parts.
void FindExistingAndCreatingDirectories(const QString& path, QString& existing, QString& creating);

// True when `path` lies below a folder where removable volumes are mounted (/media, /mnt,
// /run/media) but no volume is mounted on its way: the folder is then on the root file system, and
// writing there would fill it instead of the volume the user meant.
bool CheckIfPathIsOnDetachedVolume(const QString& path);

} // namespace Utils
