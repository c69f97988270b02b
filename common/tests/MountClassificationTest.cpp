// Mount classification against real mounts: a tmpfs, a nested tmpfs and a vfat loop device, all made
// inside a private mount namespace of the test process, so nothing shows outside or outlives it.
#include "common/CFileHelper.h"
#include "common/HostUtils.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <errno.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>

namespace {

QTemporaryDir* g_dir;
QString g_skip;    // no namespace or no tmpfs: every case skips
QString g_fatSkip; // no vfat mount: the FAT cases skip

QString at(const QString& name) { return g_dir->filePath(name); }

const char kTmpfs[] = "tmpfs";
const char kInner[] = "tmpfs/inner";
const char kFat[] = "v fat 'q'";

bool mountFs(const char* source, const QString& dir, const char* type, const char* options)
{
    return mount(source, QFile::encodeName(dir).constData(), type, 0, options) == 0;
}

class MountClassificationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            g_skip = "no private mount namespace (needs root)";
            return;
        }
        g_dir = new QTemporaryDir;
        QDir().mkpath(at(kTmpfs));
        QDir().mkpath(at(kFat));
        if (!mountFs("zlvtest", at(kTmpfs), "tmpfs", "size=64m") || !QDir().mkpath(at(kInner)) ||
            !mountFs("zlvtest", at(kInner), "tmpfs", "size=16m")) {
            g_skip = "cannot mount tmpfs";
            return;
        }

        const QString image = at("fat.img");
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(48 << 20) ||
            runTool("mkfs.vfat", {"-F", "32", image}).exitCode != 0) {
            g_fatSkip = "cannot make a vfat image";
            return;
        }
        file.close();
        const SandboxResult losetup = runTool("losetup", {"--find", "--show", image});
        const QByteArray device = losetup.out.trimmed();
        if (!losetup.ok() || device.isEmpty()) {
            g_fatSkip = "no free loop device";
            return;
        }
        const bool mounted = mountFs(device.constData(), at(kFat), "vfat", nullptr);
        const int mountError = errno;
        // Detach at once: the kernel keeps a mounted device until its last mount goes, which happens
        // at the latest when this process and its namespace end, crash or not.
        runTool("losetup", {"-d", QString::fromLatin1(device)});
        if (!mounted)
            g_fatSkip = QString("cannot mount the vfat image: %1").arg(strerror(mountError));
    }

    static void TearDownTestSuite()
    {
        if (g_dir) {
            for (const char* dir : {kInner, kTmpfs, kFat})
                umount2(QFile::encodeName(at(dir)).constData(), MNT_DETACH);
            delete g_dir;
            g_dir = nullptr;
        }
    }

    void SetUp() override
    {
        if (!g_skip.isEmpty())
            GTEST_SKIP() << g_skip.toStdString();
    }
    static bool haveFat() { return g_fatSkip.isEmpty(); }

    TraceLogCapture m_log;
};

TEST_F(MountClassificationTest, ClassifiesTmpfsAndVfat)
{
    ASSERT_TRUE(writeFile(at("tmpfs/file"), "t"));
    ASSERT_TRUE(writeFile(at("tmpfs/inner/file"), "i"));
    if (haveFat()) {
        ASSERT_TRUE(writeFile(at(QString(kFat) + "/file"), "f"));
    }
    const struct {
        QString path;
        const char* magic; // stat -f %t
        HostFsType type;
        qint64 maxFileSize;
        bool permsAndOwner;
    } cases[] = {
        {at("tmpfs/file"), "1021994", FS_UNKNOWN, -1, true},
        {at("tmpfs/inner/file"), "1021994", FS_UNKNOWN, -1, true},
        {at(kInner), "1021994", FS_UNKNOWN, -1, true},
        {at(QString(kFat) + "/file"), "4d44", FS_FAT, 0x80000000ll, false},
        {at(kFat), "4d44", FS_FAT, 0x80000000ll, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        if (c.type == FS_FAT && !haveFat())
            continue;
        EXPECT_EQ(toolOutput("stat", {"-f", "-c", "%t", c.path}).trimmed(), QString(c.magic));
        EXPECT_EQ(HostUtils::GetFileSystemType(c.path), c.type);
        EXPECT_EQ(HostUtils::GetMaxFileSize(c.path), c.maxFileSize);
        EXPECT_EQ(CFileHelper::isFsSupportPermsAndOwner(c.path), c.permsAndOwner);
        EXPECT_FALSE(CFileHelper::isSharedFileSystem(c.path));
        EXPECT_FALSE(CFileHelper::isRemotePath(c.path));
        EXPECT_FALSE(CFileHelper::isNtfsPartition(c.path));
        EXPECT_EQ(CFileHelper::GetPathLocation(c.path), PL_LOCAL);
        EXPECT_EQ(CFileHelper::GetMountPoint(c.path),
                  toolOutput("findmnt", {"-n", "-o", "TARGET", "-T", c.path}).trimmed());
    }
}

TEST_F(MountClassificationTest, FreeSpaceOfTmpfsMatchesDf)
{
    auto dfBytes = [](const QString& path) {
        const QStringList row =
            toolOutput("df", {"-B1", "--output=size,avail", path}).split('\n', Qt::SkipEmptyParts).last().split(
                ' ', Qt::SkipEmptyParts);
        return std::make_pair(row[0].toULongLong(), row[1].toULongLong());
    };
    quint64 before = 0;
    ASSERT_EQ(CFileHelper::GetDiskAvailableSpace(at(kInner), &before), ZlvResult::Ok);
    ASSERT_TRUE(writeFile(at("tmpfs/inner/ballast"), QByteArray(3 << 20, 'b')));

    const auto df = dfBytes(at(kInner));
    quint64 available = 0, total = 0, free = 0;
    ASSERT_EQ(CFileHelper::GetDiskAvailableSpace(at(kInner), &available, &total, &free), ZlvResult::Ok);
    EXPECT_EQ(total, quint64(16 << 20));
    EXPECT_EQ(total, df.first);
    EXPECT_EQ(available, df.second);
    EXPECT_EQ(free, available);
    EXPECT_EQ(before - available, quint64(3 << 20));
    EXPECT_EQ(HostUtils::GetFreeSpaceByName(at(kInner)), qint64(df.second));
    QFile::remove(at("tmpfs/inner/ballast"));
}

TEST_F(MountClassificationTest, FindsEfiBootLoaderOnlyOnFat)
{
    if (!haveFat())
        GTEST_SKIP() << g_fatSkip.toStdString();
    const QString fat = at(kFat);
    EXPECT_FALSE(HostUtils::HasEfiBootLoader(fat));

    ASSERT_TRUE(QDir().mkpath(fat + "/EFI/ubuntu"));
    ASSERT_TRUE(writeFile(fat + "/EFI/ubuntu/grubx64.efi", "g"));
    EXPECT_TRUE(HostUtils::HasEfiBootLoader(fat));
    ASSERT_TRUE(QDir(fat + "/EFI").removeRecursively());

    ASSERT_TRUE(QDir().mkpath(fat + "/efi/Boot"));
    ASSERT_TRUE(writeFile(fat + "/efi/Boot/bootx64.efi", "b"));
    EXPECT_TRUE(HostUtils::HasEfiBootLoader(fat));
    ASSERT_TRUE(QDir(fat + "/efi").removeRecursively());

    ASSERT_TRUE(QDir().mkpath(fat + "/EFI/BOOT/BOOTX64.EFI")); // a directory, not a loader
    EXPECT_FALSE(HostUtils::HasEfiBootLoader(fat));
    ASSERT_TRUE(QDir(fat + "/EFI").removeRecursively());

    ASSERT_TRUE(QDir().mkpath(at("tmpfs/EFI/BOOT")));
    ASSERT_TRUE(writeFile(at("tmpfs/EFI/BOOT/BOOTX64.EFI"), "b"));
    EXPECT_FALSE(HostUtils::HasEfiBootLoader(at(kTmpfs)));
}

TEST_F(MountClassificationTest, MoveFileNeverCopiesAcrossFileSystems)
{
    ASSERT_TRUE(writeFile(at("tmpfs/moving"), "m"));
    EXPECT_FALSE(CFileHelper::MoveFile(at("tmpfs/moving"), at("moved")));
    EXPECT_TRUE(QFileInfo::exists(at("tmpfs/moving")));
    EXPECT_FALSE(QFileInfo::exists(at("moved")));
    EXPECT_EQ(m_log.count("Unable to move file by error 0x12."), 1);
}

TEST_F(MountClassificationTest, UmountKeepsADirectoryWithBlanksAndQuotesWhole)
{
    const QString dir = at("odd dir \"x\" 'y'");
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(mountFs("zlvtest", dir, "tmpfs", "size=1m"));
    EXPECT_EQ(toolOutput("findmnt", {"-n", "-o", "TARGET", "-T", dir}).trimmed(), dir);
    EXPECT_TRUE(HostUtils::GetMountInfo().contains(at(kInner)));

    EXPECT_TRUE(HostUtils::UmountPram(dir));
    EXPECT_EQ(toolOutput("findmnt", {"-n", "-o", "TARGET", "-T", dir}).trimmed(), QString("/"));
}

} // namespace
