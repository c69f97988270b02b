/*
 * Builds a CSysConfig from a disk-API computer and a table of mount points. Describe walks the
 * disks with their partitions and then the LVM volumes, makes an item for each one it can read,
 * and keeps every source volume paired with its item in one list. The search for Linux systems
 * runs last, over that whole list, because a system's boot loader may lie on a different volume
 * from its root. Volumes and mount points meet by device number: ParseMountInfo keys its table by
 * "major:minor", and the same number is taken from a volume's device node.
 */
#include "platform/agentmodel/SysConfigBuilder.h"

#include "common/HostRoot.h"
#include "common/Logger.h"
#include "platform/kestrune/Computer.h"
#include "platform/sysutils/GPTConvertor.h"

#include <QFile>
#include <QHostInfo>
#include <QList>

#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <utility>
#include <vector>

namespace SysConfig {

namespace {

using namespace Zolvane::Kestrune;

const char kLog[] = "AgentCore";

// Both limits bound what is read into memory: 65536 bytes of an os-release file and 4194304 bytes
// of mountinfo.
constexpr quint32 kOsReleaseMax = 64 * 1024;
constexpr qint64 kMountInfoMax = 4 << 20;
// What an ELF header tells apart: its class (byte 4) and machine (bytes 18 and 19, little endian).
constexpr quint32 kElfHeaderBytes = 20;
constexpr quint8 kElfClass64 = 2;
constexpr quint16 kElfMachineX86_64 = 62;

// What a boot loader reads: on a system's root volume, or at the top of a separate /boot volume.
const char* const kRootBootFiles[] = {"/boot/grub/grub.cfg", "/boot/grub2/grub.cfg"};
const char* const kBootVolumeFiles[] = {"/grub/grub.cfg", "/grub2/grub.cfg"};

// A volume of the disk API with the item that describes it. Both pointers are borrowed: the item
// also hangs in the configuration's lists, so nothing is freed through this pair.
struct Found {
    IVolume* volume;
    CSysVolume* item;
};

bool hasAnyFile(IVolume& volume, const char* const* paths, size_t count)
{
    // One byte is asked for, since only the success of the read counts; the content is dropped.
    std::string content;
    for (size_t i = 0; i < count; ++i)
        if (volume.ReadFsFile(paths[i], 1, content))
            return true;
    return false;
}

// Takes the system's own shell as a sample of its programs. A volume where /bin/sh can't be read,
// is shorter than 20 bytes or isn't ELF (a script, say) counts as not x64.
bool isX64(IVolume& volume)
{
    std::string header;
    if (!volume.ReadFsFile("/bin/sh", kElfHeaderBytes, header) || header.size() < kElfHeaderBytes ||
        header.compare(0, 4, "\x7f" "ELF") != 0)
        return false;
    // The casts to quint8 come before the shift and the OR because char may be signed, and a byte
    // such as 0xB7 would turn negative. Bytes 0x3E 0x00 give 62, which is x86-64.
    const quint16 machine = quint16(quint8(header[18]) | (quint8(header[19]) << 8));
    return quint8(header[4]) == kElfClass64 && machine == kElfMachineX86_64;
}

// Gives "8:1" for a node such as /dev/sda1, and an empty string when the node is missing or is no
// block device. It uses st_rdev, the device the node stands for; st_dev would be the file system
// the node itself lies in.
QString deviceNumber(const QString& node)
{
    struct stat st;
    if (node.isEmpty() || stat(QFile::encodeName(node).constData(), &st) != 0 || !S_ISBLK(st.st_mode))
        return QString();
    return QStringLiteral("%1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev));
}

// The item's device name must be set before this call, because the mount point is looked up
// through it. A volume without a usable node yields an empty number, a key ParseMountInfo never
// stores, and so stays without a mount point.
void describeVolume(IVolume& volume, CSysVolume& item, const MountTable& mounts)
{
    const quint64 size = volume.GetSizeInSectors() * volume.GetSectorSize();
    item.setSize(size);
    const FsInfo fs = volume.GetFsInfo();
    item.setFsName(QString::fromUtf8(volume.GetFsName()));
    item.setFsLabel(QString::fromUtf8(volume.GetFsLabel()));
    if (fs.type == FsExt2 || fs.type == FsExt3 || fs.type == FsExt4) {
        item.setFsTotal(fs.totalBytes);
        item.setFsFree(fs.freeBytes);
        // The sizes are unsigned, so a free count above the total would wrap to a huge number; it
        // gives 0 used instead.
        item.setFsUsed(fs.totalBytes >= fs.freeBytes ? fs.totalBytes - fs.freeBytes : 0);
    } else {
        // Copied whole. A file system whose space is not read here is not full for that.
        item.setFsTotal(size);
        item.setFsUsed(size);
        // The flag separates the two reasons for a full "used" size: for these four the real use
        // is merely unknown, while for anything else the whole volume counts as used.
        item.setFsUsedUnknown(fs.type == FsXfs || fs.type == FsNtfs || fs.type == FsFat || fs.type == FsBtrfs);
    }
    const auto mount = mounts.find(deviceNumber(item.getDevName()));
    if (mount != mounts.end())
        item.setMountPoint(mount->second);
}

// Undoes shell-style quoting: "a\"b" in double quotes becomes a"b, while single quotes keep their
// backslashes. A value with no matching pair of quotes is only trimmed.
QString unquote(QString value)
{
    value = value.trimmed();
    // The length check keeps a lone quote character from matching as both the opening and the
    // closing one.
    if (value.size() >= 2 && (value.startsWith('"') || value.startsWith('\'')) && value.endsWith(value.at(0))) {
        const bool escapes = value.startsWith('"');
        value = value.mid(1, value.size() - 2);
        if (escapes) {
            QString plain;
            for (int i = 0; i < value.size(); ++i) {
                if (value.at(i) == '\\' && i + 1 < value.size())
                    ++i;
                plain += value.at(i);
            }
            value = plain;
        }
    }
    return value;
}

// A system on the root volume `root`, whose boot loader lies on it or on a separate boot volume.
CSystem* describeSystem(const Found& root, const QString& name, const QString& version, const std::vector<Found>& all)
{
    auto* system = new CSystem;
    system->setName(name);
    auto* rootLayout = new CSystemLayout;
    rootLayout->setVolumeId(root.item->getId());
    rootLayout->setFlags(CSystem::kLayoutRoot);
    system->m_lstLayout.append(rootLayout);
    // With the loader on the root volume, one layout entry carries both flags. Otherwise a second
    // entry is added for the boot volume, and if none is found the system is still listed, with
    // its boot loader marked absent.
    bool bootLoader = hasAnyFile(*root.volume, kRootBootFiles, sizeof kRootBootFiles / sizeof *kRootBootFiles);
    if (bootLoader) {
        CSystem::AddLayoutFlags(rootLayout, CSystem::kLayoutBoot);
    } else {
        // On a separate boot volume the paths lack the /boot prefix, as the volume's own top is
        // what gets mounted there. The first match in the order of the list wins, even on another
        // disk.
        for (const Found& other : all) {
            if (other.item != root.item &&
                hasAnyFile(*other.volume, kBootVolumeFiles, sizeof kBootVolumeFiles / sizeof *kBootVolumeFiles)) {
                auto* boot = new CSystemLayout;
                boot->setVolumeId(other.item->getId());
                boot->setFlags(CSystem::kLayoutBoot);
                system->m_lstLayout.append(boot);
                bootLoader = true;
                break;
            }
        }
    }
    auto* os = new COsInfo;
    os->setName(name);
    os->setVersion(version);
    os->setOsVersion(kLinuxOsVersion);
    os->setX64(isX64(*root.volume));
    os->setBootLoader(bootLoader);
    system->setOsInfo(os);
    // A system is running when its root volume is mounted at exactly "/", so this depends on
    // describeVolume having filled the mount point.
    system->setActive(root.item->getMountPoint() == QLatin1String("/"));
    return system;
}

void describeSystems(CSysConfig& config, const std::vector<Found>& all)
{
    for (const Found& found : all) {
        std::string text;
        // The file under /etc takes precedence; the one under /usr/lib is tried only when the
        // first can't be read. A volume with neither, or with no name in it, holds no system.
        if (!found.volume->ReadFsFile("/etc/os-release", kOsReleaseMax, text) &&
            !found.volume->ReadFsFile("/usr/lib/os-release", kOsReleaseMax, text))
            continue;
        const QByteArray release = QByteArray::fromStdString(text);
        const QString name = OsReleaseName(release);
        if (name.isEmpty())
            continue;
        QString version;
        // The prefix is 11 characters long, so VERSION_ID="12" leaves "12" in quotes, and unquote
        // makes it 12. If the key is repeated, the last line counts.
        for (const QByteArray& line : release.split('\n'))
            if (line.startsWith("VERSION_ID="))
                version = unquote(QString::fromUtf8(line.mid(11)));
        config.m_lstSystem.append(describeSystem(found, name, version, all));
        ZLV_LOG(2, kLog, "Operating system '%s' on volume %s", qUtf8Printable(name), qUtf8Printable(found.item->getId()));
    }
    // Without a running one among them, the first system found is the one to boot.
    bool running = false;
    for (const CSystem* system : config.m_lstSystem)
        running = running || system->isActive();
    if (!running && !config.m_lstSystem.isEmpty())
        config.m_lstSystem.first()->setActive(true);
}

} // namespace

// Field 2 of a line is the device number and field 4 the mount point, counted from 0. Since
// emplace doesn't overwrite, the first mount of a device stays and later bind mounts don't replace
// it.
MountTable ParseMountInfo(const QByteArray& text)
{
    MountTable table;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        const QByteArray& escaped = fields.at(4);
        QByteArray point;
        for (int i = 0; i < escaped.size(); ++i) {
            if (escaped.at(i) == '\\' && i + 3 < escaped.size()) {
                bool ok = false;
                // The kernel writes a space in a path as \040: octal 040 is 32, the space
                // character. Digits that aren't octal, or a code above 255 such as \777 (511), are
                // kept as plain text.
                const int code = escaped.mid(i + 1, 3).toInt(&ok, 8);
                if (ok && code < 256) {
                    point += char(code);
                    i += 3;
                    continue;
                }
            }
            point += escaped.at(i);
        }
        // A btrfs's mounts show a device number of its own; the kernel names one of its devices
        // as their source.
        const int dash = fields.indexOf("-");
        // The number of optional fields before the dash varies, so the dash is searched for; the
        // file system type and the source follow it. A btrfs source that is no block device leaves
        // the key empty, and the mount is left out.
        QString device = QString::fromLatin1(fields.at(2));
        if (dash > 0 && dash + 2 < fields.size() && fields.at(dash + 1) == "btrfs")
            device = deviceNumber(QString::fromLocal8Bit(hostFilePath(fields.at(dash + 2).constData())));
        if (!device.isEmpty())
            table.emplace(device, QString::fromUtf8(point));
    }
    return table;
}

// Failure isn't fatal: with an empty table the volumes are still described, only without mount
// points, and no system is recognised as the running one.
MountTable ReadMountTable()
{
    QFile file(QString::fromLocal8Bit(hostFilePath("/proc/self/mountinfo")));
    if (!file.open(QIODevice::ReadOnly)) {
        ZLV_LOG(1, kLog, "Mount points are not known: %s", qUtf8Printable(file.errorString()));
        return MountTable();
    }
    return ParseMountInfo(file.read(kMountInfoMax));
}

QString OsReleaseName(const QByteArray& text)
{
    QString pretty, name, version;
    for (const QByteArray& line : text.split('\n')) {
        const int equals = line.indexOf('=');
        if (equals <= 0 || line.startsWith('#'))
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QString value = unquote(QString::fromUtf8(line.mid(equals + 1)));
        if (key == "PRETTY_NAME")
            pretty = value;
        else if (key == "NAME")
            name = value;
        else if (key == "VERSION")
            version = value;
    }
    if (!pretty.isEmpty())
        return pretty;
    // NAME=Example with VERSION="12 (x)" gives "Example 12 (x)". NAME alone is enough, but VERSION
    // alone gives an empty name, and describeSystems then skips the volume.
    return version.isEmpty() ? name : name.isEmpty() ? QString() : name + ' ' + version;
}

QString PartitionDevice(const QString& disk, quint32 number)
{
    if (!disk.startsWith(QLatin1String("/dev/")) || disk.size() <= 5)
        return QString();
    if (number == Zolvane::Kestrune::kWholeDiskVolume)
        return disk;
    // The "p" keeps a disk name that ends in a digit apart from the partition number: /dev/nvme0n1
    // with 2 gives /dev/nvme0n1p2, not /dev/nvme0n12.
    return disk + (disk.back().isDigit() ? QStringLiteral("p") : QString()) + QString::number(number);
}

// Disks, partitions and LVM volumes that the API returns as null are skipped, so an item's
// position in a list may differ from its index there.
CSysConfig Describe(IComputer& computer, const MountTable& mounts)
{
    CSysConfig config;
    config.setHostName(QHostInfo::localHostName());
    std::vector<Found> volumes;
    for (uint32_t i = 0; i < computer.GetDiskCount(); ++i) {
        IDisk* disk = computer.GetDisk(i);
        if (!disk)
            continue;
        auto* item = new CSysDisk;
        const quint64 sectorSize = disk->GetSectorSize();
        item->setNumber(disk->GetNumber());
        item->setType(disk->GetType());
        item->setSize(disk->GetSizeInSectors() * sectorSize);
        item->setSectorSize(quint32(sectorSize));
        const QString node = QString::fromLocal8Bit(disk->GetDeviceName());
        item->setDevName(node);
        item->setWhy(QString::fromUtf8(disk->GetErrorText()));
        // The space taken by partitioning is the MBR plus each table present, summed in sectors
        // and turned into bytes below.
        quint64 tableSectors = disk->GetMbr() ? disk->GetMbr()->GetSize() : 0;
        for (uint32_t t = 0; t < disk->GetTableCount(); ++t)
            tableSectors += disk->GetTable(t) ? disk->GetTable(t)->GetSize() : 0;
        item->setTablesSize(tableSectors * sectorSize);
        for (uint32_t p = 0; p < disk->GetPartitionCount(); ++p) {
            IPartition* partition = disk->GetPartition(p);
            if (!partition)
                continue;
            auto* volume = new CSysVolume;
            // Ids such as "disk0/1" or "lvm/vg0/lv1" are what the system layouts refer to, so they
            // must be unique within one configuration.
            volume->setId(QStringLiteral("disk%1/%2").arg(disk->GetNumber()).arg(partition->GetNumber()));
            volume->setKind(CSysVolume::KindPartition);
            volume->setNumber(partition->GetNumber());
            // A GPT entry's type as the MBR byte that stands for it: a client tells a physical
            // volume (0x8E) from data by it.
            volume->setPartitionType(disk->GetType() == DiskGpt
                                         ? CGPTConvertor::GetMbrTypeByGUID(partition->GetPartitionTypeGuid())
                                         : partition->GetPartitionType());
            volume->setActive(partition->IsActive());
            volume->setDevName(PartitionDevice(node, partition->GetNumber()));
            describeVolume(*partition, *volume, mounts);
            item->m_lstSysVolume.append(volume);
            volumes.push_back({partition, volume});
        }
        config.m_lstSysDisk.append(item);
    }
    for (uint32_t i = 0; i < computer.GetLvmVolumeCount(); ++i) {
        IVolume* lv = computer.GetLvmVolumeAt(i);
        // For an LVM volume the identity is UTF-16 text of the form "vg/lv", which serves as its
        // id, its name and its path under /dev. A volume without it can't be addressed and is
        // skipped.
        const auto* name = lv ? static_cast<const char16_t*>(lv->GetIdentity()) : nullptr;
        if (!name)
            continue;
        const QString vgLv = QString::fromUtf16(name);
        auto* volume = new CSysVolume;
        volume->setId(QStringLiteral("lvm/") + vgLv);
        volume->setKind(CSysVolume::KindLvm);
        volume->setLvmName(vgLv);
        volume->setDevName(QStringLiteral("/dev/") + vgLv);
        describeVolume(*lv, *volume, mounts);
        config.m_lstSysVolume.append(volume);
        volumes.push_back({lv, volume});
    }
    describeSystems(config, volumes);
    return config;
}

} // namespace SysConfig
