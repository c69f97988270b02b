// Which mount a partition of a local disk has, read from a fixture of the kernel's files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QDir>
#include <QTemporaryDir>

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

TEST_F(KestruneMounts, AnUnmountedPartition)
{
    MountInfo("22 28 0:21 / /proc rw,relatime - proc proc rw\n");
    EXPECT_FALSE(FindMount(Placement(2048, 81920)).mounted);
}

}   // namespace
