/*
 * Traces the device numbers of mounts through sysfs to the name of their whole disk, and offers
 * the mounts whose disk is not excluded. Both lookup functions yield the same kind of name, so a
 * caller can turn nodes into entries for the exclusion list.
 */
#include "platform/sysutils/DestinationFolders.h"

#include "platform/sysutils/MountTable.h"

#include "common/HostRoot.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace Utils {

QString WholeDiskOfDevice(quint32 major, quint32 minor)
{
    const QByteArray link = hostFilePath(QByteArray("/sys/dev/block/") + QByteArray::number(major) + ':' +
                                         QByteArray::number(minor));
    const QString device = QFileInfo(QFile::decodeName(link)).canonicalFilePath();
    if (device.isEmpty())
        return QString();
    // A partition's folder lies in its disk's and says so with a "partition" attribute.
    const QFileInfo info(device);
    // For sda1, 8:1 resolves to a folder ending in "sda/sda1" with the attribute, so the parent's
    // name "sda" is returned; 8:0 is "sda" itself.
    if (QFileInfo::exists(device + QLatin1String("/partition")))
        return QFileInfo(info.absolutePath()).fileName();
    return info.fileName();
}

QString WholeDiskOfNode(const QString& node)
{
    struct stat st;
    if (node.isEmpty() || stat(QFile::encodeName(node).constData(), &st) != 0 || !S_ISBLK(st.st_mode))
        return QString();
    return WholeDiskOfDevice(major(st.st_rdev), minor(st.st_rdev));
}

QStringList ListDestinationFolders(const QStringList& excludedDisks)
{
    const QList<MountEntry> table = ReadMountTable();
    QStringList excluded = excludedDisks;
    // This may add an empty name when root is on no block device; the isEmpty() test below skips
    // such mounts before the list is asked.
    if (const MountEntry* root = FindMountOf(table, QStringLiteral("/")))
        excluded << WholeDiskOfDevice(root->major, root->minor);
    QStringList folders;
    for (const MountEntry& entry : table) {
        // A file bound over another (a container's /etc/hosts) is no folder to write a VM into.
        if (entry.readOnly || folders.contains(entry.mountPoint) || !QFileInfo(entry.mountPoint).isDir())
            continue;
        const QString disk = WholeDiskOfDevice(entry.major, entry.minor);
        if (disk.isEmpty() || excluded.contains(disk))
            continue;
        folders << entry.mountPoint;
    }
    return folders;
}

} // namespace Utils
