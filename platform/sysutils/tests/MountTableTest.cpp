// The mount questions against real mounts made in a private mount namespace of this test process:
// a tmpfs of a known size, an ext4 file system on a loop device (writable and read-only), and
// removable-volume folders with and without a volume. df and findmnt give the expected answers.

#include "common/HostRoot.h"
#include "platform/sysutils/DestinationFolders.h"
#include "platform/sysutils/MountTable.h"

#include "testsupport/PrivateMounts.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <sys/mount.h>

namespace {

// One set of mounts serves all the tests of this fixture. Files that a test makes stay there for
// the next ones, so names must not clash, and no test may create the "missing" paths that others
// expect to be absent.
class MountQuestionsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A failed set-up is only recorded here; SetUp then skips each test with this text. On the
        // early return the pointers stay null.
        s_skip = enterPrivateMountNamespace();
        if (!s_skip.isEmpty())
            return;
        // Comes before the first call of at(), which builds its paths from this folder.
        s_dir = new QTemporaryDir;
        for (const char* name : {"tmpfs", "ext4", "ext4ro", "removable"})
            QDir().mkpath(at(name));
        // The 1 MiB limit is the bound that the free space test checks against.
        s_tmpfs = new PrivateTmpfs(QFile::encodeName(at("tmpfs")), "size=1m");
        s_ext4 = new PrivateLoopMount(at("ext4.img"), QFile::encodeName(at("ext4")), 16);
        // The last argument makes this one read-only; the table and destination tests expect it to
        // be so.
        s_ext4ro = new PrivateLoopMount(at("ext4ro.img"), QFile::encodeName(at("ext4ro")), 16, "ext4", true);
        for (const auto* mount : {s_ext4, s_ext4ro}) {
            if (!mount->error().isEmpty())
                s_skip = mount->error();
        }
        if (!s_tmpfs->error().isEmpty())
            s_skip = s_tmpfs->error();
    }
    static void TearDownTestSuite()
    {
        // The reverse of the set-up: the mounts go before the folder that holds their images and
        // mount points. Deleting a null pointer does nothing, so a set-up that stopped early is
        // fine too.
        delete s_ext4ro;
        delete s_ext4;
        delete s_tmpfs;
        delete s_dir;
    }
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, where at() and the mounts would be
        // used through null pointers.
        if (!s_skip.isEmpty())
            GTEST_SKIP() << s_skip.toStdString();
    }

    static QString at(const QString& name) { return s_dir->filePath(name); }
    // The kernel's name of the device, "loop0" for "/dev/loop0", as WholeDiskOfNode returns it and
    // /sys/fs/ext4 uses it.
    static QString diskOf(const PrivateLoopMount& mount) { return QFileInfo(mount.device()).fileName(); }

    static QString s_skip;
    static QTemporaryDir* s_dir;
    static PrivateTmpfs* s_tmpfs;
    static PrivateLoopMount* s_ext4;
    static PrivateLoopMount* s_ext4ro;
};

QString MountQuestionsTest::s_skip;
QTemporaryDir* MountQuestionsTest::s_dir = nullptr;
PrivateTmpfs* MountQuestionsTest::s_tmpfs = nullptr;
PrivateLoopMount* MountQuestionsTest::s_ext4 = nullptr;
PrivateLoopMount* MountQuestionsTest::s_ext4ro = nullptr;

// df prints a heading and then the number, so the last line is the value; -B1 makes it bytes
// rather than 1 KiB blocks.
quint64 dfAvailable(const QString& path)
{
    return toolOutput("df", {"-B1", "--output=avail", path}).split('\n', Qt::SkipEmptyParts).last().trimmed().toULongLong();
}

TEST_F(MountQuestionsTest, FreeSpaceIsWhatDfReports)
{
    // Uses up part of the tmpfs: with 4 KiB pages 100000 bytes take 25 pages, 102400 bytes, which
    // leaves at most 946176 of the 1048576.
    ASSERT_TRUE(writeFile(at("tmpfs/some"), QByteArray(100000, 'x')));
    // A file gives the figure of the file system it lies on. On ext4, df leaves out blocks
    // reserved for root, so a count of all the free blocks would differ where there are such
    // blocks.
    for (const QString& path : {at("tmpfs"), at("tmpfs/some"), at("ext4")}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(Utils::GetFreeSpaceInBytes(path), dfAvailable(path));
    }
    EXPECT_LT(Utils::GetFreeSpaceInBytes(at("tmpfs")), quint64(1 << 20));
    // All bits set is the answer for "unknown", for a missing path as for an empty one, so that it
    // cannot be mistaken for a full disk's 0.
    EXPECT_EQ(Utils::GetFreeSpaceInBytes(at("tmpfs/missing")), ~quint64(0));
    EXPECT_EQ(Utils::GetFreeSpaceInBytes(QString()), ~quint64(0));
}

TEST_F(MountQuestionsTest, MountPointIsWhatFindmntReports)
{
    QDir().mkpath(at("ext4/a/b"));
    // The links cross from one file system to another: "tmpfs/to-ext4" lies on the tmpfs, but its
    // mount point is that of the ext4 it leads to, also when the link is in the middle of the
    // path.
    ASSERT_TRUE(QFile::link(at("ext4/a"), at("tmpfs/to-ext4")));
    ASSERT_TRUE(QFile::link(at("tmpfs"), at("removable/to-tmpfs")));
    for (const QString& path : {at("tmpfs"), at("ext4/a/b"), at("tmpfs/to-ext4"), at("tmpfs/to-ext4/b"),
                                at("removable/to-tmpfs"), at("ext4ro"), s_dir->path()}) {
        SCOPED_TRACE(path.toStdString());
        QString mountPoint;
        EXPECT_TRUE(Utils::GetPathMountPoint(path, mountPoint));
        EXPECT_EQ(mountPoint, toolOutput("findmnt", {"-n", "-o", "TARGET", "-T", path}).trimmed());
    }
    // A failed call must clear the caller's string, not leave the old text in it.
    QString mountPoint = QStringLiteral("stale");
    EXPECT_FALSE(Utils::GetPathMountPoint(at("ext4/missing"), mountPoint));
    EXPECT_TRUE(mountPoint.isEmpty());
}

TEST_F(MountQuestionsTest, TableReadsReadOnlyAndEscapedMountPoints)
{
    const QString spaced = at("tmpfs/with space");
    QDir().mkpath(spaced);
    // Mounted inside the other tmpfs, so both mount points are parents of the path looked up below
    // and the deeper one has to win. The space in its name is escaped in the kernel's table.
    PrivateTmpfs inner(QFile::encodeName(spaced), "size=64k");
    ASSERT_TRUE(inner.error().isEmpty()) << inner.error().toStdString();
    const QList<Utils::MountEntry> table = Utils::ReadMountTable();
    // "x" is never created: the lookup needs only the path's text and the table.
    const Utils::MountEntry* found = Utils::FindMountOf(table, spaced + "/x");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->mountPoint, spaced);
    EXPECT_EQ(found->fsType, "tmpfs");
    EXPECT_FALSE(found->readOnly);
    found = Utils::FindMountOf(table, at("ext4ro"));
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->readOnly);
    EXPECT_EQ(found->fsType, "ext4");
    EXPECT_EQ(found->source, s_ext4ro->device());
}

TEST_F(MountQuestionsTest, SplitsExistingAndCreatedParts)
{
    QDir().mkpath(at("tmpfs/x/y"));
    ASSERT_TRUE(writeFile(at("tmpfs/file"), "f"));
    // The existing part is the deepest folder that is there; the rest is relative to it, without a
    // slash in front. A slash at the end and ".." are resolved first: "x/../x/new" splits into "x"
    // and "new".
    const struct {
        QString path;
        QString existing;
        QString creating;
    } cases[] = {
        {at("tmpfs/x/y"), at("tmpfs/x/y"), ""},
        {at("tmpfs/x/y/"), at("tmpfs/x/y"), ""},
        {at("tmpfs/x/new/deeper"), at("tmpfs/x"), "new/deeper"},
        {at("tmpfs/x/../x/new"), at("tmpfs/x"), "new"},
        {at("tmpfs/file/under"), at("tmpfs"), "file/under"},   // a file is no folder to create in
        {"/zlv-no-such-root/a", "/", "zlv-no-such-root/a"},
        {"/", "/", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString existing;
        QString creating;
        Utils::FindExistingAndCreatingDirectories(c.path, existing, creating);
        EXPECT_EQ(existing, c.existing);
        EXPECT_EQ(creating, c.creating);
    }
}

TEST_F(MountQuestionsTest, DetachedVolumeUnderRemovableFolders)
{
    // The test's own /media and /mnt: a tmpfs over each, seen by this process alone.
    PrivateTmpfs media("/media", "size=64k");
    // Both must be mounted before the folders below are made, or these would be created in the
    // machine's own /media and /mnt.
    PrivateTmpfs mnt("/mnt", "size=64k");
    ASSERT_TRUE(media.error().isEmpty()) << media.error().toStdString();
    ASSERT_TRUE(mnt.error().isEmpty()) << mnt.error().toStdString();
    QDir().mkpath("/media/usb");
    QDir().mkpath("/mnt/disk");
    // Declared after mnt, on which it is mounted, and so destroyed before it.
    PrivateLoopMount volume(at("volume.img"), "/mnt/disk", 16);
    ASSERT_TRUE(volume.error().isEmpty()) << volume.error().toStdString();

    // What counts is whether a volume is mounted at the folder below /media or /mnt, not whether
    // the path exists. "/mnt/disk/../usb" means "/mnt/usb", which has no volume, although its text
    // begins with the mounted "/mnt/disk".
    const struct {
        const char* path;
        bool detached;
    } cases[] = {
        {"/media/usb", true},            // a folder on the tmpfs: no volume there
        {"/media/usb/VMs/new", true},
        {"/media/gone/VMs", true},       // the folder itself does not exist
        {"/mnt/disk", false},
        {"/mnt/disk/VMs/new", false},
        {"/mnt/disk/../usb", true},
        {"/media", false},               // the removable folder itself
        {"/tmp/VMs", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Utils::CheckIfPathIsOnDetachedVolume(QString::fromLatin1(c.path)), c.detached);
    }
}

TEST_F(MountQuestionsTest, DestinationFoldersAreWritableVolumesOfOtherDisks)
{
    const QString ext4Disk = diskOf(*s_ext4);
    // The loop device has no partitions here, so it is its own whole disk. A folder is no device
    // node and gives an empty name.
    EXPECT_EQ(Utils::WholeDiskOfNode(s_ext4->device()), ext4Disk);
    EXPECT_TRUE(Utils::WholeDiskOfNode(at("tmpfs")).isEmpty());

    QStringList folders = Utils::ListDestinationFolders({});
    EXPECT_TRUE(folders.contains(at("ext4"))) << folders.join(' ').toStdString();
    EXPECT_FALSE(folders.contains(at("ext4ro"))) << "read-only";
    EXPECT_FALSE(folders.contains(at("tmpfs"))) << "no block device";
    EXPECT_FALSE(folders.contains("/")) << "the root's disk";
    // removeDuplicates returns how many entries it took out, so 0 means that each folder was
    // listed once.
    EXPECT_EQ(folders.removeDuplicates(), 0);

    // The same volume that was offered above drops out once its disk is among the excluded ones.
    EXPECT_FALSE(Utils::ListDestinationFolders({ext4Disk}).contains(at("ext4"))) << "a migrated disk";

    // A file of the volume bound over another file is no folder.
    ASSERT_TRUE(writeFile(at("ext4/hosts"), "h"));
    // A bind mount of a file needs an existing file as its target.
    ASSERT_TRUE(writeFile(at("tmpfs/hosts"), ""));
    // This mount has the writable ext4 as its source and would pass on its disk and options alone;
    // only being a file rules it out.
    ASSERT_EQ(mount(QFile::encodeName(at("ext4/hosts")).constData(), QFile::encodeName(at("tmpfs/hosts")).constData(),
                    nullptr, MS_BIND, nullptr), 0);
    EXPECT_FALSE(Utils::ListDestinationFolders({}).contains(at("tmpfs/hosts")));
    // Takes the bind mount away again, since it would otherwise stay for the later tests and keep
    // the ext4 volume in use.
    umount2(QFile::encodeName(at("tmpfs/hosts")).constData(), MNT_DETACH);
}

// An ext4 that an error turned read-only (errors=remount-ro) keeps its mount "rw" and says so in
// its own options only: it is no longer offered.
TEST_F(MountQuestionsTest, AFileSystemThatAnErrorTurnedReadOnlyIsNotOffered)
{
    QDir().mkpath(at("failing"));
    // The extra arguments set what this ext4 does on an error: turn itself read-only instead of
    // carrying on.
    PrivateLoopMount failing(at("failing.img"), QFile::encodeName(at("failing")), 16, "ext4", false,
                             {"-e", "remount-ro"});
    ASSERT_TRUE(failing.error().isEmpty()) << failing.error().toStdString();
    // Being offered before the error shows that the error alone is what removes it from the list
    // later.
    ASSERT_TRUE(Utils::ListDestinationFolders({}).contains(at("failing")));
    // Writing to this ext4 file in sysfs makes the kernel report an error on that file system,
    // which sets off the behaviour chosen above.
    ASSERT_TRUE(writeFile("/sys/fs/ext4/" + diskOf(failing) + "/trigger_fs_error", "test"));
    // A precondition of the checks below: the write has to fail, or the error did not take effect.
    ASSERT_FALSE(writeFile(at("failing/new"), "x")) << "the file system still writes";

    // The table must be read after the error, as the entries are a snapshot of the moment they
    // were read.
    const QList<Utils::MountEntry> table = Utils::ReadMountTable();
    const Utils::MountEntry* found = Utils::FindMountOf(table, at("failing"));
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->readOnly);
    EXPECT_FALSE(Utils::ListDestinationFolders({}).contains(at("failing")));
}

// Read-only is either the mount's options or its file system's, where a file system that stopped
// writing after an error says so ("emergency_ro", "shutdown") while its mount stays "rw".
TEST(MountTable, ReadOnlyIsTheMountsOrItsFileSystems)
{
    // The options have to be compared whole: "errors=remount-ro" ends in "ro" but only says what
    // would happen on an error, so the fourth case is writable while the third, with a separate
    // "ro", is not.
    const struct {
        const char* mountOptions;
        const char* superOptions;
        bool readOnly;
    } cases[] = {
        {"rw,relatime", "rw", false},
        {"ro,relatime", "rw", true},
        {"rw,relatime", "ro,errors=remount-ro", true},
        {"rw,relatime", "rw,errors=remount-ro", false},
        {"rw,relatime", "rw,errors=remount-ro,emergency_ro", true},
        {"rw,relatime", "rw,shutdown", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.superOptions);
        QTemporaryDir root;
        QDir(root.path()).mkpath("proc/self");
        // The fields before " - " hold the mount's own options and the last field those of the
        // file system, so each case puts its two texts in different places of one line.
        ASSERT_TRUE(writeFile(root.filePath("proc/self/mountinfo"),
                              QByteArray("40 22 8:17 / /media/usb ") + c.mountOptions +
                                  " shared:9 - ext4 /dev/sdb1 " + c.superOptions + "\n"));
        setHostRoot(root.path());
        const QList<Utils::MountEntry> table = Utils::ReadMountTable();
        // Reset right after the read and before the assertion, which leaves the test on failure
        // and would otherwise keep the fixture root for the tests that follow.
        setHostRoot(QString());
        ASSERT_EQ(table.size(), 1);
        EXPECT_EQ(table[0].readOnly, c.readOnly);
    }
}

} // namespace
