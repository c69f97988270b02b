// A file system mounted read-write on a loop disk: its bitmaps on the disk settle only once it is
// frozen, so the volume's own check leaves it to the snapshot, which checks it frozen. The fixture's
// block bitmap of group 0 does not match its checksum, as a busy file system's may at any moment.

#include "platform/kestrune/tests/KestruneTestSupport.h"

#include "common/FrozenFs.h"
#include "platform/kestrune/Freezer.h"

#include "testsupport/EnvGuard.h"
#include "testsupport/LoopDevice.h"
#include "testsupport/PrivateMounts.h"
#include "testsupport/Sandbox.h"
#include "testsupport/Tool.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

using namespace KestruneTest;

namespace {

IPartition* FirstPartition(const ComputerPtr& computer)
{
    IDisk* disk = computer ? computer->GetDisk(0) : nullptr;
    return disk ? disk->GetPartition(0) : nullptr;
}

TEST(KestruneMountedExt, ReadWriteMountIsCheckedOnceFrozen)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    const QString mounts = enterPrivateMountNamespace();
    if (!mounts.isEmpty())
        GTEST_SKIP() << qPrintable(mounts);
    Workshop shop;
    const QString image = shop.Sfdisk("disk.img", 48 << 20, "label: dos\n2048,,L\n");
    LoopDevice loop(image, LoopDevice::ReadWrite);
    ASSERT_TRUE(loop.isValid()) << qPrintable(loop.error());
    ASSERT_TRUE(toolSucceeds("partx", {"-a", loop.path()}));
    const QString partition = loop.path() + "p1";
    ASSERT_TRUE(toolSucceeds("mkfs.ext4", {"-q", "-F", "-b", "4096", partition}));
    ASSERT_TRUE(toolSucceeds("debugfs", {"-w", "-f", "-", partition},
                             "set_bg 0 block_bitmap_csum 0x1234\nset_bg 0 checksum calc\n"));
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
    EXPECT_TRUE(writeFile(mountPoint + "/after", "written after the snapshot gave up\n"));
    EXPECT_EQ(0, umount(qPrintable(mountPoint)));
    runTool("partx", {"-d", loop.path()});
}

// A file system is frozen only while the crash handler can thaw it: with every place of its list
// taken, the freeze is refused and the file system stays writable.
TEST(KestruneMountedExt, FrozenOnlyWhenTheCrashHandlerCanThawIt)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    const QString mounts = enterPrivateMountNamespace();
    if (!mounts.isEmpty())
        GTEST_SKIP() << qPrintable(mounts);
    Workshop shop;
    const QString image = shop.Ext4("fs.img", 16 << 20, 4096);
    LoopDevice loop(image, LoopDevice::ReadWrite);
    ASSERT_TRUE(loop.isValid()) << qPrintable(loop.error());
    const QString mountPoint = shop.Path("mnt");
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    ASSERT_EQ(0, mount(qPrintable(loop.path()), qPrintable(mountPoint), "ext4", 0, nullptr)) << strerror(errno);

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
    EXPECT_TRUE(writeFile(mountPoint + "/while-full", "not frozen\n"));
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
    EXPECT_TRUE(writeFile(mountPoint + "/after", "thawed\n"));
    EXPECT_EQ(0, umount(qPrintable(mountPoint)));
}

// Whether the file system at `path` is frozen, found without a write that would wait for the thaw:
// the kernel refuses to freeze it twice.
bool Frozen(const QString& path)
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool frozen = ioctl(fd, FIFREEZE, 0) != 0 && errno == EBUSY;
    if (!frozen)
        ioctl(fd, FITHAW, 0);
    close(fd);
    return frozen;
}

// File systems frozen together: every one of them, or, when one refuses, none; the refusal names
// it. A tmpfs cannot be frozen.
TEST(KestruneMountedExt, FrozenTogetherOrNotAtAll)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    const QString mounts = enterPrivateMountNamespace();
    if (!mounts.isEmpty())
        GTEST_SKIP() << qPrintable(mounts);
    Workshop shop;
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
    const QByteArray a = QFile::encodeName(points[0]), b = QFile::encodeName(points[1]);
    {
        CFreezer freezer;
        CWrapError error;
        ASSERT_TRUE(freezer.Freeze({{a, "volume a"}, {b, "volume b"}}, error)) << error.GetText();
        EXPECT_TRUE(freezer.IsFrozen());
        EXPECT_TRUE(Frozen(points[0]));
        EXPECT_TRUE(Frozen(points[1]));
    }
    EXPECT_FALSE(Frozen(points[0]));
    EXPECT_FALSE(Frozen(points[1]));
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
        EXPECT_FALSE(Frozen(points[0]));
        EXPECT_FALSE(Frozen(points[1]));
    }
    EXPECT_TRUE(writeFile(points[0] + "/after", "thawed\n"));
    EXPECT_TRUE(writeFile(points[1] + "/after", "thawed\n"));
    points << scratch;
    for (const QString& point : points)
        EXPECT_EQ(0, umount(qPrintable(point)));
}

} // namespace
