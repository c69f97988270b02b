#include "platform/kestrune/Freezer.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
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

#include <algorithm>
#include <atomic>
#include <cctype>
#include <new>
#include <string>
#include <vector>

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

// The device that covers exactly the placement, as "major:minor": a partition of the disk, or the
// disk itself for a file system without a partition table.
QByteArray PartitionDevice(const HostPlacement& placement)
{
    const QDir disk(QString::fromLocal8Bit(hostFilePath("/sys/dev/block")) + '/' +
                    QString::fromLatin1(DeviceText(placement.disk)));
    bool wholeOk = false;
    const uint64_t whole = ReadSysFile(disk.filePath(QStringLiteral("size"))).toULongLong(&wholeOk);
    if (wholeOk && placement.startBytes == 0 && whole * 512 == placement.sizeBytes)
        return DeviceText(placement.disk);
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

// The watchdog's descriptors: the socket from this process, then one per file system.
constexpr int kWatchdogSocket = 3;
constexpr int kWatchdogFirstDir = 4;

// Only system calls: the watchdog is a copy of a threaded process. It writes nothing anywhere.
[[noreturn]] void RunWatchdog(pid_t parent, CFreezer::Shared* shared, int dirs)
{
    bool armed = false;
    for (;;) {
        struct pollfd pfd = {kWatchdogSocket, POLLIN, 0};
        const int ready = poll(&pfd, 1, kWatchdogPollMs);
        if (ready > 0) {
            char byte = 0;
            const ssize_t n = read(kWatchdogSocket, &byte, 1);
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
        for (int fd = kWatchdogFirstDir + dirs - 1; fd >= kWatchdogFirstDir; --fd)
            ioctl(fd, FITHAW, 0);
    _exit(0);
}

}   // namespace

namespace {

// The devices, as "major:minor", that stand for the volume at placement itself.
QList<QByteArray> OwnDevices(const HostPlacement& placement)
{
    QList<QByteArray> devices;
    if (!placement.lvName.isEmpty()) {
        if (IsLvmName(placement.lvGroup) && IsLvmName(placement.lvName))
            devices = LogicalVolumeDevices(placement);
    } else if (placement.disk != 0) {
        const QByteArray device = PartitionDevice(placement);
        if (!device.isEmpty())
            devices.append(device);
    }
    return devices;
}

// Device-mapper's name of a logical volume back to "group/name"; empty for any other name.
QByteArray LogicalVolumeOfMapperName(const QByteArray& mapperName)
{
    for (int i = 0; i < mapperName.size(); ++i) {
        if (mapperName[i] != '-')
            continue;
        if (i + 1 < mapperName.size() && mapperName[i + 1] == '-') {
            ++i;
            continue;
        }
        QByteArray group = mapperName.left(i), name = mapperName.mid(i + 1);
        return group.replace("--", "-") + '/' + name.replace("--", "-");
    }
    return QByteArray();
}

// How the words of a failure name a device that the kernel built on another (sysfs: DIR, NAME).
QByteArray HolderVolume(const QString& dir, const QString& entry)
{
    const QByteArray mapperName = ReadSysFile(dir + QStringLiteral("/dm/name"));
    if (mapperName.isEmpty())
        return "device " + entry.toLocal8Bit();
    const QByteArray lv = LogicalVolumeOfMapperName(mapperName);
    if (ReadSysFile(dir + QStringLiteral("/dm/uuid")).startsWith("LVM-") && !lv.isEmpty())
        return "logical volume " + lv;
    return "device-mapper device " + mapperName;
}

struct StackedDevice {
    QByteArray number;   // "major:minor"
    QByteArray volume;
    int depth = 0;       // image files deep
};

bool Listed(const std::vector<StackedDevice>& devices, const QByteArray& number)
{
    for (const StackedDevice& device : devices)
        if (device.number == number)
            return true;
    return false;
}

// A stack deeper than a handful is none that a system makes.
constexpr int kDeepestStack = 8;

// Adds `number` and, depth first, the devices the kernel built on it.
void AddWithHolders(const QByteArray& number, const QByteArray& volume, int depth, std::vector<StackedDevice>& devices,
                    int level = 0)
{
    if (number.isEmpty() || Listed(devices, number) || level > kDeepestStack)
        return;
    devices.push_back({number, volume, depth});
    const QDir holders(QString::fromLocal8Bit(hostFilePath("/sys/dev/block")) + '/' + QString::fromLatin1(number) +
                       QStringLiteral("/holders"));
    for (const QString& entry : holders.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString dir = holders.filePath(entry);
        AddWithHolders(ReadSysFile(dir + QStringLiteral("/dev")), HolderVolume(dir, entry), depth, devices, level + 1);
    }
}

// A kernel's file in one read of at most this much; a longer one is cut and said so.
constexpr qint64 kMountTableCap = 16 << 20;

// The lines of a process's mount table that mount a block device (a container's table is mostly
// of file systems without one: proc, tmpfs, overlay); false when the process is gone.
bool MountTableLines(const QByteArray& process, QList<QByteArray>& lines)
{
    lines.clear();
    const QByteArray path = hostFilePath("/proc/" + process + "/mountinfo");
    QFile table(QString::fromLocal8Bit(path));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = table.read(kMountTableCap + 1);
    if (text.size() > kMountTableCap) {
        log_release("", kLogCategory, 0, "The mount table %s is longer than %lld bytes: the rest is not read",
                    path.constData(), (long long)kMountTableCap);
        text.truncate(text.lastIndexOf('\n', int(kMountTableCap)) + 1);
    }
    for (const QByteArray& line : text.split('\n')) {
        // id parent major:minor ...
        const int device = line.indexOf(' ', line.indexOf(' ') + 1) + 1;
        if (device > 0 && !line.mid(device).startsWith("0:"))
            lines.append(line);
    }
    return true;
}

// The kernel's name of a process's mount namespace ("mnt:[4026531840]"); empty when unknown.
QByteArray MountNamespaceOf(const QByteArray& process)
{
    char target[64];
    const ssize_t n = readlink(hostFilePath("/proc/" + process + "/ns/mnt").constData(), target, sizeof target);
    return n > 0 && size_t(n) < sizeof target ? QByteArray(target, int(n)) : QByteArray();
}

// One process of each mount namespace of the host and its mount table, this process's own first
// (pid 0). A volume mounted only in a container's or a service's private namespace is written
// there all the same. Processes of other PID namespaces are not seen.
struct MountNamespace {
    pid_t pid = 0;
    QList<QByteArray> lines;
};

std::vector<MountNamespace> MountNamespaces()
{
    std::vector<MountNamespace> spaces;
    spaces.push_back({0, QList<QByteArray>()});
    MountTableLines("self", spaces.back().lines);
    std::vector<QByteArray> seen;
    const QByteArray own = MountNamespaceOf("self");
    if (!own.isEmpty())
        seen.push_back(own);
    std::vector<pid_t> pids;
    const QDir proc(QString::fromLocal8Bit(hostFilePath("/proc")));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (ok && pid > 0)
            pids.push_back(pid);
    }
    std::sort(pids.begin(), pids.end());
    for (const pid_t pid : pids) {
        const QByteArray number = QByteArray::number(pid);
        const QByteArray space = MountNamespaceOf(number);
        if (space.isEmpty() || std::find(seen.begin(), seen.end(), space) != seen.end())
            continue;
        QList<QByteArray> lines;
        if (!MountTableLines(number, lines))
            continue;   // it ended meanwhile
        seen.push_back(space);
        spaces.push_back({pid, std::move(lines)});
    }
    return spaces;
}

struct DeviceMounts {
    bool readWrite = false;
    std::vector<MountPlace> places;
};

// Every mount of any of `devices`, all of one file system, in every namespace.
DeviceMounts MountsOf(const QList<QByteArray>& devices, const std::vector<MountNamespace>& spaces)
{
    DeviceMounts mounts;
    // id parent major:minor root mount-point options [optional fields] - type source super-options
    for (const MountNamespace& space : spaces) {
        for (const QByteArray& line : space.lines) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() < 10 || !devices.contains(fields[2]))
                continue;
            const int dash = fields.indexOf("-");
            if (dash < 0 || dash + 3 >= fields.size())
                continue;
            mounts.places.push_back({space.pid, Unescape(fields[4])});
            if (fields[dash + 3].split(',').contains("rw"))
                mounts.readWrite = true;
        }
    }
    return mounts;
}

dev_t DeviceOfText(const QByteArray& text)
{
    const QList<QByteArray> parts = text.split(':');
    return parts.size() == 2 ? makedev(parts[0].toUInt(), parts[1].toUInt()) : 0;
}

// The device, as "major:minor", of the file system that holds the backing file of loop device
// NAME (sysfs: DIR): the kernel's own answer through the device node, or else the file's, as
// this process sees it by the path the kernel gives.
QByteArray LoopBackingDevice(const QString& dir, const QString& name, const QByteArray& file)
{
    const int fd = open(hostFilePath("/dev/" + name.toLocal8Bit()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        struct loop_info64 info = {};
        const bool ours = fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) &&
                          DeviceText(st.st_rdev) == ReadSysFile(dir + QStringLiteral("/dev"));
        const bool known = ours && ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
        close(fd);
        if (known)
            return DeviceText(dev_t(info.lo_device));
    }
    struct stat st;
    if (!file.isEmpty() && stat(hostFilePath(file.constData()).constData(), &st) == 0)
        return DeviceText(st.st_dev);
    return QByteArray();
}

// Adds the loop devices whose backing file lies on the file system of `device`, their partitions
// and what the kernel built on them, one image file deeper.
void AddLoopsOn(const StackedDevice& device, std::vector<StackedDevice>& devices)
{
    if (device.depth >= kDeepestStack)
        return;
    const QDir block(QString::fromLocal8Bit(hostFilePath("/sys/block")));
    for (const QString& entry : block.entryList({QStringLiteral("loop*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString dir = block.filePath(entry);
        const QByteArray file = ReadSysFile(dir + QStringLiteral("/loop/backing_file"));
        const QByteArray number = ReadSysFile(dir + QStringLiteral("/dev"));
        if (file.isEmpty() || number.isEmpty() || Listed(devices, number) ||
            LoopBackingDevice(dir, entry, file) != device.number)
            continue;
        const QByteArray of = " of " + file;
        AddWithHolders(number, "loop device " + entry.toLocal8Bit() + of, device.depth + 1, devices);
        const QDir loop(dir);
        for (const QString& part : loop.entryList({entry + QStringLiteral("p*")}, QDir::Dirs, QDir::Name))
            AddWithHolders(ReadSysFile(loop.filePath(part) + QStringLiteral("/dev")),
                           "partition " + part.toLocal8Bit() + of, device.depth + 1, devices);
    }
}

}   // namespace

QByteArray MountPlace::Display() const
{
    return pid > 0 ? mountPoint + " in the mount namespace of process " + QByteArray::number(pid) : mountPoint;
}

MountState FindMount(const HostPlacement& placement)
{
    MountState state;
    const QList<QByteArray> devices = OwnDevices(placement);
    if (devices.isEmpty())
        return state;
    const DeviceMounts mounts = MountsOf(devices, MountNamespaces());
    if (mounts.places.empty())
        return state;
    state.mounted = true;
    state.readWrite = mounts.readWrite;
    state.mountPoint = mounts.places.front().Display();
    state.own = mounts.places.front().pid == 0;
    return state;
}

std::vector<MountedVolume> FindMountedVolumes(const HostPlacement& placement)
{
    std::vector<StackedDevice> devices;
    for (const QByteArray& number : OwnDevices(placement))
        AddWithHolders(number, QByteArray(), 0, devices);
    for (const LogicalVolumeName& lv : placement.carried) {
        if (!IsLvmName(lv.group) || !IsLvmName(lv.name))
            continue;
        for (const QByteArray& number : LogicalVolumeDevices(HostPlacement::LogicalVolume(lv.group, lv.name)))
            AddWithHolders(number, "logical volume " + lv.group + '/' + lv.name, 0, devices);
    }
    std::vector<MountedVolume> mounted;
    if (devices.empty())
        return mounted;
    const std::vector<MountNamespace> spaces = MountNamespaces();
    // The list grows while it is walked: the loops on a mounted file system join it.
    for (size_t i = 0; i < devices.size(); ++i) {
        const StackedDevice device = devices[i];
        const DeviceMounts mounts = MountsOf({device.number}, spaces);
        if (mounts.places.empty())
            continue;
        mounted.push_back({device.volume, mounts.places.front().Display(), mounts.readWrite,
                           DeviceOfText(device.number), mounts.places, device.depth});
        AddLoopsOn(device, devices);
    }
    std::stable_sort(mounted.begin(), mounted.end(),
                     [](const MountedVolume& a, const MountedVolume& b) { return a.depth > b.depth; });
    return mounted;
}

void CFreezer::SetStallLimit(int milliseconds)
{
    g_stallLimitMs.store(milliseconds > 0 ? milliseconds : kDefaultStallLimitMs);
}

namespace {

// "the file system of logical volume vg/lv at /: why", or of the mount point alone.
std::string Words(const FreezeTarget& target, const char* why)
{
    const QByteArray what = target.volume.isEmpty() ? target.mountPoint : target.volume + " at " + target.mountPoint;
    return "the file system of " + what.toStdString() + " cannot be frozen: " + why;
}

// The directory at a mount point, reached from its process's root one name at a time: a link
// on the way, which its owner may have planted, is not followed, and what is reached must be the
// file system of `device` (when not 0), whatever was mounted or moved there meanwhile.
int OpenMountPoint(const MountPlace& place, dev_t device, int& failure)
{
    const QByteArray root = place.pid > 0 ? "/proc/" + QByteArray::number(place.pid) + "/root" : QByteArray("/");
    int dir = open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        failure = errno;
        return -1;
    }
    for (const QByteArray& name : place.mountPoint.split('/')) {
        if (name.isEmpty())
            continue;
        if (name == "." || name == "..") {
            close(dir);
            failure = EINVAL;
            return -1;
        }
        const int next = openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        failure = errno;
        close(dir);
        if (next < 0)
            return -1;
        dir = next;
    }
    struct stat st;
    if (device != 0 && (fstat(dir, &st) != 0 || st.st_dev != device)) {
        close(dir);
        failure = ESTALE;
        return -1;
    }
    return dir;
}

void CloseAll(const std::vector<int>& fds)
{
    for (const int fd : fds)
        close(fd);
}

}   // namespace

bool CFreezer::Freeze(const std::vector<FreezeTarget>& targets, CWrapError& error)
{
    Thaw();
    if (targets.empty())
        return true;
    if (targets.size() > size_t(kFrozenFsSlots)) {
        const FreezeTarget& over = targets[size_t(kFrozenFsSlots)];
        log_release("", kLogCategory, 0, "Failed to freeze %s: more than %d file systems at once",
                    over.mountPoint.constData(), kFrozenFsSlots);
        return error.Fail(KES_E_FREEZE, Words(over, "too many file systems to freeze at once"));
    }
    // All of them are opened before the first is frozen: a mount point below a frozen one is still
    // reached, but nothing of it may need a write then.
    std::vector<int> dirFds;
    std::vector<QByteArray> shown;
    for (const FreezeTarget& target : targets) {
        std::vector<MountPlace> places = target.places;
        if (places.empty())
            places.push_back({0, target.mountPoint});
        int fd = -1, failure = 0;
        for (const MountPlace& place : places) {
            fd = OpenMountPoint(place, target.device, failure);
            if (fd >= 0) {
                shown.push_back(place.Display());
                break;
            }
            log_release("", kLogCategory, 0, "Failed to open mount point %s: %s", place.Display().constData(),
                        strerror(failure));
        }
        if (fd < 0) {
            CloseAll(dirFds);
            return error.Fail(KES_E_FREEZE,
                              Words(target, places.size() > 1 ? "none of its mounts can be reached" : strerror(failure)));
        }
        dirFds.push_back(fd);
    }
    const QByteArray first = targets.front().mountPoint;
    void* page = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    int pipeFds[2];
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    // A socket pair rather than a pipe: a watchdog that thawed and ended must not kill this
    // process with SIGPIPE when it says it thawed too.
    if (page == MAP_FAILED || devNull < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipeFds) != 0) {
        const int failure = errno;
        log_release("", kLogCategory, 0, "No watchdog for freezing %s: %s", first.constData(), strerror(failure));
        if (page != MAP_FAILED)
            munmap(page, sizeof(Shared));
        if (devNull >= 0)
            close(devNull);
        CloseAll(dirFds);
        return error.Fail(KES_E_FREEZE, Words(targets.front(), strerror(failure)));
    }
    Shared* shared = new (page) Shared;
    shared->stallLimitMs.store(g_stallLimitMs.load());
    const pid_t parent = getpid();
    const int dirs = int(dirFds.size());
    const pid_t child = fork();
    if (child == 0) {
        // Out of the way of the places they go to first.
        constexpr int kAside = kWatchdogFirstDir + kFrozenFsSlots;
        const int reader = fcntl(pipeFds[0], F_DUPFD, kAside);
        int aside[kFrozenFsSlots];
        for (int i = 0; i < dirs; ++i)
            aside[i] = fcntl(dirFds[size_t(i)], F_DUPFD, kAside);
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(devNull, 2);
        dup2(reader, kWatchdogSocket);
        for (int i = 0; i < dirs; ++i)
            dup2(aside[i], kWatchdogFirstDir + i);
        syscall(SYS_close_range, kWatchdogFirstDir + dirs, ~0U, 0);
        // It leaves the process group so that a signal meant for this program does not end it too.
        setsid();
        signal(SIGINT, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
        signal(SIGQUIT, SIG_IGN);
        RunWatchdog(parent, shared, dirs);
    }
    close(pipeFds[0]);
    close(devNull);
    if (child < 0) {
        const int failure = errno;
        log_release("", kLogCategory, 0, "No watchdog for freezing %s: %s", first.constData(), strerror(failure));
        close(pipeFds[1]);
        munmap(page, sizeof(Shared));
        CloseAll(dirFds);
        return error.Fail(KES_E_FREEZE, Words(targets.front(), strerror(failure)));
    }
    m_nWatchdogPipe = pipeFds[1];
    m_Watchdog = child;
    m_pShared = shared;
    shared->lastProgressMs.store(NowMs());
    // From here to the thaw no line goes to a file or stream that may lie on a frozen file system.
    log_hold_begin();
    // The crash handler thaws what is registered before it writes its dump, which may go to one of
    // these file systems: one it could not thaw would hold the dump until the watchdog's stall
    // limit. So they are registered before the freeze, and none is frozen when one cannot be.
    m_uiThawAllSeen = frozen_fs_thaw_count();
    for (size_t i = 0; i < dirFds.size(); ++i) {
        if (frozen_fs_add(dirFds[i]))
            continue;
        for (size_t k = 0; k < i; ++k)
            frozen_fs_remove(dirFds[k]);
        CloseAll(dirFds);
        Thaw();
        log_release("", kLogCategory, 0, "Failed to freeze %s: too many file systems are frozen",
                    targets[i].mountPoint.constData());
        return error.Fail(KES_E_FREEZE, Words(targets[i], "too many file systems are frozen"));
    }
    // Armed before the freeze: should this process die in between, the watchdog's thaw of a file
    // system that is not frozen does nothing.
    const bool armed = send(m_nWatchdogPipe, &kArmed, 1, MSG_NOSIGNAL) == 1;
    int failure = armed ? 0 : errno;
    size_t frozen = 0;
    while (armed && frozen < dirFds.size()) {
        if (ioctl(dirFds[frozen], FIFREEZE, 0) != 0) {
            failure = errno;
            break;
        }
        ++frozen;
    }
    // A thaw of everything (an abort, a stop signal) that came meanwhile may have found some of
    // them not yet frozen: the copy is stopping, and none stays frozen.
    const bool stopped = frozen == dirFds.size() && frozen_fs_thaw_count() != m_uiThawAllSeen;
    if (stopped)
        failure = ECANCELED;
    if (frozen < dirFds.size() || stopped) {
        if (stopped)
            frozen = 0;
        for (size_t k = dirFds.size(); k-- > 0;)
            ioctl(dirFds[k], FITHAW, 0);
        for (const int fd : dirFds)
            frozen_fs_remove(fd);
        (void)send(m_nWatchdogPipe, &kThawed, 1, MSG_NOSIGNAL);
        CloseAll(dirFds);
        Thaw();
        const FreezeTarget& refused = targets[frozen];
        log_release("", kLogCategory, 0, "Failed to freeze %s: %s", shown[frozen].constData(), strerror(failure));
        return error.Fail(KES_E_FREEZE,
                          Words(refused, stopped ? "the copy was stopped while it was being frozen" : strerror(failure)));
    }
    m_DirFds = dirFds;
    m_MountPoints = shown;
    for (size_t i = 0; i < targets.size(); ++i) {
        m_Volumes.push_back(targets[i].volume);
        log_release("", kLogCategory, 0, "Froze file system %s (%s%swatchdog %d, thawed after %d ms without progress)",
                    shown[i].constData(), targets[i].volume.constData(), targets[i].volume.isEmpty() ? "" : "; ",
                    (int)child, shared->stallLimitMs.load());
    }
    return true;
}

bool CFreezer::Progress()
{
    if (!m_pShared)
        return true;
    if (m_pShared->thawedByWatchdog.load() || (IsFrozen() && frozen_fs_thaw_count() != m_uiThawAllSeen))
        return false;
    m_pShared->lastProgressMs.store(NowMs());
    return true;
}

std::string CFreezer::LostWords() const
{
    if (!m_pShared || !IsFrozen())
        return std::string();
    const bool byWatchdog = m_pShared->thawedByWatchdog.load();
    if (!byWatchdog && frozen_fs_thaw_count() == m_uiThawAllSeen)
        return std::string();
    std::string what;
    for (size_t i = 0; i < m_MountPoints.size(); ++i) {
        if (!what.empty())
            what += ", ";
        what += (m_Volumes[i].isEmpty() ? m_MountPoints[i] : m_Volumes[i] + " at " + m_MountPoints[i]).toStdString();
    }
    if (byWatchdog)
        return "the watchdog thawed the file system of " + what + ": the copy made no progress for " +
               std::to_string(m_pShared->stallLimitMs.load() / 1000) + " s";
    return "the file system of " + what + " was thawed: the copy was stopped";
}

void CFreezer::Thaw()
{
    if (!m_DirFds.empty()) {
        const bool byWatchdog = m_pShared && m_pShared->thawedByWatchdog.load();
        // -1: thawed already by frozen_fs_thaw_all.
        std::vector<int> failures(m_DirFds.size(), 0);
        for (size_t i = m_DirFds.size(); i-- > 0;) {
            if (!frozen_fs_remove(m_DirFds[i]))
                failures[i] = -1;
            else if (!byWatchdog && ioctl(m_DirFds[i], FITHAW, 0) != 0)
                failures[i] = errno;
        }
        if (m_nWatchdogPipe >= 0)
            (void)send(m_nWatchdogPipe, &kThawed, 1, MSG_NOSIGNAL);
        CloseAll(m_DirFds);
        m_DirFds.clear();
        log_hold_end();
        for (size_t i = m_MountPoints.size(); i-- > 0;) {
            const char* mountPoint = m_MountPoints[i].constData();
            if (byWatchdog)
                log_release("", kLogCategory, 0, "The watchdog thawed file system %s after %d ms without progress",
                            mountPoint, m_pShared->stallLimitMs.load());
            else if (failures[i] == 0)
                log_release("", kLogCategory, 0, "Thawed file system %s", mountPoint);
            else if (failures[i] < 0)
                log_release("", kLogCategory, 0, "Thawed file system %s: the copy was stopped", mountPoint);
            else
                log_release("", kLogCategory, 0, "Failed to thaw %s: %s", mountPoint, strerror(failures[i]));
        }
        m_MountPoints.clear();
        m_Volumes.clear();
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
