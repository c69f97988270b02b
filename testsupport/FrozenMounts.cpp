#include "testsupport/FrozenMounts.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <errno.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/fs.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace {

// Children that missed their deadline (a writer on a frozen file system, a thaw that waits for a
// freeze): reaped once they end, never waited for without a bound.
std::mutex g_mutex;
std::vector<pid_t> g_stuck;

int64_t nowMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void reapStuck(int waitMs)
{
    const int64_t end = nowMs() + waitMs;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (;;) {
        std::vector<pid_t> left;
        for (const pid_t pid : g_stuck)
            if (waitpid(pid, nullptr, WNOHANG) == 0)
                left.push_back(pid);
        g_stuck.swap(left);
        if (g_stuck.empty() || nowMs() >= end)
            return;
        usleep(10000);
    }
}

// Whether the child ended well within `milliseconds`; one that did not is kept for reapStuck.
bool endsWithin(pid_t child, int milliseconds)
{
    for (const int64_t end = nowMs() + milliseconds;;) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (nowMs() > end) {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_stuck.push_back(child);
            return false;
        }
        usleep(10000);
    }
}

// Whether sysfs's link names a loop device or a partition of one: ".../virtual/block/loop3", or
// ".../virtual/block/loop3/loop3p1".
bool linksToLoop(const char* link)
{
    char target[PATH_MAX];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = 0;
    const char* name = strrchr(target, '/');
    return strncmp(name ? name + 1 : target, "loop", 4) == 0;
}

// Whether every device of the btrfs of `fd` is a loop device or a partition of one; false for a
// file system that is no btrfs.
bool btrfsOnLoopDevices(int fd)
{
    struct btrfs_ioctl_fs_info_args info;
    memset(&info, 0, sizeof info);
    if (ioctl(fd, BTRFS_IOC_FS_INFO, &info) != 0)
        return false;
    const QString devices =
        QStringLiteral("/sys/fs/btrfs/%1/devices").arg(QUuid::fromRfc4122(QByteArray(reinterpret_cast<const char*>(info.fsid),
                                                                                       BTRFS_FSID_SIZE))
                                                          .toString(QUuid::WithoutBraces));
    const QStringList names = QDir(devices).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names)
        if (!linksToLoop(QFile::encodeName(devices + '/' + name).constData()))
            return false;
    return !names.isEmpty();
}

// Whether the file system of `fd` lies on a loop device or a partition of one, as every file
// system a test makes does: the only ones these helpers freeze or thaw, so that a path that a
// fault left unmounted (a folder of the machine's own file system) is never frozen. A btrfs's
// device number is its own: it is known by its devices.
bool onLoopDevice(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    if (major(st.st_dev) == 0)
        return btrfsOnLoopDevices(fd);
    char link[64];
    snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev));
    return linksToLoop(link);
}

} // namespace

bool isFrozen(const QString& path)
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (!onLoopDevice(fd)) {
        fprintf(stderr, "isFrozen: %s is on no loop device: not probed\n", QFile::encodeName(path).constData());
        close(fd);
        return false;
    }
    const bool frozen = ioctl(fd, FIFREEZE, 0) != 0 && errno == EBUSY;
    if (!frozen)
        ioctl(fd, FITHAW, 0);
    close(fd);
    return frozen;
}

bool writesWithin(const QString& path, int milliseconds)
{
    reapStuck(0);
    const QByteArray name = QFile::encodeName(path);
    const pid_t child = fork();
    if (child == 0) {
        // Only system calls: the test program has threads.
        const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool ok = fd >= 0 && write(fd, "written\n", 8) == 8 && close(fd) == 0;
        _exit(ok ? 0 : 1);
    }
    return child > 0 && endsWithin(child, milliseconds);
}

ThawOnExit::~ThawOnExit()
{
    // The last first, each thaw in a child the test waits for a while at most: a thaw waits for a
    // freeze of its file system still in progress, which may wait for a file system below it that
    // a later thaw here lets go. The test ends, whatever a fault left frozen.
    constexpr int kThawWaitMs = 5000;
    for (int i = m_MountPoints.size(); i-- > 0;) {
        const int fd = open(QFile::encodeName(m_MountPoints[i]).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (!onLoopDevice(fd)) {
            close(fd);
            continue;
        }
        const pid_t child = fork();
        if (child == 0) {
            ioctl(fd, FITHAW, 0);
            _exit(0);
        }
        if (child > 0)
            endsWithin(child, kThawWaitMs);
        close(fd);
    }
    reapStuck(30000);
}
