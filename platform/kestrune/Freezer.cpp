#include "platform/kestrune/Freezer.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <new>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/FrozenFs.h"
#include "common/HostRoot.h"
#include "common/Logger.h"
#include "common/LogHold.h"
#include "platform/kestrune/SectorSource.h"

namespace Zolvane {
namespace Kestrune {

namespace {

// Bytes from this process to its watchdog: armed, and thawed by this process itself.
constexpr char kArmed = 'F';
constexpr char kThawed = 'T';
// How often the watchdog looks whether this process is still its parent.
constexpr int kWatchdogPollMs = 200;

QByteArray ReadSysFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(4096).trimmed();
}

QByteArray DeviceText(dev_t device)
{
    return QByteArray::number(major(device)) + ':' + QByteArray::number(minor(device));
}

// The partition device of the disk that covers exactly the placement, as "major:minor".
QByteArray PartitionDevice(const HostPlacement& placement)
{
    const QDir disk(QString::fromLocal8Bit(hostFilePath("/sys/dev/block")) + '/' +
                    QString::fromLatin1(DeviceText(placement.disk)));
    for (const QString& entry : disk.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString dir = disk.filePath(entry);
        if (!QFileInfo::exists(dir + QStringLiteral("/partition")))
            continue;
        bool startOk = false, sizeOk = false;
        const uint64_t start = ReadSysFile(dir + QStringLiteral("/start")).toULongLong(&startOk);
        const uint64_t size = ReadSysFile(dir + QStringLiteral("/size")).toULongLong(&sizeOk);
        if (startOk && sizeOk && start * 512 == placement.startBytes && size * 512 == placement.sizeBytes)
            return ReadSysFile(dir + QStringLiteral("/dev"));
    }
    return QByteArray();
}

// The names LVM gives groups and volumes; the metadata they come from is read from the disk, and
// no other name may lead a node path elsewhere.
bool IsLvmName(const QByteArray& name)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    for (const char c : name)
        if (!isalnum((unsigned char)c) && !strchr("+_.-", c))
            return false;
    return true;
}

// Device-mapper names a logical volume "<group>-<name>", each with its dashes doubled.
QByteArray DeviceMapperName(const HostPlacement& placement)
{
    QByteArray group = placement.lvGroup, name = placement.lvName;
    return group.replace('-', "--") + '-' + name.replace('-', "--");
}

void AddNodeDevice(const QByteArray& node, QList<QByteArray>& devices)
{
    struct stat st;
    if (stat(hostFilePath(node.constData()).constData(), &st) == 0 && S_ISBLK(st.st_mode))
        devices.append(DeviceText(st.st_rdev));
}

// The devices, as "major:minor", that stand for the logical volume: the device-mapper device of
// that name, and what its nodes lead to (links to the device-mapper device on most systems).
QList<QByteArray> LogicalVolumeDevices(const HostPlacement& placement)
{
    QList<QByteArray> devices;
    const QByteArray mapperName = DeviceMapperName(placement);
    const QDir block(QString::fromLocal8Bit(hostFilePath("/sys/block")));
    for (const QString& entry : block.entryList({QStringLiteral("dm-*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (ReadSysFile(block.filePath(entry) + QStringLiteral("/dm/name")) != mapperName)
            continue;
        const QByteArray device = ReadSysFile(block.filePath(entry) + QStringLiteral("/dev"));
        if (!device.isEmpty())
            devices.append(device);
    }
    AddNodeDevice("/dev/" + placement.lvGroup + '/' + placement.lvName, devices);
    AddNodeDevice("/dev/mapper/" + mapperName, devices);
    return devices;
}

// Mount points escape blanks, tabs, newlines and backslashes as octal.
QByteArray Unescape(const QByteArray& text)
{
    QByteArray out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            bool ok = false;
            const int value = text.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append((char)value);
                i += 3;
                continue;
            }
        }
        out.append(text[i]);
    }
    return out;
}

std::atomic<int> g_stallLimitMs{CFreezer::kDefaultStallLimitMs};

int64_t NowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}   // namespace

// A page shared with the watchdog: written by this process, read by the watchdog, and the
// other way round for the watchdog's own thaw.
struct CFreezer::Shared {
    std::atomic<int64_t> lastProgressMs{0};
    std::atomic<int> stallLimitMs{0};
    std::atomic<int> thawedByWatchdog{0};
};

namespace {

// Only system calls: the watchdog is a copy of a threaded process. It writes nothing anywhere.
[[noreturn]] void RunWatchdog(pid_t parent, CFreezer::Shared* shared)
{
    bool armed = false;
    for (;;) {
        struct pollfd pfd = {3, POLLIN, 0};
        const int ready = poll(&pfd, 1, kWatchdogPollMs);
        if (ready > 0) {
            char byte = 0;
            const ssize_t n = read(3, &byte, 1);
            if (n == 1) {
                armed = byte == kArmed;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break;   // end of the pipe: the parent is done or gone
        }
        if (getppid() != parent)
            break;
        if (armed && NowMs() - shared->lastProgressMs.load() > shared->stallLimitMs.load()) {
            // Said before the thaw: whatever the copy reads after it sees this.
            shared->thawedByWatchdog.store(1);
            break;
        }
    }
    if (armed)
        ioctl(4, FITHAW, 0);
    _exit(0);
}

}   // namespace

MountState FindMount(const HostPlacement& placement)
{
    MountState state;
    QList<QByteArray> devices;
    if (!placement.lvName.isEmpty()) {
        if (IsLvmName(placement.lvGroup) && IsLvmName(placement.lvName))
            devices = LogicalVolumeDevices(placement);
    } else if (placement.disk != 0) {
        const QByteArray device = PartitionDevice(placement);
        if (!device.isEmpty())
            devices.append(device);
    }
    if (devices.isEmpty())
        return state;
    QFile table(QString::fromLocal8Bit(hostFilePath("/proc/self/mountinfo")));
    if (!table.open(QIODevice::ReadOnly))
        return state;
    // id parent major:minor root mount-point options [optional fields] - type source super-options
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 10 || !devices.contains(fields[2]))
            continue;
        const int dash = fields.indexOf("-");
        if (dash < 0 || dash + 3 >= fields.size())
            continue;
        if (!state.mounted)
            state.mountPoint = Unescape(fields[4]);
        state.mounted = true;
        if (fields[dash + 3].split(',').contains("rw"))
            state.readWrite = true;
    }
    return state;
}

void CFreezer::SetStallLimit(int milliseconds)
{
    g_stallLimitMs.store(milliseconds > 0 ? milliseconds : kDefaultStallLimitMs);
}

bool CFreezer::Freeze(const QByteArray& mountPoint, CWrapError& error)
{
    Thaw();
    const int dirFd = open(mountPoint.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        log_release("", kLogCategory, 0, "Failed to open mount point %s: %s", mountPoint.constData(), strerror(errno));
        return error.Fail(KES_E_FREEZE);
    }
    void* page = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    int pipeFds[2];
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    // A socket pair rather than a pipe: a watchdog that thawed and ended must not kill this
    // process with SIGPIPE when it says it thawed too.
    if (page == MAP_FAILED || devNull < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipeFds) != 0) {
        log_release("", kLogCategory, 0, "No watchdog for freezing %s: %s", mountPoint.constData(), strerror(errno));
        if (page != MAP_FAILED)
            munmap(page, sizeof(Shared));
        if (devNull >= 0)
            close(devNull);
        close(dirFd);
        return error.Fail(KES_E_FREEZE);
    }
    Shared* shared = new (page) Shared;
    shared->stallLimitMs.store(g_stallLimitMs.load());
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // It leaves the process group so that a signal meant for this program does not end it too.
        const int reader = fcntl(pipeFds[0], F_DUPFD, 10);
        const int dir = fcntl(dirFd, F_DUPFD, 10);
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(devNull, 2);
        dup2(reader, 3);
        dup2(dir, 4);
        syscall(SYS_close_range, 5, ~0U, 0);
        setsid();
        signal(SIGINT, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
        signal(SIGQUIT, SIG_IGN);
        RunWatchdog(parent, shared);
    }
    close(pipeFds[0]);
    close(devNull);
    if (child < 0) {
        log_release("", kLogCategory, 0, "No watchdog for freezing %s: %s", mountPoint.constData(), strerror(errno));
        close(pipeFds[1]);
        munmap(page, sizeof(Shared));
        close(dirFd);
        return error.Fail(KES_E_FREEZE);
    }
    m_nWatchdogPipe = pipeFds[1];
    m_Watchdog = child;
    m_pShared = shared;
    m_MountPoint = mountPoint;
    shared->lastProgressMs.store(NowMs());
    // From here to the thaw no line goes to a file or stream that may lie on the frozen file system.
    log_hold_begin();
    // The crash handler thaws what is registered before it writes its dump, which may go to this
    // file system: one it could not thaw would hold the dump until the watchdog's stall limit. So
    // it is registered before the freeze, and not frozen at all when it cannot be.
    if (!frozen_fs_add(dirFd)) {
        close(dirFd);
        Thaw();
        log_release("", kLogCategory, 0, "Failed to freeze %s: too many file systems are frozen", mountPoint.constData());
        return error.Fail(KES_E_FREEZE, "too many file systems are frozen");
    }
    // Armed before the freeze: should this process die in between, the watchdog's thaw of a file
    // system that is not frozen does nothing.
    if (send(m_nWatchdogPipe, &kArmed, 1, MSG_NOSIGNAL) != 1 || ioctl(dirFd, FIFREEZE, 0) != 0) {
        const int failure = errno;
        frozen_fs_remove(dirFd);
        (void)send(m_nWatchdogPipe, &kThawed, 1, MSG_NOSIGNAL);
        close(dirFd);
        Thaw();
        log_release("", kLogCategory, 0, "Failed to freeze %s: %s", mountPoint.constData(), strerror(failure));
        return error.Fail(KES_E_FREEZE, "the kernel did not freeze " + mountPoint.toStdString() + ": " + strerror(failure));
    }
    m_nDirFd = dirFd;
    log_release("", kLogCategory, 0, "Froze file system %s (watchdog %d, thawed after %d ms without progress)",
                mountPoint.constData(), (int)child, shared->stallLimitMs.load());
    return true;
}

bool CFreezer::Progress()
{
    if (!m_pShared)
        return true;
    if (m_pShared->thawedByWatchdog.load())
        return false;
    m_pShared->lastProgressMs.store(NowMs());
    return true;
}

void CFreezer::Thaw()
{
    bool byWatchdog = false;
    if (m_nDirFd >= 0) {
        frozen_fs_remove(m_nDirFd);
        byWatchdog = m_pShared && m_pShared->thawedByWatchdog.load();
        const bool thawed = byWatchdog || ioctl(m_nDirFd, FITHAW, 0) == 0;
        const int failure = errno;
        if (m_nWatchdogPipe >= 0)
            (void)send(m_nWatchdogPipe, &kThawed, 1, MSG_NOSIGNAL);
        close(m_nDirFd);
        m_nDirFd = -1;
        log_hold_end();
        if (byWatchdog)
            log_release("", kLogCategory, 0, "The watchdog thawed file system %s after %d ms without progress",
                        m_MountPoint.constData(), m_pShared->stallLimitMs.load());
        else if (thawed)
            log_release("", kLogCategory, 0, "Thawed file system %s", m_MountPoint.constData());
        else
            log_release("", kLogCategory, 0, "Failed to thaw %s: %s", m_MountPoint.constData(), strerror(failure));
    } else if (m_pShared) {
        log_hold_end();   // the freeze itself failed
    }
    if (m_nWatchdogPipe >= 0) {
        close(m_nWatchdogPipe);
        m_nWatchdogPipe = -1;
    }
    if (m_Watchdog > 0) {
        while (waitpid(m_Watchdog, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_Watchdog = -1;
    }
    if (m_pShared) {
        m_pShared->~Shared();
        munmap(m_pShared, sizeof(Shared));
        m_pShared = nullptr;
    }
}

}   // namespace Kestrune
}   // namespace Zolvane
