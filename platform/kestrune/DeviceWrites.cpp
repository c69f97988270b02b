#include "platform/kestrune/DeviceWrites.h"

#include <fcntl.h>
#include <linux/btrfs.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>

#include <QList>

#include "common/HostRoot.h"
#include "platform/kestrune/KernelFiles.h"

namespace Zolvane {
namespace Kestrune {

namespace {

QByteArray DeviceDir(dev_t device)
{
    return "/sys/dev/block/" + DeviceText(device);
}

QList<QByteArray> Fields(const QByteArray& text)
{
    return text.simplified().split(' ');
}

// The device's writes under way now; 0 when unknown.
int64_t WritesInFlight(dev_t device)
{
    const QList<QByteArray> fields = Fields(ReadKernelFile(DeviceDir(device) + "/inflight"));
    return fields.size() == 2 ? fields[1].toLongLong() : 0;
}

// The most sectors one write to the device carries: its queue's limit (a partition's is its disk's).
int64_t LargestWrite(dev_t device)
{
    for (const char* queue : {"/queue/max_sectors_kb", "/../queue/max_sectors_kb"}) {
        bool ok = false;
        const int64_t kib = ReadKernelFile(DeviceDir(device) + queue).trimmed().toLongLong(&ok);
        if (ok && kib > 0)
            return kib * 2;
    }
    return 2048;
}

// The pages swapped out to any swap device since the start; -1 when unknown.
int64_t PagesSwappedOut()
{
    // /proc/vmstat is a few KiB; the count is on a line of its own.
    const QByteArray text = ReadKernelFile("/proc/vmstat", 64 << 10);
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = Fields(line);
        bool ok = false;
        const int64_t pages = fields.size() == 2 && fields[0] == "pswpout" ? fields[1].toLongLong(&ok) : 0;
        if (ok)
            return pages;
    }
    return -1;
}

}   // namespace

int64_t SectorsWritten(dev_t device)
{
    // reads merges sectors ticks writes merges sectors ... : the seventh field.
    const QList<QByteArray> fields = Fields(ReadKernelFile(DeviceDir(device) + "/stat"));
    bool ok = false;
    const qint64 sectors = fields.size() > 6 ? fields[6].toLongLong(&ok) : 0;
    return ok ? sectors : -1;
}

void CWriteMark::Take(const std::vector<dev_t>& devices)
{
    m_llSwappedPages = PagesSwappedOut();
    m_Devices.clear();
    m_llInFlight = 0;
    for (const dev_t device : devices) {
        m_Devices.push_back({device, SectorsWritten(device)});
        m_llInFlight += WritesInFlight(device) * LargestWrite(device);
    }
}

int64_t CWriteMark::WrittenSince() const
{
    int64_t written = 0;
    for (const std::pair<dev_t, int64_t>& device : m_Devices) {
        const int64_t now = device.second >= 0 ? SectorsWritten(device.first) : -1;
        if (now >= 0)
            written += std::max<int64_t>(0, now - device.second);
    }
    return written;
}

int64_t CWriteMark::SwappedSince() const
{
    const int64_t now = m_llSwappedPages >= 0 ? PagesSwappedOut() : -1;
    if (now < 0)
        return 0;
    return std::max<int64_t>(0, now - m_llSwappedPages) * (sysconf(_SC_PAGESIZE) / 512) + m_llInFlight;
}

std::vector<QByteArray> SwapFilesOn(int dirFd)
{
    std::vector<QByteArray> files;
    struct stat dir;
    if (fstat(dirFd, &dir) != 0)
        return files;
    const QByteArray dirFsid = major(dir.st_dev) == 0 ? BtrfsFsidOf(dirFd) : QByteArray();
    // Filename Type Size Used Priority, the first line a header; blanks in a name are escaped.
    const QList<QByteArray> lines = ReadKernelFile("/proc/swaps", 64 << 10).split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = Fields(lines[i]);
        if (fields.size() < 2 || fields[1] != "file")
            continue;
        const QByteArray path = UnescapeKernelText(fields[0]);
        const int fd = open(hostFilePath(path.constData()).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                                                                            O_CLOEXEC);
        if (fd < 0)
            continue;   // gone, or not reached from here
        struct stat st;
        const bool on = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                        (st.st_dev == dir.st_dev || (!dirFsid.isEmpty() && BtrfsFsidOf(fd) == dirFsid));
        close(fd);
        if (on)
            files.push_back(path);
    }
    return files;
}

QByteArray BtrfsFsidOf(int fd)
{
    struct btrfs_ioctl_fs_info_args info;
    memset(&info, 0, sizeof info);
    if (ioctl(fd, BTRFS_IOC_FS_INFO, &info) != 0)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(info.fsid), BTRFS_FSID_SIZE);
}

}   // namespace Kestrune
}   // namespace Zolvane
