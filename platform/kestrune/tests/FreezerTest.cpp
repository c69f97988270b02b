// Which mount a partition of a local disk has, and what is mounted from the volumes built on it,
// read from a fixture of the kernel's files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <QUuid>

#include "common/HostRoot.h"
#include "platform/kestrune/Freezer.h"
#include "testsupport/TestFiles.h"

using namespace Zolvane::Kestrune;

namespace {

class KestruneMounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString disk = m_Root.filePath("sys/dev/block/7:3");
        for (const auto& part : {std::make_tuple("loop3p1", "2048", "81920", "259:4"),
                                 std::make_tuple("loop3p2", "83968", "40960", "259:5")}) {
            const QString dir = disk + "/" + std::get<0>(part);
            QDir().mkpath(dir);
            writeFile(dir + "/partition", "1\n");
            writeFile(dir + "/start", QByteArray(std::get<1>(part)) + "\n");
            writeFile(dir + "/size", QByteArray(std::get<2>(part)) + "\n");
            writeFile(dir + "/dev", QByteArray(std::get<3>(part)) + "\n");
        }
        QDir().mkpath(disk + "/queue");   // not a partition
        QDir().mkpath(m_Root.filePath("proc/self"));
        setHostRoot(m_Root.path());
    }
    void TearDown() override { setHostRoot(QString()); }

    void MountInfo(const QByteArray& text) { writeFile(m_Root.filePath("proc/self/mountinfo"), text); }

    static HostPlacement Placement(uint64_t start, uint64_t size)
    {
        HostPlacement placement;
        placement.disk = makedev(7, 3);
        placement.startBytes = start * 512;
        placement.sizeBytes = size * 512;
        return placement;
    }

    QTemporaryDir m_Root;
};

TEST_F(KestruneMounts, APartitionMountedReadWrite)
{
    MountInfo("22 28 0:21 / /proc rw,relatime - proc proc rw\n"
              "90 28 259:4 / /mnt/my\\040disk rw,relatime shared:5 - ext4 /dev/loop3p1 rw\n"
              "91 28 259:4 /sub /srv ro,relatime - ext4 /dev/loop3p1 rw\n"
              "92 28 259:5 / /ro ro,relatime - ext4 /dev/loop3p2 ro\n");
    const MountState first = FindMount(Placement(2048, 81920));
    EXPECT_TRUE(first.mounted);
    EXPECT_TRUE(first.readWrite);
    EXPECT_EQ(QByteArray("/mnt/my disk"), first.mountPoint);
    const MountState second = FindMount(Placement(83968, 40960));
    EXPECT_TRUE(second.mounted);
    EXPECT_FALSE(second.readWrite);
    // No partition of the disk covers exactly these sectors.
    EXPECT_FALSE(FindMount(Placement(2048, 40960)).mounted);
    HostPlacement notLocal;
    EXPECT_FALSE(FindMount(notLocal).mounted);
}

// A file system on a disk without a partition table is mounted from the disk's own device.
TEST_F(KestruneMounts, AWholeDiskByItsOwnDevice)
{
    writeFile(m_Root.filePath("sys/dev/block/7:3/size"), "131072\n");
    MountInfo("93 28 7:3 / /data rw,relatime - ext4 /dev/loop3 rw\n");
    const MountState whole = FindMount(Placement(0, 131072));
    EXPECT_TRUE(whole.mounted);
    EXPECT_TRUE(whole.readWrite);
    EXPECT_EQ(QByteArray("/data"), whole.mountPoint);
    const std::vector<MountedVolume> mounted = FindMountedVolumes(Placement(0, 131072));
    ASSERT_EQ(1u, mounted.size());
    EXPECT_EQ(QByteArray("/data"), mounted[0].mountPoint);
    EXPECT_TRUE(mounted[0].volume.isEmpty());
    // Sectors of the disk that are not all of it: no partition covers them.
    EXPECT_FALSE(FindMount(Placement(0, 131071)).mounted);
    EXPECT_FALSE(FindMount(Placement(2048, 81920)).mounted);
}

// A logical volume is found by its device-mapper device (by name, dashes doubled) or by what its
// nodes under /dev lead to, as a partition is by its partition device.
TEST_F(KestruneMounts, ALogicalVolumeByItsDevice)
{
    const QString dm = m_Root.filePath("sys/block/dm-0");
    QDir().mkpath(dm + "/dm");
    writeFile(dm + "/dm/name", "e2e--vg-root\n");
    writeFile(dm + "/dev", "254:0\n");
    QDir().mkpath(m_Root.filePath("dev/vg"));
    QDir().mkpath(m_Root.filePath("dev/mapper"));
    if (mknod(qPrintable(m_Root.filePath("dev/vg/srv")), S_IFBLK | 0600, makedev(7, 9)) != 0 ||
        mknod(qPrintable(m_Root.filePath("dev/mapper/vg-home")), S_IFBLK | 0600, makedev(7, 10)) != 0)
        GTEST_SKIP() << "no device nodes here: " << strerror(errno);
    // Not a block device: no volume's node.
    writeFile(m_Root.filePath("dev/vg/plain"), "");
    MountInfo("22 28 0:21 / /proc rw,relatime - proc proc rw\n"
              "30 1 254:0 / / rw,relatime - ext4 /dev/mapper/e2e--vg-root rw\n"
              "31 30 7:9 / /srv rw,relatime - ext4 /dev/vg/srv rw\n"
              "32 30 7:10 / /home ro,relatime - ext4 /dev/mapper/vg-home ro\n"
              "33 30 0:40 / /plain rw,relatime - ext4 /dev/vg/plain rw\n");
    const struct {
        const char *group, *name, *mountPoint;
        bool readWrite;
    } rows[] = {{"e2e-vg", "root", "/", true},   {"vg", "srv", "/srv", true}, {"vg", "home", "/home", false},
                {"e2e", "vg-root", nullptr, false},   // another name of the same device-mapper device
                {"vg", "plain", nullptr, false},      {"vg", "gone", nullptr, false},
                {"vg", "../vg/srv", nullptr, false},  {"..", "vg/srv", nullptr, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.group) + "/" + row.name);
        const MountState state = FindMount(HostPlacement::LogicalVolume(row.group, row.name));
        EXPECT_EQ(row.mountPoint != nullptr, state.mounted);
        EXPECT_EQ(row.readWrite, state.readWrite);
        if (row.mountPoint) {
            EXPECT_EQ(QByteArray(row.mountPoint), state.mountPoint);
        }
    }
}

// A physical volume's partition: what is mounted from the devices the kernel built on it (and on
// those, in turn), and from every logical volume of its group, each named for the words of a
// failure. Its own device is not mounted.
TEST_F(KestruneMounts, WhatIsBuiltOnAPartition)
{
    const struct {
        const char *below, *name, *device, *mapperName, *uuid;
    } holders[] = {{"259:4", "dm-0", "254:0", "e2e--vg-root", "LVM-0123456789abcdef0123456789abcdefAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
                   {"259:4", "dm-1", "254:1", "e2e--vg-swap_1", "LVM-0123456789abcdef0123456789abcdefBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB"},
                   {"254:0", "dm-2", "254:2", "secret", "CRYPT-LUKS2-00112233445566778899aabbccddeeff-secret"},
                   {"254:2", "md9", "9:9", nullptr, nullptr},
                   // A holder that holds what it is built on: no endless walk.
                   {"9:9", "dm-0", "254:0", "e2e--vg-root", "LVM-0123456789abcdef0123456789abcdefAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}};
    for (const auto& holder : holders) {
        const QString dir = m_Root.filePath(QString("sys/dev/block/%1/holders/%2").arg(holder.below, holder.name));
        QDir().mkpath(dir + "/dm");
        writeFile(dir + "/dev", QByteArray(holder.device) + "\n");
        if (holder.mapperName) {
            writeFile(dir + "/dm/name", QByteArray(holder.mapperName) + "\n");
            writeFile(dir + "/dm/uuid", QByteArray(holder.uuid) + "\n");
        }
    }
    // A volume of the group on another disk, by its device-mapper name.
    QDir().mkpath(m_Root.filePath("sys/block/dm-3/dm"));
    writeFile(m_Root.filePath("sys/block/dm-3/dm/name"), "vg-home\n");
    writeFile(m_Root.filePath("sys/block/dm-3/dev"), "254:3\n");
    MountInfo("22 28 0:21 / /proc rw,relatime - proc proc rw\n"
              "30 1 254:0 / / rw,relatime - ext4 /dev/mapper/e2e--vg-root rw\n"
              "31 30 254:2 / /secret rw,relatime - ext4 /dev/mapper/secret rw\n"
              "32 30 254:3 / /home ro,relatime - ext4 /dev/mapper/vg-home ro\n"
              "33 30 9:9 / /raid rw,relatime - ext4 /dev/md9 rw\n"
              "34 30 254:0 /srv /srv rw,relatime - ext4 /dev/mapper/e2e--vg-root rw\n");
    HostPlacement pv = Placement(2048, 81920);
    pv.carried = {{"e2e-vg", "root"}, {"e2e-vg", "swap_1"}, {"vg", "home"}, {"vg", "../home"}};
    EXPECT_FALSE(FindMount(pv).mounted);
    const std::vector<MountedVolume> mounted = FindMountedVolumes(pv);
    const struct {
        const char *volume, *mountPoint;
        bool readWrite;
    } expected[] = {{"logical volume e2e-vg/root", "/", true},
                    {"device-mapper device secret", "/secret", true},
                    {"device md9", "/raid", true},
                    {"logical volume vg/home", "/home", false}};
    ASSERT_EQ(sizeof expected / sizeof *expected, mounted.size());
    for (size_t i = 0; i < mounted.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(QByteArray(expected[i].volume), mounted[i].volume);
        EXPECT_EQ(QByteArray(expected[i].mountPoint), mounted[i].mountPoint);
        EXPECT_EQ(expected[i].readWrite, mounted[i].readWrite);
    }

    // Without the group's volumes, what the kernel built on the partition is still found; the
    // partition's own mount comes first, unnamed.
    MountInfo("40 1 259:4 / /mnt rw,relatime - ext4 /dev/loop3p1 rw\n"
              "41 1 254:1 / /swapfs rw,relatime - ext4 /dev/mapper/e2e--vg-swap_1 rw\n");
    const std::vector<MountedVolume> own = FindMountedVolumes(Placement(2048, 81920));
    ASSERT_EQ(2u, own.size());
    EXPECT_EQ(QByteArray(), own[0].volume);
    EXPECT_EQ(QByteArray("/mnt"), own[0].mountPoint);
    EXPECT_EQ(QByteArray("logical volume e2e-vg/swap_1"), own[1].volume);
}

// Every mount namespace of the host is looked into, through one process of each: a volume
// mounted only in a container's namespace is mounted all the same, and named there.
TEST_F(KestruneMounts, MountsOfEveryMountNamespace)
{
    const auto process = [this](const char* pid, const char* space, const QByteArray& table) {
        QDir().mkpath(m_Root.filePath(QString("proc/%1/ns").arg(pid)));
        ASSERT_EQ(0, symlink(space, qPrintable(m_Root.filePath(QString("proc/%1/ns/mnt").arg(pid)))));
        writeFile(m_Root.filePath(QString("proc/%1/mountinfo").arg(pid)), table);
    };
    process("self", "mnt:[4026531840]", "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
                                        "95 28 259:5 / /data ro,relatime - ext4 /dev/loop3p2 ro\n");
    // The own namespace again, and a second process of the container: neither is read.
    process("1", "mnt:[4026531840]", "96 28 259:4 / /seen-twice rw - ext4 /dev/loop3p1 rw\n");
    process("412", "mnt:[4026532999]", "97 28 259:4 / /var/lib/box rw,relatime - ext4 /dev/loop3p1 rw\n"
                                        "98 28 259:4 /sub /srv\\040x rw,relatime - ext4 /dev/loop3p1 rw\n");
    process("4120", "mnt:[4026532999]", "99 28 259:4 / /not-read rw - ext4 /dev/loop3p1 rw\n");
    QDir().mkpath(m_Root.filePath("proc/77"));   // gone: no namespace to read

    const MountState state = FindMount(Placement(2048, 81920));
    EXPECT_TRUE(state.mounted);
    EXPECT_TRUE(state.readWrite);
    EXPECT_FALSE(state.own);
    EXPECT_EQ(QByteArray("/var/lib/box in the mount namespace of process 412"), state.mountPoint);

    const std::vector<MountedVolume> mounted = FindMountedVolumes(Placement(2048, 81920));
    ASSERT_EQ(1u, mounted.size());
    EXPECT_EQ(makedev(259, 4), mounted[0].device);
    ASSERT_EQ(2u, mounted[0].places.size());
    EXPECT_EQ(412, mounted[0].places[0].pid);
    EXPECT_EQ(QByteArray("/var/lib/box"), mounted[0].places[0].mountPoint);
    EXPECT_EQ(QByteArray("/srv x"), mounted[0].places[1].mountPoint);

    // Mounted here too: this namespace's mount is the one, and the others' tables are not read.
    writeFile(m_Root.filePath("proc/self/mountinfo"), "90 28 259:4 / /mnt rw - ext4 /dev/loop3p1 rw\n");
    const std::vector<MountedVolume> both = FindMountedVolumes(Placement(2048, 81920));
    ASSERT_EQ(1u, both.size());
    ASSERT_EQ(1u, both[0].places.size());
    EXPECT_EQ(0, both[0].places[0].pid);
    EXPECT_EQ(QByteArray("/mnt"), both[0].mountPoint);
    EXPECT_TRUE(FindMount(Placement(2048, 81920)).own);
}

// Devices built on one another deeper than the walk follows: what lies beyond comes with a refusal
// that names it, in place of file systems that were not looked for.
TEST_F(KestruneMounts, AStackOfDevicesDeeperThanTheWalkFollows)
{
    QString below = "259:4";
    for (int level = 0; level < 10; ++level) {
        const QString device = QString("254:%1").arg(level);
        const QString dir = m_Root.filePath(QString("sys/dev/block/%1/holders/md%2").arg(below).arg(level));
        QDir().mkpath(dir);
        writeFile(dir + "/dev", device.toLatin1() + "\n");
        below = device;
    }
    MountInfo("30 1 254:7 / /seventh rw - ext4 /dev/md7 rw\n");
    const std::vector<MountedVolume> mounted = FindMountedVolumes(Placement(2048, 81920));
    ASSERT_EQ(2u, mounted.size());
    EXPECT_EQ(QByteArray("device md8"), mounted[0].volume);
    EXPECT_EQ("it lies more than 8 devices deep (device-mapper, md), deeper than the copy follows", mounted[0].refusal);
    EXPECT_TRUE(mounted[0].places.empty());
    EXPECT_EQ(QByteArray("/seventh"), mounted[1].mountPoint);
    EXPECT_TRUE(mounted[1].refusal.empty());
}

// A loop device whose backing file lies on a mounted file system of the placement writes to its
// sectors through that file: its own file system and those of its partitions come first, one
// image file deeper for each loop, so that they are frozen before the file system holding them.
TEST_F(KestruneMounts, FileSystemsInImageFilesOnTheVolume)
{
    QDir().mkpath(m_Root.filePath("images/deeper"));
    writeFile(m_Root.filePath("images/outer.img"), "");
    writeFile(m_Root.filePath("images/deeper/inner.img"), "");
    struct stat st;
    ASSERT_EQ(0, stat(qPrintable(m_Root.filePath("images/outer.img")), &st));
    const QByteArray host = QByteArray::number(major(st.st_dev)) + ':' + QByteArray::number(minor(st.st_dev));
    // The fixture's partition is the file system that holds the fixture.
    writeFile(m_Root.filePath("sys/dev/block/7:3/loop3p1/dev"), host + "\n");
    const struct {
        const char *name, *dev, *file;
        bool partitioned;
    } loops[] = {{"loop5", "7:5", "/images/outer.img", true},        // on the partition
                 {"loop6", "7:6", "/images/deeper/inner.img", false},   // on the partition too (not mounted)
                 {"loop8", "7:8", "", false}};                         // not attached
    for (const auto& loop : loops) {
        const QString dir = m_Root.filePath(QString("sys/block/%1").arg(loop.name));
        QDir().mkpath(dir + "/loop");
        writeFile(dir + "/dev", QByteArray(loop.dev) + "\n");
        writeFile(dir + "/loop/backing_file", QByteArray(loop.file) + (*loop.file ? "\n" : ""));
        if (loop.partitioned) {
            QDir().mkpath(dir + "/" + loop.name + "p1");
            writeFile(dir + "/" + loop.name + "p1/dev", "259:9\n");
        }
    }
    MountInfo("39 1 " + host + " / /srv rw,relatime - ext4 /dev/loop3p1 rw\n"
                     "40 1 259:9 / /srv/inner rw,relatime - ext4 /dev/loop5p1 rw\n"
                     "41 1 7:8 / /other rw,relatime - ext4 /dev/loop8 rw\n");
    const std::vector<MountedVolume> mounted = FindMountedVolumes(Placement(2048, 81920));
    ASSERT_EQ(2u, mounted.size());
    EXPECT_EQ(QByteArray("partition loop5p1 of /images/outer.img"), mounted[0].volume);
    EXPECT_EQ(QByteArray("/srv/inner"), mounted[0].mountPoint);
    EXPECT_EQ(1, mounted[0].depth);
    EXPECT_EQ(QByteArray(), mounted[1].volume);
    EXPECT_EQ(QByteArray("/srv"), mounted[1].mountPoint);
    EXPECT_EQ(0, mounted[1].depth);
}

// A btrfs's mounts show a device number of their own (0:NN), not their partition's: the btrfs that
// sysfs lists the partition as a device of is found by the device its mounts name as their source,
// subvolume mounts and all, in another namespace too, with all its devices to watch for writes. One
// mounted read-write that spreads over another device too comes with a refusal that names them.
TEST_F(KestruneMounts, ABtrfsByTheDevicesItIsMadeOf)
{
    const auto btrfs = [this](const char* uuid, std::vector<std::pair<const char*, const char*>> devices) {
        for (const auto& device : devices) {
            const QString dir = m_Root.filePath(QString("sys/fs/btrfs/%1/devices/%2").arg(uuid, device.first));
            QDir().mkpath(dir);
            writeFile(dir + "/dev", QByteArray(device.second) + "\n");
        }
    };
    QDir().mkpath(m_Root.filePath("sys/fs/btrfs/features"));
    btrfs("4f08f68f-aafe-4cbe-822d-34922c194134", {{"loop3p1", "259:4"}});
    btrfs("9a0c3b1e-1111-4222-8333-944455556666", {{"loop3p2", "259:5"}, {"sdz1", "65:145"}});
    MountInfo("22 28 0:21 / /proc rw,relatime - proc proc rw\n"
              "68 46 0:40 /sv /data rw,relatime - btrfs /dev/loop3p1 rw,space_cache=v2,subvolid=256,subvol=/sv\n"
              "69 46 0:40 / /top rw,relatime - btrfs /dev/loop3p1 rw,space_cache=v2,subvolid=5,subvol=/\n"
              "70 46 0:41 / /other rw,relatime - btrfs /dev/sdz1 rw,subvolid=5,subvol=/\n"
              "71 46 0:42 / /two rw,relatime - btrfs /dev/sdz1 rw,subvolid=5,subvol=/\n");
    const std::vector<MountedVolume> one = FindMountedVolumes(Placement(2048, 81920));
    ASSERT_EQ(1u, one.size());
    EXPECT_EQ(QByteArray("/data"), one[0].mountPoint);
    EXPECT_TRUE(one[0].readWrite);
    EXPECT_TRUE(one[0].refusal.empty());
    ASSERT_EQ(2u, one[0].places.size());
    EXPECT_EQ(QByteArray("/top"), one[0].places[1].mountPoint);
    EXPECT_EQ(QByteArray("/sv"), one[0].places[0].root);
    EXPECT_EQ(QUuid("4f08f68f-aafe-4cbe-822d-34922c194134").toRfc4122(), one[0].btrfsFsid);
    EXPECT_EQ(std::vector<dev_t>{makedev(259, 4)}, one[0].written);
    // A freeze through it goes by its UUID, not by a device number.
    EXPECT_EQ(dev_t(0), FreezeTarget(one[0], "x").device);

    const std::vector<MountedVolume> spread = FindMountedVolumes(Placement(83968, 40960));
    ASSERT_EQ(1u, spread.size());
    EXPECT_EQ("it is a btrfs file system mounted read-write at /other that spreads over 2 devices (loop3p2, sdz1), "
              "and a copy that reads one volume at a time cannot freeze them for one moment",
              spread[0].refusal);
    EXPECT_TRUE(spread[0].places.empty());
    EXPECT_EQ((std::vector<dev_t>{makedev(259, 5), makedev(65, 145)}), spread[0].written);
}

TEST_F(KestruneMounts, AnUnmountedPartition)
{
    MountInfo("22 28 0:21 / /proc rw,relatime - proc proc rw\n");
    EXPECT_FALSE(FindMount(Placement(2048, 81920)).mounted);
}

}   // namespace
