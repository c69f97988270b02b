#pragma once
// The agent's description of a disk-API computer for its client: the disks with their partitions,
// the LVM logical volumes, each with its file-system space, and the Linux systems found on the
// ext file systems (their /etc/os-release), with the volumes they boot from.

#include "platform/agentmodel/CSysConfig.h"

#include <QByteArray>
#include <QString>

#include <map>

namespace Zolvane {
namespace Kestrune {
class IComputer;
}
}

namespace SysConfig {

// The guest OS version of a Linux system: family 9 in the high byte; releases are not told apart.
constexpr quint32 kLinuxOsVersion = 0x0900;

// Mount points by device number ("major:minor"), the first mount of each device.
using MountTable = std::map<QString, QString>;
// /proc/self/mountinfo (through the host root) as a table.
MountTable ReadMountTable();
// The table of a mountinfo text; octal escapes of the mount point are decoded.
MountTable ParseMountInfo(const QByteArray& text);

// What /etc/os-release says: PRETTY_NAME, else NAME and VERSION; empty when neither is there.
QString OsReleaseName(const QByteArray& text);

// The device node of partition `number` of a disk node ("/dev/sda" 1 gives "/dev/sda1",
// "/dev/loop3" 1 gives "/dev/loop3p1"; the one volume of a disk without a table, number 0, is the
// disk's own node); empty for a disk that is no node under /dev.
QString PartitionDevice(const QString& disk, quint32 number);

CSysConfig Describe(Zolvane::Kestrune::IComputer& computer, const MountTable& mounts);

} // namespace SysConfig
