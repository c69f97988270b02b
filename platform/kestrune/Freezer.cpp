#include "platform/kestrune/Freezer.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/btrfs.h>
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
#include <QUuid>

#include "common/FrozenFs.h"
#include "common/HostRoot.h"
#include "common/Logger.h"
#include "common/LogHold.h"
#include "platform/kestrune/KernelFiles.h"
#include "platform/kestrune/SectorSource.h"
#include "platform/kestrune/XfsSuper.h"

namespace Zolvane {
namespace Kestrune {

namespace {

// Bytes from this process to its watchdog: armed, frozen (start the watchers), and thawed by this
// process itself.
constexpr char kArmed = 'F';
constexpr char kWatch = 'W';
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

dev_t DeviceOfText(const QByteArray& text)
{
    const QList<QByteArray> parts = text.split(':');
    return parts.size() == 2 ? makedev(parts[0].toUInt(), parts[1].toUInt()) : 0;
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
    // How many of the file systems, in the order frozen, this process may have frozen: set before
    // each freeze and taken back when it fails, so that the watchdog never thaws a file system that
    // another program froze.
    std::atomic<int> attempted{0};
    // The watchers of the file systems, in the order frozen, that the watchdog started: the pid of
    // each (-1: none), whether it got through (the file system was thawed since), or why it could
    // not wait at the freeze (an errno: a read-only mount, say; the sectors written alone tell then),
    // and whether it ended (the watchdog reaped it: one that ended without a word was killed).
    std::atomic<int> watchers{0};
    std::atomic<int> watcher[kFrozenFsSlots] = {};
    std::atomic<int> thawed[kFrozenFsSlots] = {};
    std::atomic<int> unwatched[kFrozenFsSlots] = {};
    std::atomic<int> ended[kFrozenFsSlots] = {};
};

namespace {

// The watchdog's descriptors: the socket from this process, then one per file system.
constexpr int kWatchdogSocket = 3;
constexpr int kWatchdogFirstDir = 4;

// How long the watchdog waits for one thaw before it goes on to the next.
constexpr int kThawWaitMs = 2000;

// Thaws each of `fds`, the last first, each in a child of its own that the watchdog waits for a
// while at most: a thaw waits for a freeze of the same file system still in progress, which may in
// turn wait for a file system below it that only a later thaw here lets go. A thaw that waits is
// left to finish on its own once the others went through. Only system calls.
void ThawEach(const int* fds, int count)
{
    pid_t children[kFrozenFsSlots];
    int running = 0;
    for (int i = count; i-- > 0;) {
        const pid_t child = fork();
        if (child == 0) {
            ioctl(fds[i], FITHAW, 0);
            _exit(0);
        }
        if (child < 0) {
            ioctl(fds[i], FITHAW, 0);
            continue;
        }
        children[running++] = child;
        for (const int64_t end = NowMs() + kThawWaitMs; NowMs() < end;) {
            if (waitpid(child, nullptr, WNOHANG) == child) {
                --running;
                break;
            }
            struct timespec pause = {0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    // Those that waited end once the file systems below them were thawed.
    for (const int64_t end = NowMs() + count * kThawWaitMs; running > 0 && NowMs() < end;) {
        for (int k = 0; k < running; ++k)
            if (waitpid(children[k], nullptr, WNOHANG) == children[k])
                children[k--] = children[--running];
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// What a watcher renames to itself: nothing changes, whether a file of that name exists or not.
constexpr char kWatchName[] = ".zlv-freeze-watch";

// Starts a watcher for each of the first `count` file systems: a process that holds only its
// folder and renames a name there to itself. The kernel lets a rename through only once nothing
// freezes the file system; the watcher then says so and ends. Started by the watchdog, which has
// left the program's process group, they end with the thaw, whoever thaws, or outlive it while
// another program keeps a file system frozen. Only system calls.
void StartWatchers(CFreezer::Shared* shared, int count)
{
    for (int i = 0; i < count; ++i) {
        const int dir = kWatchdogFirstDir + i;
        const pid_t child = fork();
        if (child == 0) {
            syscall(SYS_close_range, kWatchdogSocket, dir - 1, 0);
            syscall(SYS_close_range, dir + 1, ~0U, 0);
            // A writer waits for the freeze before anything else, also on a read-only mount (which
            // then refuses): past it, whatever the answer, the file system was thawed.
            if (renameat(dir, kWatchName, dir, kWatchName) == 0 || errno == ENOENT || errno == EROFS)
                shared->thawed[i].store(1);
            else
                shared->unwatched[i].store(errno ? errno : EIO);
            _exit(0);
        }
        if (child < 0)
            shared->unwatched[i].store(errno ? errno : EAGAIN);
        shared->watcher[i].store(child > 0 ? child : -1);
    }
    shared->watchers.store(count);
}

// Only system calls: the watchdog is a copy of a threaded process. It writes nothing anywhere.
[[noreturn]] void RunWatchdog(pid_t parent, CFreezer::Shared* shared, int dirs)
{
    bool armed = false;
    for (;;) {
        struct pollfd pfd = {kWatchdogSocket, POLLIN, 0};
        const int ready = poll(&pfd, 1, kWatchdogPollMs);
        // Watchers that ended are reaped as they go, and said ended; those left go to init with the
        // watchdog.
        for (pid_t done; (done = waitpid(-1, nullptr, WNOHANG)) > 0;)
            for (int i = 0; i < std::min(shared->watchers.load(), kFrozenFsSlots); ++i)
                if (shared->watcher[i].load() == done)
                    shared->ended[i].store(1);
        if (ready > 0) {
            char byte = 0;
            const ssize_t n = read(kWatchdogSocket, &byte, 1);
            if (n == 1 && byte == kWatch) {
                StartWatchers(shared, std::min(dirs, shared->attempted.load()));
                continue;
            }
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
    if (armed) {
        // One that something else thawed may be another program's freeze by now: left as it is.
        int fds[kFrozenFsSlots];
        int count = 0;
        for (int i = 0; i < std::min(dirs, shared->attempted.load()); ++i)
            if (shared->thawed[i].load() == 0)
                fds[count++] = kWatchdogFirstDir + i;
        ThawEach(fds, count);
    }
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

// A stack deeper than a handful is none that a system makes: the walk goes no further, and what
// it meets beyond refuses the copy, as the file systems on it are not looked for.
constexpr int kDeepestStack = 8;

// The devices built on the placement's sectors, in the order found, and the first one met beyond
// what the walk follows.
struct StackWalk {
    std::vector<StackedDevice> devices;
    QByteArray beyond;
    std::string beyondWhy;

    bool Listed(const QByteArray& number) const
    {
        for (const StackedDevice& device : devices)
            if (device.number == number)
                return true;
        return false;
    }
    void Beyond(const QByteArray& volume, const std::string& why)
    {
        if (beyond.isEmpty()) {
            beyond = volume;
            beyondWhy = why;
        }
    }
};

// Adds `number` and, depth first, the devices the kernel built on it.
void AddWithHolders(const QByteArray& number, const QByteArray& volume, int depth, StackWalk& walk, int level = 0)
{
    if (number.isEmpty() || walk.Listed(number))
        return;
    if (level > kDeepestStack) {
        walk.Beyond(volume, "it lies more than " + std::to_string(kDeepestStack) +
                                " devices deep (device-mapper, md), deeper than the copy follows");
        return;
    }
    walk.devices.push_back({number, volume, depth});
    const QDir holders(QString::fromLocal8Bit(hostFilePath("/sys/dev/block")) + '/' + QString::fromLatin1(number) +
                       QStringLiteral("/holders"));
    for (const QString& entry : holders.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString dir = holders.filePath(entry);
        AddWithHolders(ReadSysFile(dir + QStringLiteral("/dev")), HolderVolume(dir, entry), depth, walk, level + 1);
    }
}

// A kernel's file in one read of at most this much; a longer one is cut and said so.
constexpr qint64 kMountTableCap = 16 << 20;
// A mount table is read in pieces of this size, the time bound looked at between them: the kernel
// writes each line out as it is read, and a namespace of many mounts takes it long.
constexpr size_t kTablePiece = 64 << 10;

std::atomic<int> g_mountSearchLimitMs{CFreezer::kDefaultMountSearchLimitMs};

enum class TableRead { Read, Gone, Late };

// The type of the file system a mount table's line mounts; empty for a line that is none.
QByteArray MountType(const QByteArray& line)
{
    const int dash = line.indexOf(" - ");
    if (dash < 0)
        return QByteArray();
    const int end = line.indexOf(' ', dash + 3);
    return end < 0 ? QByteArray() : line.mid(dash + 3, end - dash - 3);
}

// The lines of a process's mount table that mount a block device (a container's table is mostly
// of file systems without one: proc, tmpfs, overlay), and those of btrfs, whose device number is
// its own and not its devices', and of overlay, which may hold a file system as a layer. Late
// when the clock passed `deadline` (ms of NowMs; 0: none) before the table was read whole.
TableRead ReadMountTable(const QByteArray& process, QList<QByteArray>& lines, int64_t deadline)
{
    lines.clear();
    const QByteArray path = hostFilePath("/proc/" + process + "/mountinfo");
    const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return TableRead::Gone;
    QByteArray text;
    std::vector<char> piece(kTablePiece);
    for (;;) {
        if (deadline && NowMs() >= deadline) {
            close(fd);
            return TableRead::Late;
        }
        const ssize_t n = read(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(piece.data(), int(n));
        if (text.size() > kMountTableCap) {
            log_release("", kLogCategory, 0, "The mount table %s is longer than %lld bytes: the rest is not read",
                        path.constData(), (long long)kMountTableCap);
            text.truncate(text.lastIndexOf('\n', int(kMountTableCap)) + 1);
            break;
        }
    }
    close(fd);
    for (const QByteArray& line : text.split('\n')) {
        // id parent major:minor ...
        const int device = line.indexOf(' ', line.indexOf(' ') + 1) + 1;
        if (device <= 0)
            continue;
        if (!line.mid(device).startsWith("0:") || MountType(line) == "btrfs" || MountType(line) == "overlay")
            lines.append(line);
    }
    return TableRead::Read;
}

// The kernel's name of a process's mount namespace ("mnt:[4026531840]"); empty when unknown.
QByteArray MountNamespaceOf(const QByteArray& process)
{
    char target[64];
    const ssize_t n = readlink(hostFilePath("/proc/" + process + "/ns/mnt").constData(), target, sizeof target);
    return n > 0 && size_t(n) < sizeof target ? QByteArray(target, int(n)) : QByteArray();
}

// Whether the kernel has a file system of one of `devices` mounted, in whichever namespace: 1 yes,
// 0 no, -1 it cannot say here (no such call on this machine, or a fixture stands for the host).
int MountedAnywhere(const QList<QByteArray>& devices)
{
#ifdef SYS_ustat
    if (hostFilePath("/") != "/")
        return -1;
    for (const QByteArray& device : devices) {
        const dev_t number = DeviceOfText(device);
        alignas(8) char answer[64];
        if (number != 0 && syscall(SYS_ustat, unsigned(number), answer) == 0)
            return 1;
        if (number != 0 && errno != EINVAL)
            return -1;
    }
    return 0;
#else
    (void)devices;
    return -1;
#endif
}

struct DeviceMounts {
    bool readWrite = false;
    std::vector<MountPlace> places;
    // Not empty: the file system is mounted, but no place of it was found, and why.
    std::string unfound;
};

// A mounted btrfs, as sysfs lists it: its UUID and the devices it is made of.
struct BtrfsFs {
    QByteArray fsid;              // 16 bytes; empty: none
    QList<QByteArray> devices;    // "major:minor"
    QList<QByteArray> names;      // the kernel's names of the devices ("sda2", "loop0p1")
};

// The mounted btrfs that the device `number` ("major:minor") is one of; none when it is not.
BtrfsFs MountedBtrfsOf(const QByteArray& number)
{
    const QDir all(QString::fromLocal8Bit(hostFilePath("/sys/fs/btrfs")));
    for (const QString& entry : all.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QUuid uuid(entry);
        if (uuid.isNull())
            continue;   // "features"
        BtrfsFs fs;
        const QDir devices(all.filePath(entry) + QStringLiteral("/devices"));
        for (const QString& device : devices.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QByteArray dev = ReadSysFile(devices.filePath(device) + QStringLiteral("/dev"));
            if (!dev.isEmpty()) {
                fs.devices.append(dev);
                fs.names.append(device.toLocal8Bit());
            }
        }
        if (fs.devices.contains(number)) {
            fs.fsid = uuid.toRfc4122();
            return fs;
        }
    }
    return BtrfsFs();
}

// What one search looks for: the mounts of any of `devices`, or those of a mounted btrfs.
struct SearchedFs {
    QList<QByteArray> devices;   // "major:minor"
    BtrfsFs btrfs;

    // Whether the mount of a line's fields (the separator at `dash`) is of this file system. A
    // btrfs's mounts show a device number of its own: the device the kernel names as its source
    // is one of its own.
    bool Matches(const QList<QByteArray>& fields, int dash) const
    {
        if (devices.contains(fields[2]))
            return true;
        if (btrfs.fsid.isEmpty() || fields[dash + 1] != "btrfs")
            return false;
        const QByteArray source = UnescapeKernelText(fields[dash + 2]);
        struct stat st;
        if (stat(hostFilePath(source.constData()).constData(), &st) == 0 && S_ISBLK(st.st_mode) &&
            btrfs.devices.contains(DeviceText(st.st_rdev)))
            return true;
        return source.startsWith("/dev/") && btrfs.names.contains(source.mid(5));
    }
};

// Every mount of the file system `fs`, in the table of the namespace of `pid`.
void AddMounts(const SearchedFs& fs, pid_t pid, const QList<QByteArray>& lines, DeviceMounts& mounts)
{
    // id parent major:minor root mount-point options [optional fields] - type source super-options
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 10)
            continue;
        const int dash = fields.indexOf("-");
        if (dash < 6 || dash + 3 >= fields.size() || !fs.Matches(fields, dash))
            continue;
        mounts.places.push_back({pid, UnescapeKernelText(fields[4]), UnescapeKernelText(fields[3])});
        if (fields[dash + 3].split(',').contains("rw"))
            mounts.readWrite = true;
    }
}

// The layer folders an overlay mount's line names (lowerdir, upperdir, workdir); none for a line of
// another file system.
QList<QByteArray> OverlayLayers(const QList<QByteArray>& fields, int dash)
{
    QList<QByteArray> layers;
    if (fields[dash + 1] != "overlay")
        return layers;
    for (const QByteArray& option : fields[dash + 3].split(',')) {
        const int equals = option.indexOf('=');
        const QByteArray key = option.left(equals);
        if (equals < 0 || (key != "lowerdir" && key != "upperdir" && key != "workdir"))
            continue;
        for (const QByteArray& layer : option.mid(equals + 1).split(':'))
            if (!layer.isEmpty())
                layers.append(UnescapeKernelText(layer));
    }
    return layers;
}

// Where file systems are mounted, for one search: this process's own mount table, and those of the
// other mount namespaces of the host, read only for a file system mounted nowhere here, each once,
// within a time bound. A volume mounted only in a container's or a service's private namespace is
// written there all the same; a namespace of a user's ten thousand bind mounts would cost every
// copy the kernel's time to write them out. Processes of other PID namespaces are not seen.
class MountSearch {
public:
    MountSearch() { ReadMountTable("self", m_Own, 0); }

    // The mounts of a file system: this namespace's; without one here, those of the other
    // namespaces read until one has it.
    DeviceMounts Find(const SearchedFs& fs)
    {
        DeviceMounts mounts;
        AddMounts(fs, 0, m_Own, mounts);
        if (!mounts.places.empty())
            return mounts;
        // A btrfs has a folder in sysfs while it is mounted.
        const int anywhere = fs.btrfs.fsid.isEmpty() ? MountedAnywhere(fs.devices) : 1;
        if (anywhere == 0)
            return mounts;
        for (const MountNamespace& space : m_Others)
            AddMounts(fs, space.pid, space.lines, mounts);
        while (mounts.places.empty() && ReadNext())
            AddMounts(fs, m_Others.back().pid, m_Others.back().lines, mounts);
        if (!mounts.places.empty())
            return mounts;
        if (m_bLate)
            mounts.unfound = "where it is mounted was not found within " + std::to_string(m_iLimitMs / 1000) +
                             " s: the mount tables of the other mount namespaces are too long to read in that time";
        else if (anywhere == 1)
            mounts.unfound = "it is mounted, but in no mount namespace that this process sees" + HeldByOverlay();
        if (!mounts.unfound.empty())
            mounts.readWrite = true;
        return mounts;
    }

private:
    struct MountNamespace {
        pid_t pid = 0;
        QList<QByteArray> lines;
    };

    // A file system mounted nowhere may still be held by an overlay mount whose layer lies on it,
    // its own mount gone: words naming the first overlay with a layer that leads nowhere, or empty.
    std::string HeldByOverlay() const
    {
        std::vector<std::pair<pid_t, const QList<QByteArray>*>> tables{{0, &m_Own}};
        for (const MountNamespace& space : m_Others)
            tables.push_back({space.pid, &space.lines});
        for (const auto& table : tables) {
            const QByteArray root = table.first > 0 ? "/proc/" + QByteArray::number(table.first) + "/root" : "";
            for (const QByteArray& line : *table.second) {
                const QList<QByteArray> fields = line.split(' ');
                const int dash = fields.indexOf("-");
                if (fields.size() < 10 || dash < 6 || dash + 3 >= fields.size())
                    continue;
                for (const QByteArray& layer : OverlayLayers(fields, dash)) {
                    struct stat st;
                    if (stat(hostFilePath(root + layer).constData(), &st) == 0 && S_ISDIR(st.st_mode))
                        continue;
                    const MountPlace overlay(table.first, UnescapeKernelText(fields[4]));
                    return ": it seems to be held only by the overlay file system at " +
                           overlay.Display().toStdString() + ", as its layer " + layer.toStdString() +
                           ", to which no mount leads any more";
                }
            }
        }
        return std::string();
    }

    // Reads the table of the next namespace not read yet; false when none is left or time is up.
    bool ReadNext()
    {
        if (!m_bListed)
            ListNamespaces();
        while (!m_bLate && m_iNext < m_Unread.size()) {
            const std::pair<QByteArray, pid_t> next = m_Unread[m_iNext++];
            if (std::find(m_Read.begin(), m_Read.end(), next.first) != m_Read.end())
                continue;
            QList<QByteArray> lines;
            const TableRead read = ReadMountTable(QByteArray::number(next.second), lines, m_llDeadline);
            if (read == TableRead::Late) {
                log_release("", kLogCategory, 0,
                            "The mount tables of other mount namespaces were not read within %d ms (stopped at "
                            "process %d's)", m_iLimitMs, int(next.second));
                m_bLate = true;
            } else if (read == TableRead::Read) {
                m_Read.push_back(next.first);
                m_Others.push_back({next.second, std::move(lines)});
                return true;
            }
            // Gone: another process of its namespace may stand for it.
        }
        return false;
    }

    // Every process of another mount namespace, in the order of their numbers.
    void ListNamespaces()
    {
        m_bListed = true;
        m_iLimitMs = g_mountSearchLimitMs.load();
        m_llDeadline = NowMs() + m_iLimitMs;
        m_bLate = m_iLimitMs == 0;
        const QByteArray own = MountNamespaceOf("self");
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
            const QByteArray space = MountNamespaceOf(QByteArray::number(pid));
            if (!space.isEmpty() && space != own)
                m_Unread.push_back({space, pid});
        }
    }

    QList<QByteArray> m_Own;
    std::vector<MountNamespace> m_Others;
    std::vector<std::pair<QByteArray, pid_t>> m_Unread;   // from m_iNext on
    size_t m_iNext = 0;
    std::vector<QByteArray> m_Read;
    bool m_bListed = false;
    bool m_bLate = false;
    int m_iLimitMs = 0;
    int64_t m_llDeadline = 0;
};

// The node /dev/NAME opened read-only, when it is the block device `number` ("major:minor");
// -1 otherwise. The kernel's name of a device has '!' where its node path has '/'.
int OpenDeviceNode(const QString& name, const QByteArray& number)
{
    QByteArray node = name.toLocal8Bit();
    node.replace('!', '/');
    const QByteArray path = hostFilePath("/dev/" + node);
    struct stat st;
    // Looked at before it is opened: an open of another kind of node may do something.
    if (stat(path.constData(), &st) != 0 || !S_ISBLK(st.st_mode) || DeviceText(st.st_rdev) != number)
        return -1;
    const int fd = open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || DeviceText(st.st_rdev) != number)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The device, as "major:minor", of the file system that holds the backing file of loop device
// NAME (sysfs: DIR): the kernel's own answer through the device node, or else the file's, as
// this process sees it by the path the kernel gives.
QByteArray LoopBackingDevice(const QString& dir, const QString& name, const QByteArray& file)
{
    const int fd = OpenDeviceNode(name, ReadSysFile(dir + QStringLiteral("/dev")));
    if (fd >= 0) {
        struct loop_info64 info = {};
        const bool known = ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
        close(fd);
        if (known)
            return DeviceText(dev_t(info.lo_device));
    }
    struct stat st;
    if (!file.isEmpty() && stat(hostFilePath(file.constData()).constData(), &st) == 0)
        return DeviceText(st.st_dev);
    return QByteArray();
}

// Whether the backing file `file` of a loop device lies on the btrfs `fsid`: its device number is
// that of a subvolume, so the file itself is asked, by the path the kernel gives.
bool BackingOnBtrfs(const QByteArray& file, const QByteArray& fsid)
{
    const QByteArray path = hostFilePath(file.constData());
    struct stat seen, st;
    if (lstat(path.constData(), &seen) != 0 || !S_ISREG(seen.st_mode))
        return false;
    const int fd = open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool on = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_ino == seen.st_ino &&
                    st.st_dev == seen.st_dev && BtrfsFsidOf(fd) == fsid;
    close(fd);
    return on;
}

// Adds the loop devices whose backing file lies on the file system of `device` (a btrfs: on the
// btrfs `fsid`), their partitions and what the kernel built on them, one image file deeper.
void AddLoopsOn(const StackedDevice& device, const QByteArray& fsid, StackWalk& walk)
{
    const QDir block(QString::fromLocal8Bit(hostFilePath("/sys/block")));
    for (const QString& entry : block.entryList({QStringLiteral("loop*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString dir = block.filePath(entry);
        const QByteArray file = ReadSysFile(dir + QStringLiteral("/loop/backing_file"));
        const QByteArray number = ReadSysFile(dir + QStringLiteral("/dev"));
        if (file.isEmpty() || number.isEmpty() || walk.Listed(number))
            continue;
        if (fsid.isEmpty() ? LoopBackingDevice(dir, entry, file) != device.number : !BackingOnBtrfs(file, fsid))
            continue;
        const QByteArray of = " of " + file;
        const QByteArray loopVolume = "loop device " + entry.toLocal8Bit() + of;
        if (device.depth >= kDeepestStack) {
            walk.Beyond(loopVolume, "it lies more than " + std::to_string(kDeepestStack) +
                                        " image files deep, deeper than the copy follows");
            return;
        }
        AddWithHolders(number, loopVolume, device.depth + 1, walk);
        const QDir loop(dir);
        for (const QString& part : loop.entryList({entry + QStringLiteral("p*")}, QDir::Dirs, QDir::Name))
            AddWithHolders(ReadSysFile(loop.filePath(part) + QStringLiteral("/dev")),
                           "partition " + part.toLocal8Bit() + of, device.depth + 1, walk);
    }
}

// The ext superblock's magic, where its journal's UUID lies when the journal is on another device.
constexpr int kExtSuperblock = 1024;
constexpr int kExtMagicAt = 0x38;
constexpr int kExtJournalUuidAt = 0xD0;

// The UUID (16 bytes) of the journal that the mounted file system of the device node `fd` keeps on
// another device; empty when it keeps none there.
QByteArray JournalNamed(int fd, const QString& sysFs)
{
    if (sysFs == QLatin1String("ext4")) {
        char superblock[kExtJournalUuidAt + 16];
        if (pread(fd, superblock, sizeof superblock, kExtSuperblock) == ssize_t(sizeof superblock) &&
            uint8_t(superblock[kExtMagicAt]) == 0x53 && uint8_t(superblock[kExtMagicAt + 1]) == 0xEF)
            return QByteArray(superblock + kExtJournalUuidAt, 16);
        return QByteArray();
    }
    XfsSuperblockHead head;
    if (pread(fd, &head, sizeof head, 0) != ssize_t(sizeof head) || !XfsLogElsewhere(head))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(head.uuid), sizeof head.uuid);
}

// The device, as "major:minor", and kernel name of the mounted ext3/ext4 or xfs file system that
// keeps on another device the journal `journal` (16 bytes) names; empty when none is mounted.
std::pair<QByteArray, QString> JournalUser(const QByteArray& journal)
{
    const QString block = QString::fromLocal8Bit(hostFilePath("/sys/class/block"));
    for (const QString& sysFs : {QStringLiteral("ext4"), QStringLiteral("xfs")}) {
        const QDir mounted(QString::fromLocal8Bit(hostFilePath("/sys/fs/")) + sysFs);
        for (const QString& entry : mounted.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QByteArray number = ReadSysFile(block + '/' + entry + QStringLiteral("/dev"));
            if (number.isEmpty())
                continue;   // "features", "stats"
            const int fd = OpenDeviceNode(entry, number);
            if (fd < 0)
                continue;
            const QByteArray named = JournalNamed(fd, sysFs);
            close(fd);
            if (named == journal)
                return {number, entry};
        }
    }
    return {};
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
    MountSearch search;
    const DeviceMounts mounts = search.Find({devices, BtrfsFs()});
    if (mounts.places.empty() && mounts.unfound.empty())
        return state;
    state.mounted = true;
    state.readWrite = mounts.readWrite;
    if (!mounts.places.empty()) {
        state.mountPoint = mounts.places.front().Display();
        state.own = mounts.places.front().pid == 0;
    }
    return state;
}

std::vector<MountedVolume> FindMountedVolumes(const HostPlacement& placement)
{
    StackWalk walk;
    for (const QByteArray& number : OwnDevices(placement))
        AddWithHolders(number, QByteArray(), 0, walk);
    if (placement.journalOf.size() == 16) {
        const std::pair<QByteArray, QString> user = JournalUser(placement.journalOf);
        if (!user.first.isEmpty())
            AddWithHolders(user.first, "device " + user.second.toLocal8Bit() + ", whose journal lies", 0, walk);
    }
    for (const LogicalVolumeName& lv : placement.carried) {
        if (!IsLvmName(lv.group) || !IsLvmName(lv.name))
            continue;
        for (const QByteArray& number : LogicalVolumeDevices(HostPlacement::LogicalVolume(lv.group, lv.name)))
            AddWithHolders(number, "logical volume " + lv.group + '/' + lv.name, 0, walk);
    }
    std::vector<MountedVolume> mounted;
    if (walk.devices.empty())
        return mounted;
    MountSearch search;
    std::vector<QByteArray> btrfsSeen;
    // The list grows while it is walked: the loops on a mounted file system join it.
    for (size_t i = 0; i < walk.devices.size(); ++i) {
        const StackedDevice device = walk.devices[i];
        const SearchedFs fs{{device.number}, MountedBtrfsOf(device.number)};
        const BtrfsFs& btrfs = fs.btrfs;
        if (!btrfs.fsid.isEmpty()) {
            if (std::find(btrfsSeen.begin(), btrfsSeen.end(), btrfs.fsid) != btrfsSeen.end())
                continue;
            btrfsSeen.push_back(btrfs.fsid);
        }
        const DeviceMounts mounts = search.Find(fs);
        MountedVolume found;
        found.volume = device.volume;
        found.device = DeviceOfText(device.number);
        found.depth = device.depth;
        found.btrfsFsid = btrfs.fsid;
        if (btrfs.fsid.isEmpty())
            found.written.push_back(found.device);
        for (const QByteArray& member : btrfs.devices)
            found.written.push_back(DeviceOfText(member));
        if (!mounts.unfound.empty()) {
            found.readWrite = true;
            found.refusal = mounts.unfound;
            mounted.push_back(found);
            continue;
        }
        if (mounts.places.empty())
            continue;
        found.mountPoint = mounts.places.front().Display();
        found.readWrite = mounts.readWrite;
        if (btrfs.devices.size() > 1 && mounts.readWrite) {
            // Each device is read under a freeze of its own: the others go on meanwhile.
            found.refusal = "it is a btrfs file system mounted read-write at " + found.mountPoint.toStdString() +
                            " that spreads over " + std::to_string(btrfs.devices.size()) + " devices (" +
                            btrfs.names.join(", ").toStdString() +
                            "), and a copy that reads one volume at a time cannot freeze them for one moment";
        } else {
            found.places = mounts.places;
        }
        mounted.push_back(found);
        AddLoopsOn(device, btrfs.fsid, walk);
    }
    if (!walk.beyond.isEmpty()) {
        MountedVolume beyond;
        beyond.volume = walk.beyond;
        beyond.readWrite = true;
        beyond.depth = kDeepestStack + 1;
        beyond.refusal = walk.beyondWhy;
        mounted.push_back(beyond);
    }
    std::stable_sort(mounted.begin(), mounted.end(),
                     [](const MountedVolume& a, const MountedVolume& b) { return a.depth > b.depth; });
    return mounted;
}

void CFreezer::SetStallLimit(int milliseconds)
{
    g_stallLimitMs.store(milliseconds > 0 ? milliseconds : kDefaultStallLimitMs);
}

void CFreezer::SetMountSearchLimit(int milliseconds)
{
    g_mountSearchLimitMs.store(milliseconds >= 0 ? milliseconds : kDefaultMountSearchLimitMs);
}

namespace {

// OpenMountPoint's failure when the path leads to another file system than the one meant (in
// place of an errno).
constexpr int kCovered = -1;

// "the file system of logical volume vg/lv at /", or of the mount point alone.
std::string Named(const QByteArray& volume, const QByteArray& mountPoint)
{
    return "the file system of " + (volume.isEmpty() ? mountPoint : volume + " at " + mountPoint).toStdString();
}

std::string Words(const FreezeTarget& target, const std::string& why)
{
    return Named(target.volume, target.mountPoint) + " cannot be frozen: " + why;
}

// OpenMountPoint's failure when the mount point is a file, not a folder: the file system is
// mounted there as a bind of one of its files.
constexpr int kFileBind = -2;

// The directory at a mount point, reached from its process's root one name at a time: a link
// on the way, which its owner may have planted, is not followed, and what is reached must be the
// file system of the target (its device when not 0, its btrfs when it names one), whatever was
// mounted or moved there meanwhile.
int OpenMountPoint(const MountPlace& place, const FreezeTarget& target, int& failure)
{
    const QByteArray root = place.pid > 0 ? "/proc/" + QByteArray::number(place.pid) + "/root" : QByteArray("/");
    int dir = open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        failure = errno;
        return -1;
    }
    const QList<QByteArray> names = place.mountPoint.split('/');
    for (int i = 0; i < names.size(); ++i) {
        const QByteArray& name = names[i];
        if (name.isEmpty())
            continue;
        if (name == "." || name == "..") {
            close(dir);
            failure = EINVAL;
            return -1;
        }
        const int next = openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        failure = errno;
        struct stat st;
        if (next < 0 && failure == ENOTDIR && i == names.size() - 1 &&
            fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode))
            failure = kFileBind;
        close(dir);
        if (next < 0)
            return -1;
        dir = next;
    }
    struct stat st;
    if ((target.device != 0 && (fstat(dir, &st) != 0 || st.st_dev != target.device)) ||
        (!target.btrfsFsid.isEmpty() && BtrfsFsidOf(dir) != target.btrfsFsid)) {
        close(dir);
        failure = kCovered;
        return -1;
    }
    return dir;
}

// Why a mount point was not reached, from the failure of OpenMountPoint.
std::string Unreached(int failure, const MountPlace& place)
{
    if (failure == kCovered)
        return "another file system is mounted over it";
    if (failure == kFileBind)
        return "it is mounted there only as a bind of " +
               (place.root.isEmpty() ? std::string("one of its files") : "its file " + place.root.toStdString()) +
               ", and a file system is frozen through a folder of it";
    return strerror(failure);
}

// ": <why>" of the last thaw of everything, when it said why; else empty.
std::string ThawReason(const char* lead)
{
    const char* why = frozen_fs_thaw_reason();
    return why ? lead + std::string(why) : std::string();
}

// How a freeze knows the file system of a target whatever the mount it goes through: its device,
// or a btrfs's UUID; empty for one known by its mount point alone.
QByteArray TargetKey(const FreezeTarget& target)
{
    if (!target.btrfsFsid.isEmpty())
        return "btrfs " + target.btrfsFsid.toHex();
    return target.device != 0 ? DeviceText(target.device) : QByteArray();
}

std::string Joined(const std::vector<QByteArray>& names)
{
    std::string joined;
    for (const QByteArray& name : names)
        joined += (joined.empty() ? "" : ", ") + name.toStdString();
    return joined;
}

void CloseAll(const std::vector<int>& fds)
{
    for (const int fd : fds)
        close(fd);
}

// How long a freeze waits for its watchers to wait at it.
constexpr int kWatchStartMs = 10000;

// Whether process `pid` (a watcher) waits at a freeze: asleep in the kernel where writers wait for
// a frozen file system (a kernel without symbols names no place: "0").
bool WaitsAtFreeze(pid_t pid)
{
    const QString proc = QStringLiteral("/proc/%1/").arg(pid);
    const QByteArray stat = ReadSysFile(proc + QStringLiteral("stat"));
    const int name = stat.lastIndexOf(')');
    if (name < 0 || stat.mid(name + 1).trimmed().left(1) != "D")
        return false;
    const QByteArray wchan = ReadSysFile(proc + QStringLiteral("wchan"));
    return wchan == "0" || wchan.contains("percpu");
}

// Waits until each of the first `count` watchers waits at its freeze, got through or cannot wait
// there; those that do none of these in time are logged.
void WaitForWatchers(const CFreezer::Shared& shared, size_t count, const std::vector<QByteArray>& shown)
{
    std::vector<bool> settled(count, false);
    for (const int64_t end = NowMs() + kWatchStartMs;;) {
        bool all = true;
        for (size_t i = 0; i < count; ++i) {
            if (!settled[i] && shared.watchers.load() > int(i)) {
                const int watcher = shared.watcher[i].load();
                settled[i] = shared.thawed[i].load() || shared.unwatched[i].load() ||
                             (watcher > 0 && WaitsAtFreeze(watcher));
            }
            all = all && settled[i];
        }
        if (all)
            return;
        if (NowMs() >= end)
            break;
        struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    for (size_t i = 0; i < count; ++i)
        if (!settled[i])
            log_release("", kLogCategory, 0, "The watcher of file system %s did not wait at its freeze within %d ms",
                        shown[i].constData(), kWatchStartMs);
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
        bool fileBindsOnly = true;
        for (const MountPlace& place : places) {
            fd = OpenMountPoint(place, target, failure);
            if (fd >= 0) {
                shown.push_back(place.Display());
                break;
            }
            fileBindsOnly = fileBindsOnly && failure == kFileBind;
            log_release("", kLogCategory, 0, "Failed to open mount point %s: %s", place.Display().constData(),
                        Unreached(failure, place).c_str());
        }
        if (fd < 0) {
            CloseAll(dirFds);
            const std::string why = places.size() > 1 && !fileBindsOnly ? std::string("none of its mounts can be reached")
                                                                         : Unreached(failure, places.front());
            return error.Fail(KES_E_FREEZE, Words(target, why));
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
        if (frozen_fs_add(dirFds[i], &shared->thawed[i]))
            continue;
        for (size_t k = 0; k < i; ++k)
            frozen_fs_remove(dirFds[k]);
        CloseAll(dirFds);
        Thaw();
        log_release("", kLogCategory, 0, "Failed to freeze %s: too many file systems are frozen",
                    targets[i].mountPoint.constData());
        return error.Fail(KES_E_FREEZE, Words(targets[i], "too many file systems are frozen"));
    }
    // Armed before the freeze: should this process die in between, the watchdog thaws only what it
    // was told may be frozen.
    const bool armed = send(m_nWatchdogPipe, &kArmed, 1, MSG_NOSIGNAL) == 1;
    int failure = armed ? 0 : errno;
    size_t frozen = 0;
    while (armed && frozen < dirFds.size()) {
        shared->attempted.store(int(frozen) + 1);
        if (ioctl(dirFds[frozen], FIFREEZE, 0) != 0) {
            failure = errno;
            shared->attempted.store(int(frozen));
            break;
        }
        frozen_fs_frozen(dirFds[frozen]);
        ++frozen;
    }
    // Frozen, each is watched before anything is read: its watcher seen waiting at the freeze, then
    // the sectors its devices wrote counted, and its swap files noted.
    m_Marks.assign(targets.size(), CWriteMark());
    m_SwapFiles.assign(targets.size(), {});
    if (frozen == dirFds.size()) {
        if (send(m_nWatchdogPipe, &kWatch, 1, MSG_NOSIGNAL) == 1)
            WaitForWatchers(*shared, dirFds.size(), shown);
        else
            for (size_t i = 0; i < dirFds.size(); ++i)
                shared->unwatched[i].store(EPIPE);
        for (size_t i = 0; i < targets.size(); ++i) {
            std::vector<dev_t> devices = targets[i].written;
            struct stat st;
            // A mount point given alone: its file system's own device, unless it is a btrfs's.
            if (devices.empty() && fstat(dirFds[i], &st) == 0 && major(st.st_dev) != 0)
                devices.push_back(st.st_dev);
            m_Marks[i].Take(devices);
            m_SwapFiles[i] = SwapFilesOn(dirFds[i]);
        }
    }
    // A thaw of everything (an abort, a stop signal) that came meanwhile may have found some of
    // them not yet frozen: the copy is stopping, and none stays frozen. So may the watchdog's,
    // when a freeze waited past the stall limit. Another program may have thawed one at once.
    const bool byWatchdog = shared->thawedByWatchdog.load() != 0;
    const bool stopped = frozen == dirFds.size() && (byWatchdog || frozen_fs_thaw_count() != m_uiThawAllSeen);
    size_t elsewhere = dirFds.size();
    for (size_t i = 0; !stopped && frozen == dirFds.size() && i < dirFds.size() && elsewhere == dirFds.size(); ++i)
        if (shared->thawed[i].load())
            elsewhere = i;
    if (frozen < dirFds.size() || stopped || elsewhere < dirFds.size()) {
        const size_t refused = stopped ? 0 : std::min(frozen, elsewhere);
        const std::string why =
            byWatchdog ? "the freeze made no progress for " + std::to_string(shared->stallLimitMs.load() / 1000) +
                             " s: the watchdog thawed what it froze"
            : stopped                  ? "the copy was stopped while it was being frozen" + ThawReason(": ")
            : elsewhere < dirFds.size() ? std::string("something else thawed it as soon as it was frozen")
            : failure == EBUSY          ? std::string("it is frozen already, by another program")
                                        : std::string(strerror(failure));
        // Only what this freeze froze and still holds is thawed, the last first; a file system that
        // refused (one that another program froze) stays as it was, as does one that something
        // else thawed, which may be frozen again by another program by now.
        for (size_t k = frozen; k-- > 0;)
            if (frozen_fs_remove(dirFds[k]) && !shared->thawed[k].load())
                ioctl(dirFds[k], FITHAW, 0);
        for (size_t k = frozen; k < dirFds.size(); ++k)
            frozen_fs_remove(dirFds[k]);
        shared->attempted.store(0);
        (void)send(m_nWatchdogPipe, &kThawed, 1, MSG_NOSIGNAL);
        CloseAll(dirFds);
        m_Marks.clear();
        m_SwapFiles.clear();
        Thaw();
        log_release("", kLogCategory, 0, "Failed to freeze %s: %s", shown[refused].constData(), why.c_str());
        return error.Fail(KES_E_FREEZE, Words(targets[refused], why));
    }
    m_DirFds = dirFds;
    m_MountPoints = shown;
    for (size_t i = 0; i < targets.size(); ++i) {
        m_Volumes.push_back(targets[i].volume);
        m_Keys.push_back(TargetKey(targets[i]));
        log_release("", kLogCategory, 0, "Froze file system %s (%s%swatchdog %d, thawed after %d ms without progress)",
                    shown[i].constData(), targets[i].volume.constData(), targets[i].volume.isEmpty() ? "" : "; ",
                    (int)child, shared->stallLimitMs.load());
    }
    return true;
}

CFreezer::Watch CFreezer::WatcherSays(size_t i) const
{
    if (m_pShared->thawed[i].load())
        return Watch::Passed;
    if (m_pShared->unwatched[i].load() || m_pShared->watchers.load() <= int(i))
        return Watch::Silent;
    const int watcher = m_pShared->watcher[i].load();
    if (watcher <= 0)
        return Watch::Silent;
    // Not waiting at the freeze: on its way out past it, or, on a busy machine, not there yet. What
    // it does next tells which.
    for (const int64_t end = NowMs() + kWatchStartMs;;) {
        // Said got through before it ends; once reaped, its number may be another process's.
        if (m_pShared->ended[i].load())
            return m_pShared->thawed[i].load() ? Watch::Passed : Watch::Silent;
        if (m_pShared->thawed[i].load())
            return Watch::Passed;
        if (m_pShared->unwatched[i].load())
            return Watch::Silent;
        if (WaitsAtFreeze(watcher))
            return Watch::Waiting;
        if (NowMs() >= end)
            return Watch::Silent;
        struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

bool CFreezer::Holds(size_t i) const
{
    // Only a thaw lets the watcher through. Nothing else tells that a freeze is another's: a write
    // past it, a watcher killed or never seen waiting leave it this freeze's, to be thawed.
    return WatcherSays(i) != Watch::Passed;
}

std::vector<QByteArray> CFreezer::SwapFiles(size_t i) const
{
    std::vector<QByteArray> files = m_SwapFiles[i];
    for (const QByteArray& file : SwapFilesOn(m_DirFds[i]))
        if (std::find(files.begin(), files.end(), file) == files.end())
            files.push_back(file);
    return files;
}

CFreezer::Read CFreezer::ReadOf(size_t i) const
{
    const Watch watch = WatcherSays(i);
    if (watch == Watch::Passed)
        return Read::Thawed;
    const int64_t written = m_Marks[i].WrittenSince();
    if (written == 0)
        return Read::Unchanged;
    // Past a freeze its watcher still waits at, swapping writes a swap file's blocks and nothing
    // else: what the copy read is of the freeze's moment but for those blocks. Without the watcher
    // a thaw cannot be told from swapping.
    if (watch == Watch::Waiting && !SwapFiles(i).empty() && written <= m_Marks[i].SwappedSince())
        return Read::SwapWritten;
    return watch == Watch::Waiting ? Read::WrittenPast : Read::Written;
}

bool CFreezer::Progress()
{
    if (!m_pShared)
        return true;
    if (m_pShared->thawedByWatchdog.load() || (IsFrozen() && frozen_fs_thaw_count() != m_uiThawAllSeen))
        return false;
    for (size_t i = 0; i < m_DirFds.size(); ++i)
        if (m_pShared->thawed[i].load())
            return false;
    m_pShared->lastProgressMs.store(NowMs());
    return true;
}

bool CFreezer::Consistent()
{
    if (!m_pShared || !IsFrozen())
        return true;
    if (!Progress())
        return false;
    for (size_t i = 0; i < m_DirFds.size(); ++i) {
        const Read read = ReadOf(i);
        if (read == Read::SwapWritten)
            log_release("", kLogCategory, 0,
                        "File system %s was written past its freeze by swapping out to %s (%lld sectors): the "
                        "copy holds those blocks as they were read, and a boot does not read them",
                        m_MountPoints[i].constData(), Joined(SwapFiles(i)).c_str(),
                        (long long)m_Marks[i].WrittenSince());
        else if (read != Read::Unchanged)
            return false;
    }
    return true;
}

std::string CFreezer::ChangeWords() const
{
    std::string thawed, words;
    for (size_t i = 0; i < m_DirFds.size(); ++i) {
        const Read read = ReadOf(i);
        if (read == Read::Unchanged || read == Read::SwapWritten)
            continue;
        const std::string name = Named(m_Volumes[i], m_MountPoints[i]);
        if (read == Read::Thawed) {
            thawed += (thawed.empty() ? "" : ", ") + name;
            continue;
        }
        const std::string swap = Joined(SwapFiles(i));
        std::string why;
        if (read == Read::WrittenPast)
            why = swap.empty() ? " was written past its freeze while the copy read it (its writers still waited): "
                                 "something wrote to its device itself"
                               : " was written past its freeze while the copy read it (its writers still waited), "
                                 "more than swapping out to its swap file " + swap + " accounts for";
        else
            why = swap.empty() ? " was written while the copy read it: something else thawed it, or wrote to its "
                                 "device itself"
                               : " was written while the copy read it, by swapping out to its swap file " + swap +
                                     " or by something that thawed it: which of them cannot be told";
        words += (words.empty() ? "" : "; ") + name + why;
    }
    if (!thawed.empty())
        thawed += " was thawed by something else while the copy read it";
    return thawed + (thawed.empty() || words.empty() ? "" : "; ") + words;
}

std::string CFreezer::LostWords() const
{
    if (!m_pShared || !IsFrozen())
        return std::string();
    const bool byWatchdog = m_pShared->thawedByWatchdog.load();
    std::string what;
    for (size_t i = 0; i < m_MountPoints.size(); ++i) {
        if (!what.empty())
            what += ", ";
        what += (m_Volumes[i].isEmpty() ? m_MountPoints[i] : m_Volumes[i] + " at " + m_MountPoints[i]).toStdString();
    }
    if (byWatchdog)
        return "the watchdog thawed the file system of " + what + ": the copy made no progress for " +
               std::to_string(m_pShared->stallLimitMs.load() / 1000) + " s";
    if (frozen_fs_thaw_count() != m_uiThawAllSeen) {
        const std::string why = ThawReason("");
        return "the file system of " + what + " was thawed: " + (why.empty() ? "the copy was stopped" : why);
    }
    return ChangeWords();
}

bool CFreezer::Covers(const std::vector<FreezeTarget>& targets) const
{
    for (const FreezeTarget& target : targets) {
        const QByteArray key = TargetKey(target);
        if (key.isEmpty() || std::find(m_Keys.begin(), m_Keys.end(), key) == m_Keys.end())
            return false;
    }
    return !targets.empty();
}

void CFreezer::Thaw()
{
    if (!m_DirFds.empty()) {
        const bool byWatchdog = m_pShared && m_pShared->thawedByWatchdog.load();
        const std::string reason = ThawReason(""), stopped = reason.empty() ? "the copy was stopped" : reason;
        // Whether each is still this freeze's, asked before any is thawed: a thaw lets its watcher
        // through.
        std::vector<bool> held(m_DirFds.size());
        for (size_t i = 0; i < m_DirFds.size(); ++i)
            held[i] = Holds(i);
        // -1: thawed already by frozen_fs_thaw_all; -2: something else thawed it, left as it is.
        std::vector<int> failures(m_DirFds.size(), 0);
        for (size_t i = m_DirFds.size(); i-- > 0;) {
            if (!frozen_fs_remove(m_DirFds[i]))
                failures[i] = -1;
            else if (!byWatchdog && !held[i])
                failures[i] = -2;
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
            else if (failures[i] == -1)
                log_release("", kLogCategory, 0, "Thawed file system %s: %s", mountPoint, stopped.c_str());
            else if (failures[i] == -2)
                log_release("", kLogCategory, 0,
                            "Left file system %s as it is: something else thawed it while it was frozen for the copy",
                            mountPoint);
            else
                log_release("", kLogCategory, 0, "Failed to thaw %s: %s", mountPoint, strerror(failures[i]));
        }
        m_MountPoints.clear();
        m_Volumes.clear();
        m_Keys.clear();
        m_Marks.clear();
        m_SwapFiles.clear();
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
        // A thaw of everything on another thread may still read the flags of the page; past the
        // bound it is left mapped.
        for (const int64_t end = NowMs() + kWatchStartMs; frozen_fs_thawing() && NowMs() < end;) {
            struct timespec pause = {0, 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        if (!frozen_fs_thawing()) {
            m_pShared->~Shared();
            munmap(m_pShared, sizeof(Shared));
        }
        m_pShared = nullptr;
    }
}

}   // namespace Kestrune
}   // namespace Zolvane
