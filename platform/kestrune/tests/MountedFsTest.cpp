// A file system mounted read-write on a loop disk: its bitmaps on the disk settle only once it is
// frozen, so the volume's own check leaves it to the snapshot, which checks it frozen. The fixture's
// block bitmap of group 0 does not match its checksum, as a busy file system's may at any moment.

#include "platform/kestrune/tests/KestruneTestSupport.h"

#include "common/FrozenFs.h"
#include "common/HostRoot.h"
#include "platform/kestrune/FreezeShare.h"
#include "platform/kestrune/Freezer.h"

#include "testsupport/EnvGuard.h"
#include "testsupport/FrozenMounts.h"
#include "testsupport/LoopDevice.h"
#include "testsupport/PrivateMounts.h"
#include "testsupport/Sandbox.h"
#include "testsupport/SwapPressure.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace KestruneTest;

namespace {

// Every test here mounts in a private mount namespace of its own, as root in the sandbox.
#define ENTER_PRIVATE_MOUNTS()                                                                          \
    ZLV_SKIP_UNLESS_SANDBOX();                                                                          \
    if (const QString why = enterPrivateMountNamespace(); !why.isEmpty())                               \
    GTEST_SKIP() << qPrintable(why)

// The workshop of a test that freezes: a tmpfs of its own, which cannot be frozen, so that a fault
// that freezes a folder of it in place of the file system meant freezes nothing of the machine's.
struct FreezeShop : Workshop {
    FreezeShop() : tmpfs(QFile::encodeName(Path(""))) {}
    QString error() const { return tmpfs.error(); }
    PrivateTmpfs tmpfs;
};
#define ENTER_FREEZE_SHOP(shop)                                                                         \
    ENTER_PRIVATE_MOUNTS();                                                                             \
    FreezeShop shop;                                                                                    \
    ASSERT_TRUE(shop.error().isEmpty()) << qPrintable(shop.error())

// A small ext4 on a loop device, mounted at `relative` in the workshop for the object's life, and
// thawed before it is unmounted.
struct MountedExt4 {
    MountedExt4(Workshop& shop, const char* relative, const char* image = "fs.img")
        : loop(shop.Ext4(image, 16 << 20, 4096), LoopDevice::ReadWrite), mountPoint(shop.Path(relative))
    {
        if (!loop.isValid())
            error = loop.error();
        else if (!QDir().mkpath(mountPoint) ||
                 mount(qPrintable(loop.path()), qPrintable(mountPoint), "ext4", 0, nullptr) != 0)
            error = QString("mount at %1: %2").arg(mountPoint).arg(strerror(errno));
    }
    ~MountedExt4()
    {
        {
            ThawOnExit now({mountPoint});
        }
        umount2(qPrintable(mountPoint), MNT_DETACH);
    }

    LoopDevice loop;
    QString mountPoint;
    QString error;   // empty once mounted
};

// A write to a file system that should be writable: one a fault left frozen fails the test in
// this time instead of hanging it (each test thaws its own on its way out).
constexpr int kWriteMs = 10000;

IPartition* FirstPartition(const ComputerPtr& computer)
{
    IDisk* disk = computer ? computer->GetDisk(0) : nullptr;
    return disk ? disk->GetPartition(0) : nullptr;
}

TEST(KestruneMountedExt, ReadWriteMountIsCheckedOnceFrozen)
{
    ENTER_FREEZE_SHOP(shop);
    const QString image = shop.Sfdisk("disk.img", 48 << 20, "label: dos\n2048,,L\n");
    LoopDevice loop(image, LoopDevice::ReadWrite, LoopDevice::Partitions);
    ASSERT_TRUE(loop.isValid()) << qPrintable(loop.error());
    const QString partition = loop.path() + "p1";
    // Two block groups, the second one's bitmap damaged: once the kernel reads that bitmap it
    // takes no block from that group, and the writes that tell a thaw find theirs in the first,
    // where the root folder lies. With one group a write could find no free block at all.
    ASSERT_TRUE(toolSucceeds("mkfs.ext4", {"-q", "-F", "-b", "4096", "-g", "8192", "-E", "lazy_itable_init=0", partition}));
    ASSERT_TRUE(toolSucceeds("debugfs", {"-w", "-f", "-", partition},
                             "set_bg 1 block_bitmap_csum 0x1234\nset_bg 1 checksum calc\n"));
    EnvGuard env;
    env.set("ZLV_KESTRUNE_DISKS", loop.path().toLocal8Bit());

    // Not mounted: what the disk holds is the file system, and it fails.
    {
        CWrapError error;
        ComputerPtr computer(GetDaLocalComputer(error));
        IPartition* volume = FirstPartition(computer);
        ASSERT_TRUE(volume);
        EXPECT_FALSE(volume->CheckFs(error));
        EXPECT_EQ((uint32_t)KES_E_FS_CORRUPT, error.GetCode());
    }

    const QString mountPoint = shop.Path("mnt");
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    ASSERT_EQ(0, mount(qPrintable(partition), qPrintable(mountPoint), "ext4", 0, nullptr)) << strerror(errno);
    ThawOnExit thaw({mountPoint});
    {
        CWrapError error;
        ComputerPtr computer(GetDaLocalComputer(error));
        IPartition* volume = FirstPartition(computer);
        ASSERT_TRUE(volume);
        EXPECT_TRUE(volume->CheckFs(error)) << std::hex << error.GetCode();
        // Frozen, the snapshot checks it and fails; the file system is thawed again.
        SnapshotPtr snapshot(volume->CreateSnapshot(error));
        ASSERT_TRUE(snapshot);
        snapshot->SetFreezeMode(1);
        uint64_t sectors = 0;
        CWrapError initError;
        EXPECT_FALSE(snapshot->Init(sectors, initError));
        EXPECT_EQ((uint32_t)KES_E_FS_CORRUPT, initError.GetCode());
    }
    EXPECT_TRUE(writesWithin(mountPoint + "/after", kWriteMs)) << "still frozen after the snapshot gave up";
    EXPECT_EQ(0, umount(qPrintable(mountPoint)));
}

// A file system is frozen only while the crash handler can thaw it: with every place of its list
// taken, the freeze is refused and the file system stays writable.
TEST(KestruneMountedExt, FrozenOnlyWhenTheCrashHandlerCanThawIt)
{
    ENTER_FREEZE_SHOP(shop);
    MountedExt4 fs(shop, "mnt");
    ASSERT_TRUE(fs.error.isEmpty()) << qPrintable(fs.error);
    const QString mountPoint = fs.mountPoint;

    std::vector<int> taken;
    for (int fd = open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0 && frozen_fs_add(fd);
         fd = open("/dev/null", O_RDONLY | O_CLOEXEC))
        taken.push_back(fd);
    {
        CFreezer freezer;
        CWrapError error;
        EXPECT_FALSE(freezer.Freeze(QFile::encodeName(mountPoint), error));
        EXPECT_EQ((uint32_t)KES_E_FREEZE, error.GetCode());
        EXPECT_FALSE(freezer.IsFrozen());
    }
    EXPECT_TRUE(writesWithin(mountPoint + "/while-full", kWriteMs)) << "frozen though refused";
    for (int fd : taken) {
        frozen_fs_remove(fd);
        close(fd);
    }
    {
        CFreezer freezer;
        CWrapError error;
        ASSERT_TRUE(freezer.Freeze(QFile::encodeName(mountPoint), error)) << std::hex << error.GetCode();
        EXPECT_TRUE(freezer.IsFrozen());
    }
    EXPECT_TRUE(writesWithin(mountPoint + "/after", kWriteMs)) << "still frozen after the thaw";
}

// File systems frozen together: every one of them, or, when one refuses, none; the refusal names
// it. A tmpfs cannot be frozen.
TEST(KestruneMountedExt, FrozenTogetherOrNotAtAll)
{
    ENTER_FREEZE_SHOP(shop);
    std::vector<std::unique_ptr<LoopDevice>> loops;
    QStringList points;
    for (const char* name : {"a", "b"}) {
        loops.emplace_back(new LoopDevice(shop.Ext4(qPrintable(QString(name) + ".img"), 16 << 20, 4096), LoopDevice::ReadWrite));
        ASSERT_TRUE(loops.back()->isValid()) << qPrintable(loops.back()->error());
        points << shop.Path(name);
        ASSERT_TRUE(QDir().mkpath(points.back()));
        ASSERT_EQ(0, mount(qPrintable(loops.back()->path()), qPrintable(points.back()), "ext4", 0, nullptr))
            << strerror(errno);
    }
    const QString scratch = shop.Path("scratch");
    ASSERT_TRUE(QDir().mkpath(scratch));
    ASSERT_EQ(0, mount("tmpfs", qPrintable(scratch), "tmpfs", 0, "size=1m")) << strerror(errno);
    ThawOnExit thaw(points);
    const QByteArray a = QFile::encodeName(points[0]), b = QFile::encodeName(points[1]);
    {
        CFreezer freezer;
        CWrapError error;
        ASSERT_TRUE(freezer.Freeze({{a, "volume a"}, {b, "volume b"}}, error)) << error.GetText();
        EXPECT_TRUE(freezer.IsFrozen());
        EXPECT_TRUE(isFrozen(points[0]));
        EXPECT_TRUE(isFrozen(points[1]));
    }
    EXPECT_FALSE(isFrozen(points[0]));
    EXPECT_FALSE(isFrozen(points[1]));
    {
        CFreezer freezer;
        CWrapError error;
        EXPECT_FALSE(freezer.Freeze({{a, "volume a"}, {QFile::encodeName(scratch), "the scratch volume"}, {b, "volume b"}},
                                    error));
        EXPECT_EQ((uint32_t)KES_E_FREEZE, error.GetCode());
        EXPECT_NE(std::string::npos,
                  error.GetText().find("the file system of the scratch volume at " + scratch.toStdString() + " cannot be frozen"))
            << error.GetText();
        EXPECT_FALSE(freezer.IsFrozen());
        EXPECT_FALSE(isFrozen(points[0]));
        EXPECT_FALSE(isFrozen(points[1]));
    }
    EXPECT_TRUE(writesWithin(points[0] + "/after", kWriteMs));
    EXPECT_TRUE(writesWithin(points[1] + "/after", kWriteMs));

    // One that another program froze refuses the freeze in words that say so, and stays frozen:
    // only the one this freeze froze is thawed.
    ASSERT_TRUE(toolSucceeds("fsfreeze", {"-f", points[1]}));
    {
        CFreezer freezer;
        CWrapError error;
        EXPECT_FALSE(freezer.Freeze({{a, "volume a"}, {b, "volume b"}}, error));
        EXPECT_EQ("the file system of volume b at " + points[1].toStdString() +
                      " cannot be frozen: it is frozen already, by another program",
                  error.GetText());
        EXPECT_FALSE(freezer.IsFrozen());
    }
    EXPECT_FALSE(isFrozen(points[0]));
    EXPECT_TRUE(isFrozen(points[1])) << "thawed by a freeze that did not freeze it";
    ASSERT_TRUE(toolSucceeds("fsfreeze", {"-u", points[1]}));
    points << scratch;
    for (const QString& point : points)
        EXPECT_EQ(0, umount(qPrintable(point)));
}

// The volume's snapshot with file systems frozen, or the error of the refusal.
SnapshotPtr FrozenSnapshot(IPartition* volume, CWrapError& error)
{
    SnapshotPtr snapshot(volume->CreateSnapshot(error));
    if (!snapshot)
        return snapshot;
    snapshot->SetFreezeMode(1);
    uint64_t sectors = 0;
    if (!snapshot->Init(sectors, error))
        snapshot.reset();
    return snapshot;
}

// Each of `mountPoints` is frozen while the snapshot of the local computer's first volume lives,
// and thawed once it is released.
void FrozenForTheSnapshot(const QStringList& mountPoints)
{
    CWrapError error;
    ComputerPtr computer(GetDaLocalComputer(error));
    IPartition* volume = FirstPartition(computer);
    ASSERT_TRUE(volume);
    {
        SnapshotPtr snapshot = FrozenSnapshot(volume, error);
        ASSERT_TRUE(snapshot) << error.GetText();
        for (const QString& mountPoint : mountPoints)
            EXPECT_TRUE(isFrozen(mountPoint)) << qPrintable(mountPoint);
    }
    for (const QString& mountPoint : mountPoints)
        EXPECT_FALSE(isFrozen(mountPoint)) << qPrintable(mountPoint);
}

// The words of the refusal of the frozen snapshot of the local computer's first volume, or what
// went otherwise.
std::string FreezeRefusal()
{
    CWrapError error;
    ComputerPtr computer(GetDaLocalComputer(error));
    IPartition* volume = FirstPartition(computer);
    if (!volume)
        return "no volume";
    if (FrozenSnapshot(volume, error))
        return "not refused";
    return error.GetCode() == KES_E_FREEZE ? error.GetText() : "refused with another code: " + error.GetText();
}

// A partition of a loop disk, with an ext4 file system, as the disk API's first volume.
struct PartitionDisk {
    explicit PartitionDisk(Workshop& shop, int megabytes = 48)
        : loop(shop.Sfdisk("disk.img", qint64(megabytes) << 20, "label: dos\n2048,,L\n"), LoopDevice::ReadWrite,
               LoopDevice::Partitions)
    {
        if (!loop.isValid() || !toolSucceeds("mkfs.ext4", {"-q", "-F", "-b", "4096", partition()}))
            return;
        env.set("ZLV_KESTRUNE_DISKS", loop.path().toLocal8Bit());
        ready = true;
    }
    QString partition() const { return loop.path() + "p1"; }

    LoopDevice loop;
    EnvGuard env;
    bool ready = false;
};

// A volume mounted and written only in another mount namespace (a container's, a service's) is
// frozen there for its copy, through the namespace's own mount, and thawed with the snapshot.
TEST(KestruneMountedExt, AVolumeMountedOnlyInAnotherNamespace)
{
    ENTER_FREEZE_SHOP(shop);
    PartitionDisk disk(shop);
    ASSERT_TRUE(disk.ready);
    const QString mountPoint = shop.Path("box");
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    QProcess box;
    box.start("unshare", {"--mount", "--propagation", "private", "sh", "-c",
                          "mount \"$0\" \"$1\" && echo mounted && exec sleep 600", disk.partition(), mountPoint});
    ASSERT_TRUE(box.waitForStarted(10000));
    ASSERT_TRUE(box.waitForReadyRead(30000)) << box.readAllStandardError().constData();
    ASSERT_EQ(QByteArray("mounted\n"), box.readAllStandardOutput());
    const QString there = QString("/proc/%1/root%2").arg(box.processId()).arg(mountPoint);
    struct KillBox {
        QProcess& box;
        ~KillBox() { box.kill(), box.waitForFinished(10000); }
    } killBox{box};
    ThawOnExit thaw({there});   // before the box goes, with the way to its mount
    EXPECT_FALSE(QFileInfo::exists(mountPoint + "/lost+found")) << "mounted here too";

    TraceLogCapture log;
    FrozenForTheSnapshot({there});
    // Said once thawed: the trace log holds its lines meanwhile.
    EXPECT_TRUE(log.contains(QString("Froze file system %1 in the mount namespace of process %2 (")
                                 .arg(mountPoint).arg(box.processId())))
        << qPrintable(log.text());
    EXPECT_TRUE(writesWithin(there + "/after", kWriteMs));

    // The other namespaces' tables are searched for a bounded time: past it the copy is refused in
    // words, not held up behind them.
    CFreezer::SetMountSearchLimit(0);
    EXPECT_EQ("the file system of " + disk.loop.path().toStdString() +
                  " partition 1 cannot be frozen: where it is mounted was not found within 0 s: the mount tables "
                  "of the other mount namespaces are too long to read in that time",
              FreezeRefusal());
    CFreezer::SetMountSearchLimit(-1);
    EXPECT_TRUE(writesWithin(there + "/after-refusal", kWriteMs));
}

// A file system in an image file on the copied one writes to it through its loop device: it is
// frozen first and thawed last, and the freeze of the holding one then finds nothing of it unwritten.
TEST(KestruneMountedExt, AFileSystemInAnImageFileOnTheVolume)
{
    ENTER_FREEZE_SHOP(shop);
    PartitionDisk disk(shop);
    ASSERT_TRUE(disk.ready);
    const QString outer = shop.Path("outer"), inner = shop.Path("inner");
    ASSERT_TRUE(QDir().mkpath(outer) && QDir().mkpath(inner));
    ASSERT_EQ(0, mount(qPrintable(disk.partition()), qPrintable(outer), "ext4", 0, nullptr)) << strerror(errno);
    struct Unmount {
        QString path;
        ~Unmount() { umount2(qPrintable(path), MNT_DETACH); }
    } unmountOuter{outer};
    const QString file = outer + "/inner.img";
    ASSERT_TRUE(toolSucceeds("mkfs.ext4", {"-q", "-F", file, "8M"}));
    std::unique_ptr<LoopDevice> image(new LoopDevice(file, LoopDevice::ReadWrite));
    ASSERT_TRUE(image->isValid()) << qPrintable(image->error());
    ASSERT_EQ(0, mount(qPrintable(image->path()), qPrintable(inner), "ext4", 0, nullptr)) << strerror(errno);
    Unmount unmountInner{inner};
    ThawOnExit thaw({inner, outer});

    TraceLogCapture log;
    FrozenForTheSnapshot({inner, outer});
    const QString text = log.text();
    const int frozeInner = text.indexOf("Froze file system " + inner + " (loop device " +
                                        image->path().mid(5) + " of " + file + " on ");
    const int frozeOuter = text.indexOf("Froze file system " + outer + " (");
    const int thawedOuter = text.indexOf("Thawed file system " + outer + "\n");
    const int thawedInner = text.indexOf("Thawed file system " + inner + "\n");
    EXPECT_TRUE(frozeInner >= 0 && frozeInner < frozeOuter && frozeOuter < thawedOuter && thawedOuter < thawedInner)
        << qPrintable(text);
    EXPECT_TRUE(writesWithin(inner + "/after", kWriteMs));
    EXPECT_TRUE(writesWithin(outer + "/after", kWriteMs));

    // A thaw of everything (a stop signal, an abort) goes from the last frozen to the first too:
    // the image's file system writes to its backing file as it is thawed, which waits while the
    // holding one is frozen.
    {
        CWrapError error;
        ComputerPtr computer(GetDaLocalComputer(error));
        SnapshotPtr snapshot = FrozenSnapshot(FirstPartition(computer), error);
        ASSERT_TRUE(snapshot) << error.GetText();
        std::atomic<int> thawed{-1};
        std::thread all([&] { thawed = frozen_fs_thaw_all("the test stops"); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteMs);
        while (thawed.load() < 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool inTime = thawed.load() >= 0;
        if (!inTime)
            ThawOnExit now({outer});   // lets the waiting thaw go through
        all.join();
        EXPECT_TRUE(inTime) << "the thaw of everything waited: the image's file system went before the one holding it";
        EXPECT_EQ(2, thawed.load());
        EXPECT_TRUE(writesWithin(inner + "/after-all", kWriteMs));
    }
    ASSERT_EQ(0, umount(qPrintable(inner)));
    image.reset();
}

// A copy that stops (an abort, a stop signal) thaws everything at once from whichever thread it
// is told on; the freezer then knows its state is gone, says why, and thaws nothing twice.
TEST(KestruneMountedExt, AThawOfEverythingFromAnotherThread)
{
    ENTER_FREEZE_SHOP(shop);
    MountedExt4 fs(shop, "mnt");
    ASSERT_TRUE(fs.error.isEmpty()) << qPrintable(fs.error);
    const QString mountPoint = fs.mountPoint;
    TraceLogCapture log;
    {
        CFreezer freezer;
        CWrapError error;
        ASSERT_TRUE(freezer.Freeze({{QFile::encodeName(mountPoint), "volume x"}}, error)) << error.GetText();
        EXPECT_TRUE(freezer.Progress());
        EXPECT_EQ(std::string(), freezer.LostWords());
        int thawed = 0;
        std::thread([&] { thawed = frozen_fs_thaw_all(); }).join();
        EXPECT_EQ(1, thawed);
        EXPECT_TRUE(writesWithin(mountPoint + "/meanwhile", kWriteMs));
        EXPECT_FALSE(freezer.Progress());
        EXPECT_EQ("the file system of volume x at " + mountPoint.toStdString() + " was thawed: the copy was stopped",
                  freezer.LostWords());
    }
    EXPECT_TRUE(log.contains("Thawed file system " + mountPoint + ": the copy was stopped")) << qPrintable(log.text());
    EXPECT_FALSE(log.contains("Failed to thaw"));
}

// A mount point is reached one directory at a time without following a link, and what it leads
// to must be the file system meant; the next place of it is tried, and none reached refuses it.
TEST(KestruneMountedExt, AMountPointIsReachedWithoutLinksAndMustBeTheFileSystem)
{
    ENTER_FREEZE_SHOP(shop);
    MountedExt4 fs(shop, "real/mnt");
    ASSERT_TRUE(fs.error.isEmpty()) << qPrintable(fs.error);
    // Another file system that can be frozen: a missing check of the device freezes it, not one
    // of the machine's.
    MountedExt4 other(shop, "other", "other.img");
    ASSERT_TRUE(other.error.isEmpty()) << qPrintable(other.error);
    ThawOnExit thaw({fs.mountPoint, other.mountPoint});
    const QString mountPoint = fs.mountPoint;
    ASSERT_EQ(0, symlink(qPrintable(shop.Path("real")), qPrintable(shop.Path("link"))));
    struct stat st;
    ASSERT_EQ(0, stat(qPrintable(mountPoint), &st));
    const QByteArray viaLink = QFile::encodeName(shop.Path("link/mnt"));
    const QByteArray elsewhere = QFile::encodeName(other.mountPoint);
    const QByteArray real = QFile::encodeName(mountPoint);
    const struct {
        const char* name;
        std::vector<MountPlace> places;
        const char* shown;   // null: refused
        const char* why;
    } rows[] = {{"through a link", {{0, viaLink}}, nullptr, "Not a directory"},
                {"another file system", {{0, elsewhere}}, nullptr, "another file system is mounted over it"},
                {"with dots", {{0, real + "/.."}}, nullptr, "Invalid argument"},
                {"the next place", {{0, viaLink}, {0, elsewhere}, {0, real}}, real.constData(), nullptr}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TraceLogCapture log;
        CFreezer freezer;
        CWrapError error;
        const bool frozen = freezer.Freeze({FreezeTarget("the mount", "volume x", st.st_dev, row.places)}, error);
        EXPECT_EQ(row.shown != nullptr, frozen) << error.GetText();
        EXPECT_EQ(frozen, isFrozen(mountPoint));
        EXPECT_FALSE(isFrozen(other.mountPoint));
        freezer.Thaw();
        if (row.shown) {
            EXPECT_TRUE(log.contains(QString("Froze file system %1 (volume x").arg(row.shown))) << qPrintable(log.text());
        } else {
            EXPECT_EQ((uint32_t)KES_E_FREEZE, error.GetCode());
            EXPECT_EQ(std::string("the file system of volume x at the mount cannot be frozen: ") + row.why,
                      error.GetText());
        }
    }
    EXPECT_TRUE(writesWithin(mountPoint + "/after", kWriteMs));
}

// A file system covered by another mount is not reached by its mount point, and the refusal says
// it is covered.
TEST(KestruneMountedExt, AMountCoveredByAnotherIsRefusedInWords)
{
    ENTER_FREEZE_SHOP(shop);
    PartitionDisk disk(shop);
    ASSERT_TRUE(disk.ready);
    const QString mountPoint = shop.Path("mnt");
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    ASSERT_EQ(0, mount(qPrintable(disk.partition()), qPrintable(mountPoint), "ext4", 0, nullptr)) << strerror(errno);
    ThawOnExit thaw({mountPoint});
    ASSERT_EQ(0, mount("tmpfs", qPrintable(mountPoint), "tmpfs", 0, "size=1m")) << strerror(errno);
    EXPECT_EQ("the file system of " + disk.loop.path().toStdString() + " partition 1 at " + mountPoint.toStdString() +
                  " cannot be frozen: another file system is mounted over it",
              FreezeRefusal());
    EXPECT_EQ(0, umount(qPrintable(mountPoint)));
    EXPECT_TRUE(writesWithin(mountPoint + "/after", kWriteMs));
    EXPECT_EQ(0, umount(qPrintable(mountPoint)));
}

// A whole-disk file system that another program froze (an administrator's backup) refuses its
// copy in words that say so, and stays frozen.
TEST(KestruneMountedExt, AFileSystemFrozenByAnotherProgramStaysFrozen)
{
    ENTER_FREEZE_SHOP(shop);
    MountedExt4 fs(shop, "mnt");
    ASSERT_TRUE(fs.error.isEmpty()) << qPrintable(fs.error);
    EnvGuard env;
    env.set("ZLV_KESTRUNE_DISKS", fs.loop.path().toLocal8Bit());
    ThawOnExit thaw({fs.mountPoint});
    ASSERT_TRUE(toolSucceeds("fsfreeze", {"-f", fs.mountPoint}));
    EXPECT_EQ("the file system of " + fs.loop.path().toStdString() + " at " + fs.mountPoint.toStdString() +
                  " cannot be frozen: it is frozen already, by another program",
              FreezeRefusal());
    EXPECT_TRUE(isFrozen(fs.mountPoint)) << "the copy thawed what another program froze";
    ASSERT_TRUE(toolSucceeds("fsfreeze", {"-u", fs.mountPoint}));
    EXPECT_TRUE(writesWithin(fs.mountPoint + "/after", kWriteMs));
}

// File systems in image files nested one in another: as deep as the walk follows (8 image files)
// all are frozen for the copy; one level deeper refuses it in words that name the image file
// beyond, and nothing stays frozen.
TEST(KestruneMountedExt, AStackDeeperThanTheWalkFollowsIsRefused)
{
    ENTER_FREEZE_SHOP(shop);
    PartitionDisk disk(shop, 160);
    ASSERT_TRUE(disk.ready);
    std::vector<std::unique_ptr<LoopDevice>> loops;
    struct Mounts {
        QStringList points;   // the outermost first
        ~Mounts()
        {
            for (int i = points.size(); i-- > 0;)
                umount2(qPrintable(points[i]), MNT_DETACH);
        }
    } mounts;
    const auto mountAt = [&](const QString& device, int level) {
        const QString point = shop.Path(qPrintable(QString("level%1").arg(level)));
        if (!QDir().mkpath(point) || mount(qPrintable(device), qPrintable(point), "ext4", 0, nullptr) != 0)
            return false;
        mounts.points << point;
        return true;
    };
    // An image file in the innermost file system so far, mounted one level deeper.
    const auto nest = [&](int level) {
        const QString image = mounts.points.last() + QString("/level%1.img").arg(level);
        if (!toolSucceeds("mkfs.ext4", {"-q", "-F", "-O", "^has_journal", image, "12M"}))
            return QString();
        loops.emplace_back(new LoopDevice(image, LoopDevice::ReadWrite));
        return loops.back()->isValid() && mountAt(loops.back()->path(), level) ? image : QString();
    };
    ASSERT_TRUE(mountAt(disk.partition(), 0)) << strerror(errno);
    for (int level = 1; level <= 8; ++level)
        ASSERT_FALSE(nest(level).isEmpty()) << level;
    QStringList innermostFirst;
    for (const QString& point : mounts.points)
        innermostFirst.prepend(point);
    ThawOnExit innermost({});   // thawed after all the others
    ThawOnExit thaw(innermostFirst);

    FrozenForTheSnapshot(mounts.points);
    const QString beyond = nest(9);
    ASSERT_FALSE(beyond.isEmpty());
    innermost.add(mounts.points.last());
    TraceLogCapture log;
    EXPECT_EQ("the file system of loop device " + loops.back()->path().mid(5).toStdString() + " of " +
                  beyond.toStdString() + " on " + disk.loop.path().toStdString() +
                  " partition 1 cannot be frozen: it lies more than 8 image files deep, deeper than the copy follows",
              FreezeRefusal());
    EXPECT_FALSE(log.contains("Froze file system")) << qPrintable(log.text());
    for (const QString& point : mounts.points)
        EXPECT_TRUE(writesWithin(point + "/after", kWriteMs)) << qPrintable(point);
}

// A freeze that waits for a file system below it (here a stack frozen holder first, so that the
// image's file system cannot write out what it must before it is frozen): after the stall limit
// the watchdog thaws the others even though the thaw of the one being frozen waits for that
// freeze, and everything goes on; nothing stays frozen, nothing waits for good.
TEST(KestruneMountedExt, TheWatchdogIsNotHeldUpByAFreezeInProgress)
{
    ENTER_FREEZE_SHOP(shop);
    MountedExt4 outer(shop, "outer");
    ASSERT_TRUE(outer.error.isEmpty()) << qPrintable(outer.error);
    const QString image = outer.mountPoint + "/inner.img";
    ASSERT_TRUE(toolSucceeds("mkfs.ext4", {"-q", "-F", image, "8M"}));
    LoopDevice loop(image, LoopDevice::ReadWrite);
    ASSERT_TRUE(loop.isValid()) << qPrintable(loop.error());
    const QString inner = shop.Path("inner");
    ASSERT_TRUE(QDir().mkpath(inner));
    ASSERT_EQ(0, mount(qPrintable(loop.path()), qPrintable(inner), "ext4", 0, nullptr)) << strerror(errno);
    struct Unmount {
        QString path;
        ~Unmount() { umount2(qPrintable(path), MNT_DETACH); }
    } unmountInner{inner};
    ThawOnExit thaw({inner, outer.mountPoint});
    ASSERT_TRUE(writesWithin(inner + "/dirty", kWriteMs));

    CFreezer::SetStallLimit(2000);
    CFreezer freezer;
    CWrapError error;
    std::atomic<int> frozen{-1};
    std::thread freeze([&] {
        frozen = freezer.Freeze({{QFile::encodeName(outer.mountPoint), "the holder"}, {QFile::encodeName(inner), "the image"}},
                                error);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (frozen.load() < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool ended = frozen.load() >= 0;
    if (!ended)
        ThawOnExit now({outer.mountPoint});   // lets everything go on
    freeze.join();
    CFreezer::SetStallLimit(0);
    EXPECT_TRUE(ended) << "the watchdog waited for the freeze in progress and never thawed the holder";
    EXPECT_EQ(0, frozen.load());
    EXPECT_EQ("the file system of the holder at " + outer.mountPoint.toStdString() +
                  " cannot be frozen: the freeze made no progress for 2 s: the watchdog thawed what it froze",
              error.GetText());
    EXPECT_FALSE(freezer.IsFrozen());
    EXPECT_TRUE(writesWithin(outer.mountPoint + "/after", kWriteMs));
    EXPECT_TRUE(writesWithin(inner + "/after", kWriteMs));
}

// Mounts `device` at `point` (made first) with `options`; empty when mounted, else why not.
QString MountAt(const QString& device, const QString& point, const char* type, const char* options = nullptr,
                unsigned long flags = 0)
{
    if ((!QFileInfo::exists(point) && !QDir().mkpath(point)) ||
        mount(qPrintable(device), qPrintable(point), type, flags, options) != 0)
        return QString("mount %1 at %2: %3").arg(device, point, strerror(errno));
    return QString();
}

struct Unmounted {
    QStringList points;   // the last first
    ~Unmounted()
    {
        for (int i = points.size(); i-- > 0;)
            umount2(qPrintable(points[i]), MNT_DETACH);
    }
};

// A frozen snapshot read to its end in pieces of 4096 sectors, `between` run after the first one
// (the other program, at a known point of the copy), each piece written at its place in `copy` when
// that is open: whether the reading ended well, and its error.
bool ReadToTheEnd(ISnapshot& snapshot, CWrapError& error, const std::function<void()>& between, int copy = -1)
{
    std::vector<uint8_t> buffer(4096 * 512);
    uint64_t offset = 0, count = 0;
    for (bool first = true;; first = false) {
        if (!snapshot.ReadNext(buffer.data(), 4096, offset, count, error))
            return false;
        if (count == 0)
            return true;
        if (copy >= 0 && pwrite(copy, buffer.data(), count * 512, off_t(offset * 512)) != ssize_t(count * 512)) {
            ADD_FAILURE() << "the copy cannot be written: " << strerror(errno);
            return false;
        }
        if (first)
            between();
    }
}

// Another program lifts the copy's freeze while it reads (a backup script's fsfreeze -u after its
// own fsfreeze -f failed), writes go on, and it may freeze the file system again for its own
// backup: the copy fails at its end in words that name the file system and say that something else
// thawed it, and leaves a freeze that is no longer its own as it is.
TEST(KestruneMountedExt, AFreezeLiftedByAnotherProgramFailsTheCopy)
{
    ENTER_FREEZE_SHOP(shop);
    PartitionDisk disk(shop);
    ASSERT_TRUE(disk.ready);
    const QString mountPoint = shop.Path("mnt");
    ASSERT_EQ(QString(), MountAt(disk.partition(), mountPoint, "ext4"));
    Unmounted unmount{{mountPoint}};
    ThawOnExit thaw({mountPoint});
    const std::string words = "the file system of " + disk.loop.path().toStdString() + " partition 1 at " +
                              mountPoint.toStdString() + " was thawed by something else while the copy read it";
    const struct {
        const char* name;
        bool write;         // the other program writes before it freezes again
        bool freezeAgain;
    } rows[] = {{"thawed", true, false}, {"thawed and frozen again", true, true},
                {"thawed and frozen again at once", false, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TraceLogCapture log;
        {
            CWrapError error;
            ComputerPtr computer(GetDaLocalComputer(error));
            SnapshotPtr snapshot = FrozenSnapshot(FirstPartition(computer), error);
            ASSERT_TRUE(snapshot) << error.GetText();
            const bool read = ReadToTheEnd(*snapshot, error, [&] {
                ASSERT_TRUE(toolSucceeds("fsfreeze", {"-u", mountPoint}));
                if (row.write) {
                    EXPECT_TRUE(writesWithin(mountPoint + "/meanwhile", kWriteMs));
                }
                if (row.freezeAgain) {
                    ASSERT_TRUE(toolSucceeds("fsfreeze", {"-f", mountPoint}));
                }
            });
            EXPECT_FALSE(read) << "a copy read while thawed counts as frozen";
            EXPECT_EQ((uint32_t)KES_E_FREEZE, error.GetCode());
            EXPECT_EQ(words, error.GetText());
        }
        EXPECT_EQ(row.freezeAgain, isFrozen(mountPoint)) << "the copy's end lifted another program's freeze";
        EXPECT_TRUE(log.contains("Left file system " + mountPoint +
                                 " as it is: something else thawed it while it was frozen for the copy"))
            << qPrintable(log.text());
        if (row.freezeAgain) {
            ASSERT_TRUE(toolSucceeds("fsfreeze", {"-u", mountPoint})) << "the other program's own thaw failed";
        }
        EXPECT_TRUE(writesWithin(mountPoint + "/after", kWriteMs));
    }
    // Left alone, the same copy reads to its end.
    CWrapError error;
    ComputerPtr computer(GetDaLocalComputer(error));
    SnapshotPtr snapshot = FrozenSnapshot(FirstPartition(computer), error);
    ASSERT_TRUE(snapshot) << error.GetText();
    EXPECT_TRUE(ReadToTheEnd(*snapshot, error, [] {})) << error.GetText();
}

// A disk of `script` (sfdisk's) on a loop device with its partitions, the disk API's only disk.
struct TableDisk {
    TableDisk(Workshop& shop, qint64 bytes, const QByteArray& script)
        : loop(shop.Sfdisk("disk.img", bytes, script), LoopDevice::ReadWrite, LoopDevice::Partitions)
    {
        env.set("ZLV_KESTRUNE_DISKS", loop.path().toLocal8Bit());
    }
    QString partition(int number) const { return loop.path() + "p" + QString::number(number); }
    std::string name(int number) const { return loop.path().toStdString() + " partition " + std::to_string(number); }

    LoopDevice loop;
    EnvGuard env;
};

// A btrfs's mounts show a device number of its own, not its partition's, and its folders those of
// their subvolumes: it is found by the devices it is made of and frozen as one through any of its
// mounts. One that spreads over another device too cannot be copied a volume at a time: refused.
TEST(KestruneMountedBtrfs, FoundByItsDevicesAndFrozen)
{
    ENTER_FREEZE_SHOP(shop);
    TableDisk disk(shop, 300 << 20, "label: dos\n2048,128MiB,L\n,,L\n");
    ASSERT_TRUE(disk.loop.isValid()) << qPrintable(disk.loop.error());
    ASSERT_TRUE(toolSucceeds("mkfs.btrfs", {"-q", "-f", disk.partition(1)}));
    const QString top = shop.Path("top"), a = shop.Path("a"), b = shop.Path("b");
    ASSERT_EQ(QString(), MountAt(disk.partition(1), top, "btrfs"));
    ASSERT_TRUE(toolSucceeds("btrfs", {"-q", "subvolume", "create", top + "/a"}));
    ASSERT_TRUE(toolSucceeds("btrfs", {"-q", "subvolume", "create", top + "/b"}));
    ASSERT_EQ(0, umount(qPrintable(top)));
    Unmounted unmount;
    for (const QString& point : {a, b}) {
        const QByteArray options = "subvol=" + QFile::encodeName(QFileInfo(point).fileName());
        ASSERT_EQ(QString(), MountAt(disk.partition(1), point, "btrfs", options.constData()));
        unmount.points << point;
    }
    ThawOnExit thaw({a});

    TraceLogCapture log;
    FrozenForTheSnapshot({a, b});
    EXPECT_TRUE(log.contains("Froze file system " + a + " (")) << qPrintable(log.text());
    EXPECT_EQ(1, log.count("Froze file system")) << "one file system, frozen once";
    EXPECT_TRUE(writesWithin(a + "/after", kWriteMs));
    EXPECT_TRUE(writesWithin(b + "/after", kWriteMs));

    ASSERT_TRUE(toolSucceeds("btrfs", {"-q", "device", "add", "-f", disk.partition(2), a}));
    const QString p1 = QFileInfo(disk.partition(1)).fileName(), p2 = QFileInfo(disk.partition(2)).fileName();
    EXPECT_EQ("the file system of " + disk.name(1) + " cannot be frozen: it is a btrfs file system mounted read-write at " +
                  a.toStdString() + " that spreads over 2 devices (" + p1.toStdString() + ", " + p2.toStdString() +
                  "), and a copy that reads one volume at a time cannot freeze them for one moment",
              FreezeRefusal());
    EXPECT_FALSE(isFrozen(a));
}

// An ext4 whose journal lies on another partition writes to both: the copy of the journal freezes
// the file system that keeps it. A copy of the file system that leaves its journal behind could
// not be mounted: it is refused in words.
TEST(KestruneMountedExt, AnExternalJournalIsFrozenWithItsFileSystem)
{
    ENTER_FREEZE_SHOP(shop);
    TableDisk disk(shop, 64 << 20, "label: dos\n2048,40MiB,L\n,,L\n");
    ASSERT_TRUE(disk.loop.isValid()) << qPrintable(disk.loop.error());
    ASSERT_TRUE(toolSucceeds("mkfs.ext4", {"-q", "-F", "-O", "journal_dev", "-b", "4096", disk.partition(2)}));
    ASSERT_TRUE(toolSucceeds("mkfs.ext4", {"-q", "-F", "-b", "4096", "-J", "device=" + disk.partition(2), disk.partition(1)}));
    const QString mountPoint = shop.Path("mnt");
    ASSERT_EQ(QString(), MountAt(disk.partition(1), mountPoint, "ext4"));
    Unmounted unmount{{mountPoint}};
    ThawOnExit thaw({mountPoint});

    CWrapError error;
    ComputerPtr computer(GetDaLocalComputer(error));
    ASSERT_TRUE(computer) << error.GetText();
    IPartition* data = computer->GetDisk(0)->GetPartition(0);
    IPartition* journal = computer->GetDisk(0)->GetPartition(1);
    ASSERT_STREQ("jbd", journal->GetFsName());
    EXPECT_STREQ(journal->GetFsUuid(), data->GetFsJournalUuid());
    TraceLogCapture log;
    {
        SnapshotPtr snapshot = FrozenSnapshot(journal, error);
        ASSERT_TRUE(snapshot) << error.GetText();
        EXPECT_TRUE(isFrozen(mountPoint));
    }
    EXPECT_FALSE(isFrozen(mountPoint));
    EXPECT_TRUE(log.contains("Froze file system " + mountPoint + " (device " + QFileInfo(disk.partition(1)).fileName() +
                             ", whose journal lies on " + QString::fromStdString(disk.name(2)) + "; "))
        << qPrintable(log.text());

    EXPECT_EQ("", LeftBehind(*computer, {data, journal}));
    EXPECT_EQ("", LeftBehind(*computer, {journal}));
    EXPECT_EQ("the ext4 file system of " + disk.name(1) + " keeps its journal on " + disk.name(2) +
                  ", which is not copied with it: its copy could not be mounted without it",
              LeftBehind(*computer, {data}));
}

// An ext4 whose journal is an image file on a loop device, as a user may set up: the copy of the
// file system without it is refused in words that name the file, whichever volume holds it.
TEST(KestruneMountedExt, AJournalInAnImageFileIsNamed)
{
    ENTER_FREEZE_SHOP(shop);
    TableDisk disk(shop, 64 << 20, "label: dos\n2048,24MiB,L\n,,L\n");
    ASSERT_TRUE(disk.loop.isValid()) << qPrintable(disk.loop.error());
    ASSERT_TRUE(toolSucceeds("mkfs.ext4", {"-q", "-F", disk.partition(2)}));
    const QString holder = shop.Path("holder");
    ASSERT_EQ(QString(), MountAt(disk.partition(2), holder, "ext4"));
    Unmounted unmount{{holder}};
    const QString file = holder + "/journal.img";
    ASSERT_TRUE(toolSucceeds("mkfs.ext4", {"-q", "-F", "-O", "journal_dev", "-b", "4096", file, "4M"}));
    std::unique_ptr<LoopDevice> journal(new LoopDevice(file, LoopDevice::ReadWrite));
    ASSERT_TRUE(journal->isValid()) << qPrintable(journal->error());
    ASSERT_TRUE(toolSucceeds("mkfs.ext4", {"-q", "-F", "-b", "4096", "-J", "device=" + journal->path(), disk.partition(1)}));

    CWrapError error;
    ComputerPtr computer(GetDaLocalComputer(error));
    ASSERT_TRUE(computer) << error.GetText();
    IPartition* data = computer->GetDisk(0)->GetPartition(0);
    IPartition* holding = computer->GetDisk(0)->GetPartition(1);
    EXPECT_EQ("the ext4 file system of " + disk.name(1) + " keeps its journal in the file " + file.toStdString() +
                  ", through loop device " + journal->path().mid(5).toStdString() +
                  ", which is not among this computer's disks: its copy could not be mounted without it",
              LeftBehind(*computer, {data, holding}));
    journal.reset();
    EXPECT_EQ("the ext4 file system of " + disk.name(1) + " keeps its journal on a device that is not among this "
                  "computer's disks: its copy could not be mounted without it",
              LeftBehind(*computer, {data}));
}

// An xfs whose log lies on another partition (mkfs.xfs -l logdev=, mounted -o logdev=) writes to
// both: the copy of the log freezes the file system as the copy of its data does, and copied
// together, in either order, both are read under one freeze, taken by the first snapshot and let go
// with the last. A copy of the data that leaves the log behind is refused in words.
TEST(KestruneMountedXfs, ALogOnAnotherPartitionIsReadUnderOneFreezeWithItsData)
{
    ENTER_FREEZE_SHOP(shop);
    TableDisk disk(shop, 384 << 20, "label: dos\n2048,310MiB,L\n,,L\n");
    ASSERT_TRUE(disk.loop.isValid()) << qPrintable(disk.loop.error());
    ASSERT_TRUE(toolSucceeds("mkfs.xfs", {"-q", "-f", "-l", "logdev=" + disk.partition(2) + ",size=64m", disk.partition(1)}));
    const QString mountPoint = shop.Path("mnt");
    const QByteArray options = QFile::encodeName("logdev=" + disk.partition(2));
    ASSERT_EQ(QString(), MountAt(disk.partition(1), mountPoint, "xfs", options.constData()));
    Unmounted unmount{{mountPoint}};
    ThawOnExit thaw({mountPoint});

    CWrapError error;
    ComputerPtr computer(GetDaLocalComputer(error));
    ASSERT_TRUE(computer) << error.GetText();
    IPartition* data = computer->GetDisk(0)->GetPartition(0);
    IPartition* log = computer->GetDisk(0)->GetPartition(1);
    ASSERT_STREQ("xfs", data->GetFsName());
    ASSERT_STREQ("xfs_external_log", log->GetFsName());
    EXPECT_STREQ(data->GetFsUuid(), data->GetFsJournalUuid());
    EXPECT_STREQ(data->GetFsJournalUuid(), log->GetFsJournalFor());
    EXPECT_EQ("the xfs file system of " + disk.name(1) + " keeps its journal on " + disk.name(2) +
                  ", which is not copied with it: its copy could not be mounted without it",
              LeftBehind(*computer, {data}));
    EXPECT_EQ("", LeftBehind(*computer, {data, log}));
    EXPECT_EQ("", LeftBehind(*computer, {log}));

    const QString device = QFileInfo(disk.partition(1)).fileName();
    for (const std::vector<IVolume*>& order : {std::vector<IVolume*>{data, log}, std::vector<IVolume*>{log, data}}) {
        SCOPED_TRACE(order.front() == data ? "the data first" : "the log first");
        TraceLogCapture trace;
        {
            const CCopyTogether together(order);
            for (IVolume* volume : order) {
                {
                    SnapshotPtr snapshot(volume->CreateSnapshot(error));
                    ASSERT_TRUE(snapshot);
                    snapshot->SetReadMode(true, 4096);
                    snapshot->SetFreezeMode(1);
                    uint64_t sectors = 0;
                    ASSERT_TRUE(snapshot->Init(sectors, error)) << error.GetText();
                    EXPECT_TRUE(ReadToTheEnd(*snapshot, error, [] {})) << error.GetText();
                }
                EXPECT_EQ(volume != order.back(), isFrozen(mountPoint)) << "thawed between its volumes' copies, or kept";
            }
        }
        EXPECT_EQ(1, trace.count("Froze file system " + mountPoint + " (")) << qPrintable(trace.text());
        EXPECT_EQ(1, trace.count("File system " + mountPoint + " stays frozen for ")) << qPrintable(trace.text());
        EXPECT_EQ(order.front() == log, trace.contains("Froze file system " + mountPoint + " (device " + device +
                                                        ", whose journal lies on " + QString::fromStdString(disk.name(2))))
            << qPrintable(trace.text());
        EXPECT_EQ(1, trace.count("Thawed file system " + mountPoint + "\n")) << qPrintable(trace.text());
        EXPECT_TRUE(writesWithin(mountPoint + "/after", kWriteMs));
    }

    // A copy that stops after the data was read lets the file system go at once, and copies its log
    // no more: a log of another moment would not fit the data.
    CCopyTogether together({data, log});
    const auto started = [&](IVolume* volume) {
        SnapshotPtr snapshot(volume->CreateSnapshot(error));
        snapshot->SetReadMode(true, 4096);
        snapshot->SetFreezeMode(1);
        uint64_t sectors = 0;
        return snapshot->Init(sectors, error) && ReadToTheEnd(*snapshot, error, [] {});
    };
    ASSERT_TRUE(started(data)) << error.GetText();
    EXPECT_TRUE(isFrozen(mountPoint));
    together.Stop();
    EXPECT_TRUE(writesWithin(mountPoint + "/stopped", kWriteMs)) << "kept frozen once the copy stopped";
    EXPECT_FALSE(started(log));
    EXPECT_EQ(disk.name(2) + " and another volume of the same file system are copied under one freeze, which ended "
                             "when the copy stopped after that volume: both must be copied again",
              error.GetText());
}

// A file system that no folder of any mount leads to is refused in words that say what holds it:
// a bind of one of its files, or an overlay whose layer lies on it, its own mount gone.
TEST(KestruneMountedExt, WhatHoldsAFileSystemOutOfReachIsNamed)
{
    ENTER_FREEZE_SHOP(shop);
    PartitionDisk disk(shop);
    ASSERT_TRUE(disk.ready);
    const QString mountPoint = shop.Path("mnt"), bound = shop.Path("bound");
    ASSERT_EQ(QString(), MountAt(disk.partition(), mountPoint, "ext4"));
    Unmounted unmount{{mountPoint}};
    ASSERT_TRUE(writeFile(mountPoint + "/file", "data\n") && writeFile(bound, ""));
    ASSERT_EQ(QString(), MountAt(mountPoint + "/file", bound, nullptr, nullptr, MS_BIND));
    unmount.points << bound;
    ASSERT_EQ(0, umount(qPrintable(mountPoint)));
    EXPECT_EQ("the file system of " + disk.loop.path().toStdString() + " partition 1 at " + bound.toStdString() +
                  " cannot be frozen: it is mounted there only as a bind of its file /file, and a file system is "
                  "frozen through a folder of it",
              FreezeRefusal());
    ASSERT_EQ(0, umount(qPrintable(bound)));

    const QString lower = shop.Path("lower"), merged = shop.Path("merged");
    ASSERT_TRUE(QDir().mkpath(lower));
    ASSERT_EQ(QString(), MountAt(disk.partition(), mountPoint, "ext4"));
    ASSERT_TRUE(QDir().mkpath(mountPoint + "/upper") && QDir().mkpath(mountPoint + "/work"));
    const QByteArray layers = QFile::encodeName("lowerdir=" + lower + ",upperdir=" + mountPoint + "/upper,workdir=" +
                                                mountPoint + "/work");
    ASSERT_EQ(QString(), MountAt("overlay", merged, "overlay", layers.constData()));
    unmount.points << merged;
    ASSERT_EQ(0, umount2(qPrintable(mountPoint), MNT_DETACH));
    EXPECT_EQ("the file system of " + disk.loop.path().toStdString() + " partition 1 cannot be frozen: it is mounted, "
                  "but in no mount namespace that this process sees: it seems to be held only by the overlay file "
                  "system at " + merged.toStdString() + ", as its layer " + mountPoint.toStdString() +
                  "/upper, to which no mount leads any more",
              FreezeRefusal());
}

// The other namespaces' tables are read only for a file system that the kernel has mounted and
// that is mounted nowhere here: one that nobody mounts is neither looked for nor refused, even with
// no time at all to look.
TEST(KestruneMountedExt, AVolumeThatNoNamespaceMountsIsNotSearchedFor)
{
    ENTER_FREEZE_SHOP(shop);
    PartitionDisk disk(shop);
    ASSERT_TRUE(disk.ready);
    CFreezer::SetMountSearchLimit(0);
    TraceLogCapture log;
    EXPECT_EQ("not refused", FreezeRefusal());
    CFreezer::SetMountSearchLimit(-1);
    EXPECT_FALSE(log.contains("Froze file system")) << qPrintable(log.text());
}

// The copy's freeze is thawed at the copy's end whichever way it ends: read to its end (an fsync's
// flush on the frozen file system meanwhile, which the device counts as a write of nothing), or
// released before its end (a cancel, a destination that failed, a source read that failed).
TEST(KestruneMountedExt, ThawedAtTheCopysEndWhicheverWayItEnds)
{
    ENTER_FREEZE_SHOP(shop);
    PartitionDisk disk(shop);
    ASSERT_TRUE(disk.ready);
    const QString mountPoint = shop.Path("mnt");
    ASSERT_EQ(QString(), MountAt(disk.partition(), mountPoint, "ext4"));
    Unmounted unmount{{mountPoint}};
    ThawOnExit thaw({mountPoint});
    ASSERT_TRUE(writeFile(mountPoint + "/clean", "kept\n") && toolSucceeds("sync", {mountPoint + "/clean"}));
    for (const bool toTheEnd : {true, false}) {
        SCOPED_TRACE(toTheEnd ? "read to its end" : "released before its end");
        TraceLogCapture log;
        {
            CWrapError error;
            ComputerPtr computer(GetDaLocalComputer(error));
            SnapshotPtr snapshot = FrozenSnapshot(FirstPartition(computer), error);
            ASSERT_TRUE(snapshot) << error.GetText();
            if (toTheEnd) {
                EXPECT_TRUE(ReadToTheEnd(*snapshot, error, [&] {
                    const int fd = open(qPrintable(mountPoint + "/clean"), O_RDONLY | O_CLOEXEC);
                    EXPECT_TRUE(fd >= 0 && fsync(fd) == 0) << strerror(errno);
                    if (fd >= 0)
                        close(fd);
                })) << error.GetText();
            } else {
                std::vector<uint8_t> buffer(4096 * 512);
                uint64_t offset = 0, count = 0;
                EXPECT_TRUE(snapshot->ReadNext(buffer.data(), 4096, offset, count, error)) << error.GetText();
            }
            EXPECT_TRUE(isFrozen(mountPoint)) << "thawed before the copy's end";
        }
        EXPECT_TRUE(writesWithin(mountPoint + "/after", kWriteMs)) << "left frozen";
        EXPECT_TRUE(log.contains("Thawed file system " + mountPoint + "\n")) << qPrintable(log.text());
    }
}

// What the kernel counts for a frozen file system's device, from a fixture of its files (a kernel
// may let no program write to a mounted device), beside a real freeze and its real watcher, which
// waits all along: an fsync's flush is a write of nothing; sectors written past the freeze fail the
// copy in words that say so, unless swapping out to a swap file on the file system accounts for
// them (a swap file's blocks are written straight to the device). Whatever the copy makes of it,
// the freeze is still its own, and its end thaws the file system.
TEST(KestruneMountedExt, WritesPastAFreezeItsWatcherWaitsAt)
{
    ENTER_FREEZE_SHOP(shop);
    MountedExt4 fs(shop, "mnt");
    ASSERT_TRUE(fs.error.isEmpty()) << qPrintable(fs.error);
    ThawOnExit thaw({fs.mountPoint});
    ASSERT_TRUE(writeFile(fs.mountPoint + "/swap.img", QByteArray(4096, 0)));
    const QString root = shop.Path("kernel");
    const dev_t device = makedev(7, 250);
    const QString stat = root + "/sys/dev/block/7:250/stat";
    ASSERT_TRUE(QDir().mkpath(root + "/sys/dev/block/7:250") && QDir().mkpath(root + "/proc"));
    ASSERT_EQ(0, symlink(qPrintable(fs.mountPoint), qPrintable(root + "/frozen")));
    // reads merges sectors ticks writes merges sectors ticks in-flight ... flushes ticks
    const auto counters = [&](int writes, int sectors, int swappedOut) {
        return writeFile(stat, QString("  340 1 11427 76 %1 124 %2 947 0 156 1026 4 0 1382402 0 %3 1\n")
                                   .arg(407 + writes)
                                   .arg(546787 + sectors)
                                   .arg(31 + writes)
                                   .toLatin1()) &&
               writeFile(root + "/proc/vmstat", QString("pswpin 0\npswpout %1\n").arg(1000 + swappedOut).toLatin1());
    };
    struct HostRootGuard {
        ~HostRootGuard() { setHostRoot(QString()); }
    } hostRoot;
    setHostRoot(root);
    const std::string name = "the file system of volume x at " + fs.mountPoint.toStdString();
    const struct {
        const char* name;
        bool swapFile;
        int writes, sectors, swappedOut;
        std::string words;   // empty: of the freeze's moment
    } rows[] = {
        {"an fsync's flush", false, 1, 0, 0, ""},
        {"a write to the device itself", false, 1, 8, 0,
         name + " was written past its freeze while the copy read it (its writers still waited): something wrote to "
                "its device itself"},
        {"swapping out to a swap file on it", true, 32, 256, 32, ""},
        {"more than swapping out accounts for", true, 2, 16, 1,
         name + " was written past its freeze while the copy read it (its writers still waited), more than swapping "
                "out to its swap file /frozen/swap.img accounts for"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(counters(0, 0, 0));
        ASSERT_TRUE(writeFile(root + "/proc/swaps", "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n" +
                                                        QByteArray(row.swapFile ? "/frozen/swap.img\tfile\t\t4\t\t0\t\t-2\n" : "")));
        TraceLogCapture log;
        CFreezer freezer;
        CWrapError error;
        FreezeTarget target(QFile::encodeName(fs.mountPoint), "volume x");
        target.written = {device};
        ASSERT_TRUE(freezer.Freeze({target}, error)) << error.GetText();
        ASSERT_TRUE(counters(row.writes, row.sectors, row.swappedOut));
        EXPECT_EQ(row.words.empty(), freezer.Consistent());
        EXPECT_EQ(row.words, freezer.LostWords());
        freezer.Thaw();
        EXPECT_TRUE(writesWithin(fs.mountPoint + "/after", kWriteMs)) << "left frozen";
        EXPECT_TRUE(log.contains("Thawed file system " + fs.mountPoint + "\n")) << qPrintable(log.text());
        EXPECT_EQ(row.swapFile && row.words.empty(),
                  log.contains("File system " + fs.mountPoint + " was written past its freeze by swapping out to "
                               "/frozen/swap.img (" + QString::number(row.sectors) + " sectors)"))
            << qPrintable(log.text());
    }
}

// An active swap file on the copied file system (the layout of several common distributions, with
// /swap.img on the root), swapped out to during the copy: its blocks are written straight to the
// device, past the freeze, while the file system's writers wait. The copy is of the freeze's moment
// but for those blocks, which nothing reads after a boot: it succeeds, its file system checks
// clean, the trace names the swap file, and the file system is thawed.
TEST(KestruneMountedExt, ASwapFileOnTheCopiedFileSystem)
{
    if (const QString why = SwapPressure::unavailable(); !why.isEmpty())
        GTEST_SKIP() << qPrintable(why);
    ENTER_FREEZE_SHOP(shop);
    TableDisk disk(shop, 352 << 20, "label: dos\n2048,,L\n");
    ASSERT_TRUE(disk.loop.isValid()) << qPrintable(disk.loop.error());
    ASSERT_TRUE(toolSucceeds("mkfs.ext4", {"-q", "-F", "-b", "4096", disk.partition(1)}));
    const QString mountPoint = shop.Path("mnt");
    ASSERT_EQ(QString(), MountAt(disk.partition(1), mountPoint, "ext4"));
    Unmounted unmount{{mountPoint}};
    ThawOnExit thaw({mountPoint});
    ASSERT_TRUE(writeFile(mountPoint + "/data", QByteArray(3 << 20, 'd')));
    const QString swapFile = mountPoint + "/swap.img";
    SwapPressure swap(swapFile, 192 << 20, 48 << 20);
    if (swap.skipped())
        GTEST_SKIP() << qPrintable(swap.error());
    ASSERT_TRUE(swap.error().isEmpty()) << qPrintable(swap.error());
    const QString sectors = "/sys/class/block/" + QFileInfo(disk.partition(1)).fileName() + "/stat";

    {
        TraceLogCapture log;
        const QString copy = shop.Path("copy.img");
        QFile image(copy);
        ASSERT_TRUE(image.open(QIODevice::ReadWrite) && image.resize(352 << 20));
        {
            CWrapError error;
            ComputerPtr computer(GetDaLocalComputer(error));
            SnapshotPtr snapshot = FrozenSnapshot(FirstPartition(computer), error);
            ASSERT_TRUE(snapshot) << error.GetText();
            QByteArray before, after;
            const bool read = ReadToTheEnd(
                *snapshot, error,
                [&] {
                    before = readFile(sectors);
                    EXPECT_EQ(QString(), swap.swapOut(160 << 20));
                    after = readFile(sectors);
                },
                image.handle());
            EXPECT_TRUE(read) << error.GetText();
            const auto written = [](const QByteArray& stat) { return stat.simplified().split(' ').value(6).toLongLong(); };
            if (written(after) == written(before))
                GTEST_SKIP() << "swapping out did not reach the test's swap file (the machine swaps elsewhere first)";
            EXPECT_TRUE(isFrozen(mountPoint));
        }
        EXPECT_TRUE(writesWithin(mountPoint + "/after", kWriteMs)) << "left frozen";
        EXPECT_TRUE(log.contains("File system " + mountPoint + " was written past its freeze by swapping out to " +
                                 swapFile + " ("))
            << qPrintable(log.text());
        image.close();
        EXPECT_TRUE(toolSucceeds("e2fsck", {"-fn", copy}));
    }
    swap.stop();
}

} // namespace
