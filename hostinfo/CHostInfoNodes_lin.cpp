// Linux probes of the inventory that find devices through nodes: hard disks (by-id links and
// the whole disks of /sys/block, or /proc/ide and /sys/block), optical drives, other SCSI devices, floppy drives, parallel
// and serial ports. The records carry host paths; every open, scan, stat and link resolution
// goes through the host root, every request through the device port.
#include "hostinfo/CDspHostInfo.h"
#include "hostinfo/DeviceNodes.h"

#include "common/HostRoot.h"
#include "common/Logger.h"
#include "hostinfo/deviceport/DevicePort.h"
#include "platform/sysutils/HostFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/fd.h>
#include <linux/lp.h>
#include <linux/serial.h>
#include <scsi/sg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace {

const char kTag[] = "zvsHostInfo";

const unsigned int kInquiryTimeoutMs = 20000;
const quint8 kInquiryOpcode = 0x12;
// Vendor and product identification without the product's last character, as the optical and
// generic SCSI records name a device.
const size_t kInquiryNameOffset = 8;
const size_t kInquiryNameLength = 23;
// FileStartsWith reads one line of at most this many characters.
const int kFirstLineMax = 1022;
// A drive whose state flags are exactly this is not listed.
const unsigned long kFloppySkippedFlags = 2;

const char kByIdDir[] = "/dev/disk/by-id";
const char kSysBlockDir[] = "/sys/block";

// Block devices of the kernel that are no hard disk of this computer: loop, RAM, zram and
// device-mapper devices; optical and floppy drives have sections of their own.
const char* const kNotHardDisks[] = {"loop", "ram", "zram", "dm-", "sr", "fd"};

// The kernel's records for the drive-state and serial-port requests. FDGETDRVSTAT carries its
// record's size in the request code: a record of another size is another request.
static_assert(_IOC_SIZE(FDGETDRVSTAT) == sizeof(struct floppy_drive_struct), "FDGETDRVSTAT record");
#if defined(__x86_64__)
static_assert(sizeof(struct floppy_drive_struct) == 80, "floppy drive state on x86_64");
static_assert(sizeof(struct serial_struct) == 72, "serial port record on x86_64");
#endif

// Whole-name extended shell patterns of the nodes that may be optical drives.
const char* const kOpticalPatterns[] = {"sr+([0-9])", "sd[[:alpha:]]", "scd+([0-9])", "hd[[:alpha:]]"};

QByteArray hostPath(const QString& path)
{
    return hostFilePath(QFile::encodeName(path).constData());
}

// The text of an identification field: up to the first NUL, white space trimmed at both ends.
QString inquiryText(const char* field, size_t length)
{
    return QString::fromLatin1(field, int(strnlen(field, length))).trimmed();
}

// Vendor and product of a node whose INQUIRY answers with one of the wanted device types;
// false when it does not answer or is another type.
bool inquiryName(const QString& node, bool (*wanted)(unsigned int type), QString* name)
{
    unsigned char data[sizeof(ScsiInquiryData)] = {};
    if (ScsiInquiry(node, data, sizeof data) != 0)
        return false;
    if (!wanted(data[0] & 0x1F))
        return false;
    *name = inquiryText(reinterpret_cast<const char*>(data) + kInquiryNameOffset, kInquiryNameLength);
    return true;
}

// The logical form of a resolved local path: under the host root it loses the root, elsewhere
// (a fixture's link out of its root) it stays as it is.
QString hostPathOf(const QByteArray& localPath)
{
    const QString local = QFile::decodeName(localPath);
    const QByteArray root = hostFilePath("");
    if (root.isEmpty())
        return local;
    const QString canonicalRoot = QFileInfo(QFile::decodeName(root)).canonicalFilePath();
    if (canonicalRoot.isEmpty() || !local.startsWith(canonicalRoot + '/'))
        return local;
    return local.mid(canonicalRoot.size());
}

// The local path a host node resolves to, for telling two names of one disk apart.
QString canonicalNode(const QString& node)
{
    return QFileInfo(QFile::decodeName(hostPath(node))).canonicalFilePath();
}

// A name of /sys/block that stands for a whole hard disk.
bool isHardDiskName(const QString& name)
{
    for (const char* prefix : kNotHardDisks) {
        if (name.startsWith(QLatin1String(prefix)))
            return false;
    }
    // The boot areas of an eMMC card are block devices beside the card's disk, not disks.
    static const QRegularExpression mmcBootArea(QStringLiteral("^mmcblk\\d+boot\\d+$"));
    if (mmcBootArea.match(name).hasMatch())
        return false;
    // A multipath NVMe path is hidden: the namespace's own node stands for it.
    return !FileStartsWith(QByteArray(kSysBlockDir) + '/' + name.toLatin1() + "/hidden", "1");
}

} // namespace

int ScsiInquiryAt(const QByteArray& localPath, unsigned char* buffer, quint16 length)
{
    const DeviceFd fd = DeviceFd::open(localPath.constData(), O_RDONLY | O_NONBLOCK);
    if (!fd.isValid())
        return -1;
    unsigned char command[6] = {kInquiryOpcode, 0, 0, 0, sizeof(ScsiInquiryData), 0};
    sg_io_hdr_t request = {};
    request.interface_id = 'S';
    request.dxfer_direction = SG_DXFER_FROM_DEV;
    request.cmd_len = sizeof command;
    request.cmdp = command;
    request.dxfer_len = length;
    request.dxferp = buffer;
    request.mx_sb_len = 0;
    request.sbp = nullptr;
    request.timeout = kInquiryTimeoutMs;
    return fd.ioctl(SG_IO, &request);
}

int ScsiInquiry(const QString& node, unsigned char* buffer, quint16 length)
{
    return ScsiInquiryAt(hostPath(node), buffer, length);
}

QString GetDiskDisplayNameAt(const QString& shown, const QByteArray& localPath)
{
    const DeviceFd fd = DeviceFd::open(localPath.constData(), O_RDONLY | O_NONBLOCK);
    if (!fd.isValid()) {
        ZLV_LOG(2, kTag, "Unable to open resolved disk name %s", qUtf8Printable(shown));
        return QString();
    }
    ScsiInquiryData data = {};
    if (ScsiInquiryAt(localPath, reinterpret_cast<unsigned char*>(&data), sizeof data) != 0)
        return shown;
    return QStringLiteral("%1 %2 (%3)")
        .arg(inquiryText(data.product, sizeof data.product), inquiryText(data.vendor, sizeof data.vendor), shown);
}

QString GetDiskDisplayName(const QString& node)
{
    return GetDiskDisplayNameAt(node, hostPath(node));
}

bool FileStartsWith(const char* path, const char* prefix)
{
    FILE* file = fopen(hostFilePath(path).constData(), "re");
    if (!file)
        return false;
    char line[kFirstLineMax + 2] = {};
    const bool read = fgets(line, kFirstLineMax + 1, file) != nullptr;
    fclose(file);
    return read && strncmp(line, prefix, strlen(prefix)) == 0;
}

void CDspHostInfo::BuildDirList(const char* dir, const char* pattern)
{
    if (!dir)
        return;
    m_scanPattern = pattern ? QByteArray(pattern) : QByteArray();
    m_lstScan.clear();
    struct dirent** entries = nullptr;
    const int count = scandir(hostFilePath(dir).constData(), &entries, nullptr, alphasort);
    for (int i = 0; i < count; ++i) {
        if (NameFilter(entries[i]->d_name))
            m_lstScan.append(QString::fromLatin1(entries[i]->d_name));
        free(entries[i]);
    }
    free(entries);
    m_scanPattern = QByteArray();
}

int CDspHostInfo::NameFilter(const char* name) const
{
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return 0;
    if (m_scanPattern.isNull())
        return 1;
    const char* p = m_scanPattern.constData();
    const char* n = name;
    while (*p) {
        if (*p == '*') {
            if (p[1] == '\0')
                return 1;
            // No backtracking: the first occurrence of the next pattern character is taken.
            n = strchr(n, p[1]);
            if (!n)
                return 0;
            ++p;
            continue;
        }
        if (*p == '?') {
            if (*n == '\0')
                return 0;
            ++p;
            ++n;
            continue;
        }
        if (*p != *n)
            return 0;
        ++p;
        ++n;
    }
    return *n == '\0';
}

void CDspHostInfo::GetSortedHDDList()
{
    GetHDDList();
    std::sort(m_pHostHwInfo->hardDisks().begin(), m_pHostHwInfo->hardDisks().end(),
              [](const CHwHardDisk* a, const CHwHardDisk* b) { return a->getDeviceId() < b->getDeviceId(); });
}

void CDspHostInfo::GetHDDList()
{
    m_mapDiskNames.clear();
    QList<CHwHardDisk*> found;
    const unsigned int mode = CHostFile::get_mode(QFile::decodeName(hostFilePath(kByIdDir)), true);
    if (CHostFile::is_dir(mode)) {
        // Disks without an identity (a virtual disk without a serial number) have no by-id link.
        QSet<QString> named;
        GetHddUdevList(found, &named);
        GetHddSysList(found, named);
    } else {
        GetHddDevList(found);
    }
    DropUnprocessedHdd(found);
    QList<CHwHardDisk*>& disks = m_pHostHwInfo->hardDisks();
    CHostHardwareInfo::clearList(disks);
    disks = found;
}

void CDspHostInfo::addHddNode(const QString& displayName, const QString& path, QList<CHwHardDisk*>& list)
{
    if (!CheckAddHdd(path))
        HddAddToList(displayName, path, 0, 0, false, false, list);
}

void CDspHostInfo::GetHddUdevList(QList<CHwHardDisk*>& list, QSet<QString>* targets)
{
    // Links to partitions end in "part" and their number.
    static const QRegularExpression wholeDisk(QStringLiteral("^(?!.+part\\d+$)"));
    const QDir byId(QFile::decodeName(hostFilePath(kByIdDir)));
    const QStringList names = byId.entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (!wholeDisk.match(name).hasMatch())
            continue;
        const QString path = QStringLiteral("/dev/disk/by-id/%1").arg(name);
        // A dangling link resolves to nothing: the disk gets an empty name (and fails to open).
        const QString canonical = QFileInfo(byId.filePath(name)).canonicalFilePath();
        if (targets && !canonical.isEmpty())
            targets->insert(canonical);
        const QByteArray target = QFile::encodeName(canonical);
        addHddNode(GetDiskDisplayNameAt(hostPathOf(target), target), path, list);
    }
}

void CDspHostInfo::GetHddDevList(QList<CHwHardDisk*>& list)
{
    BuildDirList("/proc/ide/", "hd?");
    const QStringList ide = m_lstScan;
    // /sys/block lists IDE optical drives too: what /proc/ide judged stays judged.
    QSet<QString> judged;
    for (const QString& name : ide) {
        const QString node = QStringLiteral("/dev/%1").arg(name);
        judged.insert(canonicalNode(node));
        const QByteArray dir = "/proc/ide/" + name.toLatin1();
        if (!FileStartsWith(dir + "/media", "disk") && !FileStartsWith(dir + "/driver", "ide-disk")) {
            ZLV_LOG(2, kTag, "Unable to resolve disk name '%s' to dev", qUtf8Printable(name));
            continue;
        }
        addHddNode(GetDiskDisplayName(node), node, list);
    }

    if (GetHddSysList(list, judged))
        return;
    // Without sysfs only the SCSI disk nodes can be told from the others by their names.
    BuildDirList("/dev/", "sd?");
    const QStringList scsi = m_lstScan;
    for (const QString& name : scsi) {
        const QString node = QStringLiteral("/dev/%1").arg(name);
        addHddNode(GetDiskDisplayName(node), node, list);
    }
}

bool CDspHostInfo::GetHddSysList(QList<CHwHardDisk*>& list, const QSet<QString>& listed)
{
    const QDir block(QFile::decodeName(hostFilePath(kSysBlockDir)));
    if (!block.exists())
        return false;
    const QStringList names = block.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (!isHardDiskName(name))
            continue;
        // The kernel writes a "/" of a device name as "!" (cciss!c0d0 is /dev/cciss/c0d0).
        const QString node = QStringLiteral("/dev/") + QString(name).replace(QLatin1Char('!'), QLatin1Char('/'));
        const QString canonical = canonicalNode(node);
        if (!canonical.isEmpty() && listed.contains(canonical))
            continue;
        addHddNode(GetDiskDisplayName(node), node, list);
    }
    return true;
}

void CDspHostInfo::GetCDList()
{
    DIR* dev = opendir(hostFilePath("/dev").constData());
    if (!dev) {
        log_release("", kTag, 0, "opendir for (%s) failed: %d", "/dev", errno);
        return;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dev, closedir);
    while (const struct dirent* entry = readdir(dev)) {
        bool candidate = false;
        for (const char* pattern : kOpticalPatterns)
            candidate = candidate || fnmatch(pattern, entry->d_name, FNM_EXTMATCH) == 0;
        if (!candidate)
            continue;
        const QString node = QStringLiteral("/dev/%1").arg(QString::fromLatin1(entry->d_name));
        // scd0 is the older name of sr0: the link is not a second drive.
        if (S_ISLNK(CHostFile::get_mode(QFile::decodeName(hostPath(node)), false)))
            continue;
        QString name;
        if (inquiryName(node, [](unsigned int type) { return type == SCSI_TYPE_OPTICAL; }, &name))
            m_pHostHwInfo->addOpticalDisk(new CHwGenericDevice(PDE_OPTICAL_DISK, name, node));
    }
}

void CDspHostInfo::GetScsiList()
{
    const QDir dev(QFile::decodeName(hostFilePath("/dev")));
    const QStringList names = dev.entryList({QStringLiteral("sg*")},
                                            QDir::Files | QDir::System | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& entry : names) {
        const QString node = QStringLiteral("/dev/%1").arg(entry);
        // Disks and optical drives have their own sections.
        QString name;
        if (inquiryName(node,
                        [](unsigned int type) {
                            return type != SCSI_TYPE_DISK && type != SCSI_TYPE_OPTICAL && type != SCSI_TYPE_ARRAY_CONTROLLER;
                        },
                        &name))
            m_pHostHwInfo->addGenericScsiDevice(new CHwGenericDevice(PDE_GENERIC_SCSI_DEVICE, name, node));
    }
}

void CDspHostInfo::GetFDDList()
{
    if (!m_pHostHwInfo->floppyDisks().isEmpty())
        return;
    BuildDirList("/dev/", "fd?");
    const QStringList names = m_lstScan;
    for (const QString& name : names) {
        const QString node = QStringLiteral("/dev/%1").arg(name);
        const DeviceFd fd = DeviceFd::open(hostPath(node).constData(), O_RDONLY | O_NONBLOCK);
        if (!fd.isValid())
            return;
        struct floppy_drive_struct state = {};
        if (fd.ioctl(FDGETDRVSTAT, &state) != 0)
            return;
        if (state.flags != kFloppySkippedFlags)
            m_pHostHwInfo->addFloppyDisk(new CHwGenericDevice(PDE_FLOPPY_DISK, node, node));
    }
}

void CDspHostInfo::GetLPTList()
{
    if (!m_pHostHwInfo->parallelPorts().isEmpty())
        return;
    BuildDirList("/proc/sys/dev/parport/", "parport?");
    const QStringList names = m_lstScan;
    for (const QString& name : names) {
        const QString node = QStringLiteral("/dev/lp") + name.mid(int(strlen("parport")));
        const DeviceFd fd = DeviceFd::open(hostPath(node).constData(), O_RDWR | O_NONBLOCK);
        if (!fd.isValid())
            continue;
        int status = -1;
        if (fd.ioctl(LPGETSTATUS, &status) == 0)
            m_pHostHwInfo->addParallelPort(new CHwGenericDevice(PDE_PARALLEL_PORT, node, node));
    }
}

void CDspHostInfo::GetCOMList()
{
    QList<CHwGenericDevice*> ports;
    BuildCOMList("ttyS?", ports);
    BuildCOMList("ttyUSB?", ports);
    QList<CHwGenericDevice*>& serial = m_pHostHwInfo->serialPorts();
    CHostHardwareInfo::clearList(serial);
    serial = ports;
}

void CDspHostInfo::BuildCOMList(const char* pattern, QList<CHwGenericDevice*>& list)
{
    BuildDirList("/dev/", pattern);
    const QStringList names = m_lstScan;
    for (const QString& name : names) {
        const QString node = QStringLiteral("/dev/%1").arg(name);
        const DeviceFd fd = DeviceFd::open(hostPath(node).constData(), O_RDWR | O_NONBLOCK);
        if (!fd.isValid())
            continue;
        struct serial_struct port = {};
        if (fd.ioctl(TIOCGSERIAL, &port) != 0)
            log_release("", kTag, 0, "Ioctl TIOCGSERIAL failed for (%s) with code %d", qUtf8Printable(node), errno);
        if (port.type == PORT_UNKNOWN)
            continue;
        CHwGenericDevice* device = new (std::nothrow) CHwGenericDevice(PDE_SERIAL_PORT, node, node);
        if (!device) {
            log_release("", kTag, 0, "Memory allocation failed to store serial port (%s) info", qUtf8Printable(node));
            continue;
        }
        list.append(device);
    }
}
