#include "testsupport/FrozenMounts.h"

#include <QFile>

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace {

// Writers that missed their deadline, still waiting on a frozen file system.
std::mutex g_mutex;
std::vector<pid_t> g_stuck;

void reapStuck(bool wait)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<pid_t> left;
    for (const pid_t pid : g_stuck)
        if (waitpid(pid, nullptr, wait ? 0 : WNOHANG) == 0)
            left.push_back(pid);
    g_stuck.swap(left);
}

} // namespace

bool isFrozen(const QString& path)
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool frozen = ioctl(fd, FIFREEZE, 0) != 0 && errno == EBUSY;
    if (!frozen)
        ioctl(fd, FITHAW, 0);
    close(fd);
    return frozen;
}

bool writesWithin(const QString& path, int milliseconds)
{
    reapStuck(false);
    const QByteArray name = QFile::encodeName(path);
    const pid_t child = fork();
    if (child == 0) {
        // Only system calls: the test program has threads.
        const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool ok = fd >= 0 && write(fd, "written\n", 8) == 8 && close(fd) == 0;
        _exit(ok ? 0 : 1);
    }
    if (child < 0)
        return false;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 > milliseconds) {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_stuck.push_back(child);
            return false;
        }
        usleep(10000);
    }
}

ThawOnExit::~ThawOnExit()
{
    for (int i = m_MountPoints.size(); i-- > 0;) {
        const int fd = open(QFile::encodeName(m_MountPoints[i]).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ioctl(fd, FITHAW, 0);
        close(fd);
    }
    reapStuck(true);
}
