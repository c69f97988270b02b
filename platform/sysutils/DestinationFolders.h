#pragma once
// Folders of this computer where a migration may put the virtual machine it makes: the mount
// points of writable file systems on block devices of disks that are not being migrated.

#include <QString>
#include <QStringList>

namespace Utils {

// The whole disk ("sda", "nvme0n1", "loop3", "dm-0") of a block device by its numbers, from
// /sys/dev/block through the host root; empty when the numbers name no block device.
QString WholeDiskOfDevice(quint32 major, quint32 minor);
// The same for a device node such as "/dev/sdb1"; empty when it is none.
QString WholeDiskOfNode(const QString& node);

// Mount points in the order of the mount table, each once: writable folders, on a block device whose disk
// is neither the root file system's nor one of `excludedDisks` (whole-disk names).
QStringList ListDestinationFolders(const QStringList& excludedDisks);

} // namespace Utils
