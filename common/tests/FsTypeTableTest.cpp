// File-system kinds that this kernel may not offer (FAT, NFS, SMB, GFS2...): the type word that
// statfs reports is fed in for paths below a fixture directory; everything else is the real call.
#include "common/CFileHelper.h"
#include "common/HostUtils.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace {
// Directory prefix whose statfs answers are altered, as encoded bytes; while it is empty, real
// answers pass through.
std::string g_fedDir;
long g_fedType;
} // namespace

// A definition in the test program takes precedence over the one in the shared C library, so calls
// from the code under test arrive here too.
extern "C" int statfs(const char* path, struct statfs* buf)
{
    // The raw system call avoids calling this function again without end.
    const int rc = int(syscall(SYS_statfs, path, buf));
    // rfind with position 0 is a prefix test. A failed call is passed on unchanged, so missing
    // paths keep their real error.
    if (rc == 0 && !g_fedDir.empty() && std::string(path).rfind(g_fedDir, 0) == 0)
        buf->f_type = g_fedType;
    return rc;
}

namespace {

class FsTypeTableTest : public ::testing::Test {
protected:
    void feed(long type)
    {
        g_fedDir = QFile::encodeName(m_dir.path()).toStdString();
        g_fedType = type;
    }
    // The fed values are globals, so they must be switched off before the next test asks about a
    // real file system.
    void TearDown() override { g_fedDir.clear(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    TraceLogCapture m_log;
    QTemporaryDir m_dir;
};

TEST_F(FsTypeTableTest, MapsEveryTypeWord)
{
    // The last two rows have type words that map to FS_UNKNOWN. The shared flag is expected for
    // NFS, SMB, GFS2 and FUSE.
    const struct {
        long magic;
        HostFsType type;
        bool shared;
    } cases[] = {
        {0x4D44, FS_FAT, false},       {0xADF5, FS_ADFS, false},     {0xADFF, FS_AFFS, false},
        {0x5346414F, FS_AFS, false},   {0x0187, FS_AUTOFS, false},   {0x73757245, FS_CODA, false},
        {0x00414A53, FS_EFS, false},   {0xEF53, FS_EXT, false},      {0xF995E849, FS_HPFS, false},
        {0x9660, FS_ISO9660, false},   {0x72B6, FS_JFFS2, false},    {0x6969, FS_NFS, true},
        {0x002F, FS_QNX4, false},      {0x52654973, FS_REISERFS, false}, {0x517B, FS_SMB, true},
        {0x01161970, FS_GFS2, true},   {0x65735546, FS_FUSE, true},  {0x01021994, FS_UNKNOWN, false},
        {0x58465342, FS_UNKNOWN, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.magic);
        feed(c.magic);
        EXPECT_EQ(HostUtils::GetFileSystemType(m_dir.path()), c.type);
        EXPECT_EQ(CFileHelper::isSharedFileSystem(m_dir.path()), c.shared);
        // FAT is given a limit of 0x80000000 bytes, which is 2 GiB; -1 stands for no known limit.
        EXPECT_EQ(HostUtils::GetMaxFileSize(m_dir.path()), c.type == FS_FAT ? 0x80000000ll : -1ll);
        EXPECT_EQ(CFileHelper::isFsSupportPermsAndOwner(m_dir.path()), c.type != FS_FAT);
    }
}

TEST_F(FsTypeTableTest, FailedStatfsIsUnknown)
{
    // Nothing is fed here: statfs itself fails with error 2, ENOENT.
    EXPECT_EQ(HostUtils::GetFileSystemType(path("missing")), FS_UNKNOWN);
    EXPECT_EQ(m_log.count("statfs() failed 2"), 1);
    EXPECT_EQ(HostUtils::GetMaxFileSize(path("missing")), -1);
}

TEST_F(FsTypeTableTest, EfiBootLoaderWalk)
{
    // Upper and lower case spellings are both found, but the loader must lie in the directory that
    // belongs to it, and that directory directly below EFI at the top.
    const struct {
        const char* dir;
        const char* file;
        bool found;
    } cases[] = {
        {"EFI/BOOT", "BOOTX64.EFI", true},
        {"efi/boot", "bootx64.efi", true},
        {"EFI/ubuntu", "grubx64.efi", true},
        {"EFI/Ubuntu", "GRUBX64.EFI", true},
        {"EFI/BOOT", "grubx64.efi", false},   // each directory has its own loader name
        {"EFI/ubuntu", "BOOTX64.EFI", false},
        {"EFI/debian", "grubx64.efi", false},
        {"boot/EFI", "BOOTX64.EFI", false},
        {"EFI", "BOOTX64.EFI", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dir) + "/" + c.file);
        // A fresh directory per case keeps a loader from an earlier row from being found.
        QTemporaryDir mount;
        ASSERT_TRUE(QDir().mkpath(mount.filePath(c.dir)));
        ASSERT_TRUE(writeFile(mount.filePath(QString(c.dir) + "/" + c.file), "loader"));
        // Set by hand because feed() would use the fixture's own directory instead of this one.
        g_fedDir = QFile::encodeName(mount.path()).toStdString();
        g_fedType = 0x4D44;
        EXPECT_EQ(HostUtils::HasEfiBootLoader(mount.path()), c.found);
        // The same tree with an ext type word must fail, which shows that the file system type is
        // checked as well as the files.
        g_fedType = 0xEF53;
        EXPECT_FALSE(HostUtils::HasEfiBootLoader(mount.path()));
    }
}

} // namespace
