// The installation disc's mount point: from mountinfo lines, and from a real ISO image that
// xorriso makes and a loop mount puts up in this test's own mount namespace.

#include "common/HostRoot.h"
#include "platform/sysutils/CDPath.h"
#include "testsupport/PrivateMounts.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Stands before every case's lines, so each case also shows that an ordinary ext4 root is not
// taken for a disc.
const char kRoot[] = "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda rw\n";

// The mount table of a fixture root.
QString cdPathOf(const QByteArray& mountInfo)
{
    QTemporaryDir root;
    QDir(root.path()).mkpath("proc/self");
    writeFile(root.filePath("proc/self/mountinfo"), mountInfo);
    setHostRoot(root.path());
    const QString path = Utils::findCDPath();
    // Back to the real root, which the loop mount test below relies on.
    setHostRoot(QString());
    return path;
}

TEST(CDPath, FromTheMountTable)
{
    // In the table a space in a mount point is written as the four characters \040, and the
    // expected path has it decoded. The text is UTF-8, so "Größe" must come through unchanged.
    const struct {
        const char* mountInfo;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"40 22 7:0 / /media/cdrom ro,relatime shared:9 - iso9660 /dev/loop0 ro,nojoliet\n", "/media/cdrom"},
        // No optional fields; udf; the first disc wins.
        {"41 22 11:0 / /media/My\\040Disc ro - udf /dev/sr0 ro\n"
         "42 22 7:1 / /mnt/second ro - iso9660 /dev/loop1 ro\n",
         "/media/My Disc"},
        {"40 22 7:0 / /media/Größe ro - iso9660 /dev/loop0 ro\n", "/media/Größe"},
        // A type name that only looks alike.
        {"43 22 0:50 / /mnt/x rw - fuse.iso9660 x rw\n", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QString::fromUtf8(c.expected), cdPathOf(QByteArray(kRoot) + c.mountInfo)) << c.mountInfo;
}

TEST(CDPath, FindsALoopMountedIsoImage)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "loop mounts need root";
    if (QStandardPaths::findExecutable("xorriso").isEmpty())
        GTEST_SKIP() << "xorriso is not installed";
    // modprobe is tried only when the kernel does not list the file system yet.
    if (!readFile("/proc/filesystems").contains("iso9660") && !runTool("modprobe", {"isofs"}).ok())
        GTEST_SKIP() << "this kernel cannot mount iso9660";
    // Must come before the mount below, so that the disc is mounted in this process's namespace
    // and not in the machine's.
    const QString error = enterPrivateMountNamespace();
    if (!error.isEmpty())
        GTEST_SKIP() << error.toStdString();
    // findCDPath returns the first disc, so one that is already mounted would hide the image made
    // here.
    if (!Utils::findCDPath().isEmpty())
        GTEST_SKIP() << "this machine has a disc mounted already";

    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("tree/AMD64"));
    writeFile(dir.filePath("tree/AMD64/setup.inf"), "[setup]\n");
    // Rock Ridge and Joliet names (-R, -J) keep upper and lower case, which the lookup of
    // AMD64/setup.inf below depends on.
    ASSERT_TRUE(toolSucceeds("xorriso", {"-as", "mkisofs", "-quiet", "-R", "-J", "-o", dir.filePath("disc.iso"),
                                         dir.filePath("tree")}));
    // The space makes the kernel escape this path in its mount table, as in the table test above.
    const QString mountPoint = dir.filePath("the disc");
    QDir().mkpath(mountPoint);
    ASSERT_TRUE(toolSucceeds("mount", {"-o", "loop,ro", dir.filePath("disc.iso"), mountPoint}));
    EXPECT_EQ(mountPoint, Utils::findCDPath());
    EXPECT_TRUE(QFile::exists(Utils::findCDPath() + "/AMD64/setup.inf"));
    EXPECT_TRUE(toolSucceeds("umount", {mountPoint}));
    // The empty answer after the unmount shows that the table is read anew on each call.
    EXPECT_EQ(QString(), Utils::findCDPath());
}

} // namespace
