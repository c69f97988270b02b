/*
 * Checks CFileHelper against independent answers: the results of md5sum, df, stat, findmnt and
 * getent where such a tool exists, and fixed expectations elsewhere. Every test works in its own
 * temporary directory and can count the messages that the helpers log. The mount classification
 * tests redirect the host root to that directory, where SetUp has written a made-up mount table,
 * and TearDown resets the redirection. That root and the HOME variable are shared by the whole
 * process, so a test that changes them must restore them.
 */
#include "common/CFileHelper.h"
#include "common/HostRoot.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class FileHelperTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // A failed ASSERT here returns from makeDir alone; the calling test goes on, though it is
    // marked as failed.
    void makeDir(const QString& name) { ASSERT_TRUE(QDir().mkpath(path(name))); }

    TraceLogCapture m_log;
    QTemporaryDir m_dir;
};

// The same size and seed give the same bytes, so a failing digest can be reproduced.
QByteArray pseudoRandom(qint64 size, quint32 seed)
{
    QByteArray data(int(size), Qt::Uninitialized);
    QRandomGenerator generator(seed);
    // Fills whole 32-bit words only. For a size of 16777217 that is 4194304 words, which leaves
    // one byte to the loop below.
    generator.fillRange(reinterpret_cast<quint32*>(data.data()), int(size / 4));
    // Clearing the two low bits gives the first byte not covered by a whole word; if the size is a
    // multiple of four, the loop does not run.
    for (qint64 i = size & ~qint64(3); i < size; ++i)
        data[int(i)] = char(generator.generate());
    return data;
}

// md5sum prints the digest, blanks and the file name, so the part before the first blank is the
// digest.
QString md5sumOf(const QString& file) { return toolOutput("md5sum", {file}).section(' ', 0, 0); }

TEST_F(FileHelperTest, GetFileMD5MatchesMd5sum)
{
    // Covers the empty file, a tiny one, exactly 16 MiB and one byte more. The last two lie on
    // either side of the chunk border that the callback test relies on.
    const qint64 sizes[] = {0, 1, 16 << 20, (16 << 20) + 1};
    for (qint64 size : sizes) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(writeFile(path("data"), pseudoRandom(size, quint32(size))));
        QString digest;
        ASSERT_TRUE(CFileHelper::GetFileMD5(path("data"), digest));
        EXPECT_EQ(digest, md5sumOf(path("data")));
    }
}

TEST_F(FileHelperTest, GetFileMD5AsksBeforeEveryChunkAndCancels)
{
    // Travels through the callback's void pointer, since the lambda captures nothing.
    struct Counter {
        int calls = 0;
        int cancelAt = -1; // call number that cancels
    };
    auto callback = [](void* data) -> int {
        Counter* counter = static_cast<Counter*>(data);
        // The count is raised before the comparison, so calls are numbered from 1 and the default
        // of -1 does not match. A non-zero result asks for cancellation.
        return ++counter->calls == counter->cancelAt ? 1 : 0;
    };

    ASSERT_TRUE(writeFile(path("two-chunks"), pseudoRandom((16 << 20) + 1, 7)));
    ASSERT_TRUE(writeFile(path("empty"), QByteArray()));

    Counter all;
    QString digest;
    ASSERT_TRUE(CFileHelper::GetFileMD5(path("two-chunks"), digest, callback, &all));
    // One byte over 16 MiB takes two chunks, and the callback is asked once for each.
    EXPECT_EQ(all.calls, 2);
    EXPECT_EQ(digest, md5sumOf(path("two-chunks")));

    // Cancels at the first call, before any data has been hashed.
    Counter first{0, 1};
    QString untouched = "untouched";
    EXPECT_FALSE(CFileHelper::GetFileMD5(path("two-chunks"), untouched, callback, &first));
    EXPECT_EQ(first.calls, 1);
    // A cancelled run must not hand out a partial digest, so the caller's string keeps its old
    // value.
    EXPECT_EQ(untouched, QString("untouched"));

    Counter second{0, 2};
    EXPECT_FALSE(CFileHelper::GetFileMD5(path("two-chunks"), untouched, callback, &second));
    // Exactly two calls show that the first chunk was let through and the second question ended
    // the run.
    EXPECT_EQ(second.calls, 2);

    Counter none;
    ASSERT_TRUE(CFileHelper::GetFileMD5(path("empty"), digest, callback, &none));
    // An empty file has no chunk, so the callback is not asked, yet the call succeeds and yields a
    // digest.
    EXPECT_EQ(none.calls, 0);
    EXPECT_EQ(digest, QString("d41d8cd98f00b204e9800998ecf8427e"));

    EXPECT_FALSE(CFileHelper::GetFileMD5(path("missing"), digest));
}

TEST_F(FileHelperTest, GetFileMD5OfAFileThatShrinksFailsInsteadOfCrashing)
{
    // 40 MiB make three chunks of 16, 16 and 8 MiB, so the file can be cut while there is still
    // data to read.
    ASSERT_TRUE(writeFile(path("shrinking"), pseudoRandom(40 << 20, 3)));
    struct Shrink {
        QString file;
        int calls = 0;
    } shrink{path("shrinking")};
    auto callback = [](void* data) -> int {
        Shrink* s = static_cast<Shrink*>(data);
        // At the second question the next chunk starts at 16 MiB, but the file now ends at 1 MiB.
        // Touching a memory mapping beyond the end would raise SIGBUS, so this has to be noticed
        // and reported as a failure.
        if (++s->calls == 2)
            truncate(QFile::encodeName(s->file).constData(), 1 << 20);
        return 0;
    };
    QString digest = "none";
    EXPECT_FALSE(CFileHelper::GetFileMD5(path("shrinking"), digest, callback, &shrink));
    EXPECT_EQ(digest, QString("none"));
}

TEST_F(FileHelperTest, GetStringMD5MatchesMd5sumOfUtf8)
{
    // The last text has characters of two and three bytes in UTF-8, so hashing the UTF-16 units or
    // a Latin-1 form would give another digest.
    const QString texts[] = {"", "abc", QString::fromUtf8("Gr\xc3\xbc\xc3\x9f Gott \xe2\x82\xac")};
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(CFileHelper::GetStringMD5(text), toolOutput("md5sum", {}, text.toUtf8()).section(' ', 0, 0));
    }
}

TEST_F(FileHelperTest, GetDiskAvailableSpaceMatchesStatfsPeers)
{
    quint64 available = 0, total = 0, free = 0;
    ASSERT_EQ(CFileHelper::GetDiskAvailableSpace(m_dir.path(), &available, &total, &free), ZlvResult::Ok);

    // df prints a header line first, hence last(). With -B1 the figures are in bytes and can be
    // compared directly.
    const QStringList df = toolOutput("df", {"-B1", "--output=size,avail", m_dir.path()})
                               .split('\n', Qt::SkipEmptyParts)
                               .last()
                               .split(' ', Qt::SkipEmptyParts);
    // stat prints the block size followed by the total, free and available block counts; each
    // count must be multiplied by the block size to give bytes.
    const QStringList st = toolOutput("stat", {"-f", "-c", "%S %b %f %a", m_dir.path()}).split(' ');
    const quint64 unit = st[0].toULongLong();
    // The total size does not move while others write, so it is compared exactly, unlike the two
    // free counts.
    EXPECT_EQ(total, df[0].toULongLong());
    EXPECT_EQ(total, st[1].toULongLong() * unit);
    // Other work writes to this file system meanwhile; free counts may move. A unit error would be
    // off by orders of magnitude.
    const qint64 slack = 2ll << 30;
    EXPECT_NEAR(double(available), double(df[1].toULongLong()), double(slack));
    EXPECT_NEAR(double(free), double(st[2].toULongLong() * unit), double(slack));
    EXPECT_NEAR(double(available), double(st[3].toULongLong() * unit), double(slack));
    // Free space includes blocks reserved for the superuser, while available space leaves them
    // out.
    EXPECT_LE(available, free);

    quint64 onlyAvailable = 0;
    // The total and free pointers may be left out.
    EXPECT_EQ(CFileHelper::GetDiskAvailableSpace(m_dir.path(), &onlyAvailable), ZlvResult::Ok);
    EXPECT_GT(onlyAvailable, 0u);
}

TEST_F(FileHelperTest, GetDiskAvailableSpaceMapsErrors)
{
    // A regular file in the middle of a path makes statfs fail with ENOTDIR, while a missing
    // directory gives ENOENT. Both must be mapped to PathMissing.
    ASSERT_TRUE(writeFile(path("file"), "x"));
    struct Case {
        QString path;
        ZlvResult expected;
    } cases[] = {{path("missing/dir"), ZlvResult::PathMissing}, {path("file/below"), ZlvResult::PathMissing}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Starting from 1 makes the zero sum below meaningful: all three results must have been
        // reset on failure.
        quint64 available = 1, total = 1, free = 1;
        EXPECT_EQ(CFileHelper::GetDiskAvailableSpace(c.path, &available, &total, &free), c.expected);
        EXPECT_EQ(available + total + free, 0u);
    }
    EXPECT_EQ(m_log.count("CFileHelper::GetDiskAvailableSpace() : statfs() for '" + path("missing/dir") +
                          "' failed. Error code = 2"),
              1);
}

TEST_F(FileHelperTest, GetMountPointAgreesWithFindmnt)
{
    ASSERT_TRUE(writeFile(path("file"), "x"));
    const QString inputs[] = {path("file"), m_dir.path(), "/", "/proc/self/status", "/dev/null"};
    for (const QString& input : inputs) {
        SCOPED_TRACE(input.toStdString());
        // With -T, findmnt looks up the mount that holds the given path, so the input need not be
        // a mount point itself.
        const QString expected = toolOutput("findmnt", {"-n", "-o", "TARGET", "-T", input}).trimmed();
        // Bind mounts of one device are one mount point to a device-number walk; skip those.
        if (QFileInfo(expected).canonicalFilePath() != expected)
            continue;
        EXPECT_EQ(CFileHelper::GetMountPoint(input), expected);
    }
    // A relative path is answered with an empty string and a logged assertion, and does not end
    // the process.
    EXPECT_EQ(CFileHelper::GetMountPoint("relative/path"), QString());
    EXPECT_EQ(m_log.count("ASSERT( QFileInfo(sFilePath).isAbsolute() )"), 1);
    EXPECT_EQ(CFileHelper::GetMountPoint(path("missing")), QString());
}

TEST_F(FileHelperTest, MoveFileRenamesAndReplaces)
{
    ASSERT_TRUE(writeFile(path("from"), "new"));
    // The target exists beforehand, so the move has to replace it rather than refuse.
    ASSERT_TRUE(writeFile(path("to"), "old"));
    EXPECT_TRUE(CFileHelper::MoveFile(path("from"), path("to")));
    EXPECT_FALSE(QFileInfo::exists(path("from")));
    EXPECT_EQ(readFile(path("to")), QByteArray("new"));

    EXPECT_FALSE(CFileHelper::MoveFile(path("missing"), path("to")));
    // The error number is logged in hexadecimal; 0x2 is ENOENT.
    EXPECT_EQ(m_log.count("Unable to move file by error 0x2. sFrom==>sTo:'" + path("missing") + "' ==>'" +
                          path("to") + "'"),
              1);
}

TEST_F(FileHelperTest, SetModificationTimeKeepsAccessTime)
{
    ASSERT_TRUE(writeFile(path("file"), "x"));
    // Gives the file an old access time that differs from the new modification time. System calls
    // such as utimes take both times at once, so a helper that does not pass the old access time
    // on would be caught here.
    ASSERT_EQ(runTool("touch", {"-a", "-d", "@1000000000", path("file")}).exitCode, 0);
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1234567890);
    ASSERT_TRUE(CFileHelper::SetModificationTime(path("file"), when));
    EXPECT_EQ(toolOutput("stat", {"-c", "%X %Y", path("file")}).trimmed(), QString("1000000000 1234567890"));

    EXPECT_FALSE(CFileHelper::SetModificationTime(path("missing"), when));
    EXPECT_EQ(m_log.count("Failed to change modification time of file '" + path("missing") + "' with error: 2"), 1);
}

TEST_F(FileHelperTest, PathNamesAndCanonicalForms)
{
    makeDir("real/dir");
    ASSERT_TRUE(writeFile(path("real/dir/archive.tar.gz"), "x"));
    // The target is relative to the directory of the link, so alias leads to real in the same test
    // directory.
    ASSERT_EQ(symlink("real", QFile::encodeName(path("alias")).constData()), 0);
    // The temporary directory may itself lie below a symbolic link, so the expected canonical path
    // must start from its resolved form.
    const QString canonicalBase = QFileInfo(m_dir.path()).canonicalFilePath();

    // The base name ends at the first dot, not the last, so "archive.tar.gz" gives "archive" and
    // not "archive.tar".
    EXPECT_EQ(CFileHelper::GetBaseName(path("real/dir/archive.tar.gz")), QString("archive"));
    EXPECT_EQ(CFileHelper::GetFileName(path("real/dir/archive.tar.gz")), QString("archive.tar.gz"));
    EXPECT_EQ(CFileHelper::GetParentDir(path("real/dir/archive.tar.gz")), path("real/dir"));
    EXPECT_EQ(CFileHelper::GetCanonicalPath(path("alias/dir")), canonicalBase + "/real/dir");
    // A path that does not exist cannot be resolved. It is just tidied as text: "none/.." drops
    // out and the link name alias stays.
    EXPECT_EQ(CFileHelper::GetCanonicalPath(path("alias/none/../x")), path("alias/x"));

    // Existing paths are equal if they lead to the same place, through links or "..". Missing ones
    // are compared as text with case respected, and an empty path does not equal a real one.
    struct Case {
        QString first, second;
        bool equal;
    } cases[] = {
        {path("alias/dir"), path("real/dir"), true},
        {path("real/dir/../dir"), path("real/dir"), true},
        {path("real"), path("real/dir"), false},
        {path("Missing"), path("missing"), false},
        {path("missing"), path("missing"), true},
        {"", path("real"), false},
        {path("real"), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.first + " vs " + c.second).toStdString());
        EXPECT_EQ(CFileHelper::IsEqualPaths(c.first, c.second), c.equal);
    }
}

TEST_F(FileHelperTest, RemoveInvalidFileNameChars)
{
    // Forbidden characters are dropped without a substitute and outer blanks are trimmed, while
    // inner blanks stay. In the first row the colon, percent sign, angle brackets and question
    // mark go, which leaves "report 50 final".
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"  report: 50% <final>?  ", "report 50 final"},
        {"a\\b/c*d\"e|f", "abcdef"},
        {" \\/:*?\"<>|% ", ""},
        {"plain name", "plain name"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CFileHelper::RemoveInvalidFileNameChars(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST_F(FileHelperTest, GetHomeDirectoryPrefersHomeThenUserDatabase)
{
    const QByteArray saved = qgetenv("HOME");
    qputenv("HOME", "/somewhere/else");
    EXPECT_EQ(CFileHelper::GetHomeDirectory(), QString("/somewhere/else"));
    // An unset HOME forces the fallback to the user database.
    qunsetenv("HOME");
    // Fields are counted from zero, so number 5 of a passwd entry is the home directory.
    const QString fromDatabase = toolOutput("getent", {"passwd", QString::number(getuid())}).section(':', 5, 5);
    EXPECT_EQ(CFileHelper::GetHomeDirectory(), fromDatabase);
    qputenv("HOME", saved);
}

TEST_F(FileHelperTest, FindBracedValueInFile)
{
    // The second line has the key but no braces, so the search must go on. In the third, "{early}"
    // stands before the key and is passed over, and the value ends at the first closing brace
    // after it. The last line shows that the first match wins.
    ASSERT_TRUE(writeFile(path("cfg"), "first line\n"
                                       "uuid without braces\n"
                                       "{early} uuid = {1234-abcd} tail }\n"
                                       "uuid = {second}\n"));
    QString value;
    ASSERT_TRUE(CFileHelper::FindBracedValueInFile(path("cfg"), "uuid", value));
    EXPECT_EQ(value, QString("{1234-abcd}"));
    // The key is matched with case respected.
    EXPECT_FALSE(CFileHelper::FindBracedValueInFile(path("cfg"), "UUID", value));
    EXPECT_FALSE(CFileHelper::FindBracedValueInFile(path("missing"), "uuid", value));
}

TEST_F(FileHelperTest, DeleteEntriesRemovesFilesBeforeDirectories)
{
    makeDir("d/sub");
    ASSERT_TRUE(writeFile(path("d/sub/f"), "x"));
    // A directory that still holds an unlisted file must survive, and neither it nor a missing
    // entry makes the call return false.
    makeDir("busy");
    ASSERT_TRUE(writeFile(path("busy/stays"), "x"));
    // Listed before its file: only the files-first order lets the directory go.
    EXPECT_TRUE(CFileHelper::DeleteEntries({path("d/sub"), path("d/sub/f"), path("busy"), path("missing")}));
    EXPECT_FALSE(QFileInfo::exists(path("d/sub")));
    EXPECT_TRUE(QFileInfo::exists(path("busy/stays")));
}

TEST_F(FileHelperTest, DirTreeHasFiles)
{
    makeDir("empty/a/b");
    makeDir("file/a/b");
    // Hidden files and dangling links are left out of a plain QDir listing, but either one must
    // count as a file here. Directories alone, however deep, do not.
    ASSERT_TRUE(writeFile(path("file/a/b/.hidden"), ""));
    makeDir("link/a");
    ASSERT_EQ(symlink("/nowhere", QFile::encodeName(path("link/a/dangling")).constData()), 0);
    EXPECT_FALSE(CFileHelper::DirTreeHasFiles(path("empty")));
    EXPECT_TRUE(CFileHelper::DirTreeHasFiles(path("file")));
    EXPECT_TRUE(CFileHelper::DirTreeHasFiles(path("link")));
}

TEST_F(FileHelperTest, IsFileUnreadable)
{
    ASSERT_TRUE(writeFile(path("file"), "x"));
    EXPECT_FALSE(CFileHelper::isFileUnreadable(path("file")));
    // A missing file counts as unreadable.
    EXPECT_TRUE(CFileHelper::isFileUnreadable(path("missing")));
}

TEST_F(FileHelperTest, DeviceKindPredicatesAreFalse)
{
    // The answer is false for a full device path, a bare name and an empty string alike.
    for (const char* device : {"/dev/sda", "sdb", ""}) {
        EXPECT_FALSE(CFileHelper::isRootDevice(device));
        EXPECT_FALSE(CFileHelper::isUsbDevice(device));
        EXPECT_FALSE(CFileHelper::isFireWireDevice(device));
        EXPECT_FALSE(CFileHelper::isThunderboltDevice(device));
    }
}

// Mount-table rows that this machine lacks (cifs, nfs, afp, fuseblk) come from a fixture table.
class MountTableTest : public FileHelperTest {
protected:
    // Builds the mount points as real directories, then the table that names them. No row names
    // mnt/home, so it belongs to the ext4 mount at "/".
    void SetUp() override
    {
        for (const char* dir : {"etc", "mnt/share/sub", "mnt/shared", "mnt/nfs", "mnt/afp", "mnt/ntfs",
                                "mnt/with space", "mnt/over", "mnt/home"})
            makeDir(dir);
        const QString m = path("mnt");
        // arg() puts the test directory in for each %1. Mount tables write a blank as \040, which
        // must be decoded before "mnt/with space" can match.
        const QString table = QString("/dev/vda / ext4 rw 0 0\n"
                                      "//server/share %1/share cifs rw 0 0\n"
                                      "/dev/sdb1 %1/share/sub ext4 rw 0 0\n"
                                      "/dev/sdb2 %1/shared ext4 rw 0 0\n"
                                      "filer:/export %1/nfs nfs rw 0 0\n"
                                      "afp_vol %1/afp afpfs rw 0 0\n"
                                      "/dev/sdc1 %1/ntfs fuseblk rw 0 0\n"
                                      "//server/space %1/with\\040space cifs rw 0 0\n"
                                      "//server/hidden %1/over cifs rw 0 0\n"
                                      "/dev/sdd1 %1/over ext4 rw 0 0\n")
                                  .arg(m);
        ASSERT_TRUE(writeFile(path("etc/mtab"), table.toUtf8()));
        setHostRoot(m_dir.path());
    }
    // Runs after a failed test too, so the fixture root does not leak into later tests.
    void TearDown() override { setHostRoot(QString()); }
};

TEST_F(MountTableTest, MountEntriesComeDeepestFirst)
{
    MountEntryList entries;
    ASSERT_EQ(CFileHelper::GetMountEntries(entries), 0);
    ASSERT_EQ(entries.size(), 10);
    EXPECT_EQ(entries.last()->dir, QString("/"));
    // In descending text order a directory comes before its parents, as "/a/b" sorts after "/a".
    // The first entry that holds a path is thus the deepest one. Equal neighbours are allowed
    // because mnt/over is mounted twice.
    for (int i = 1; i < entries.size(); ++i)
        EXPECT_GE(entries[i - 1]->dir, entries[i]->dir);
    const auto share = std::find_if(entries.begin(), entries.end(),
                                    [&](const SmartPtr<MountEntry>& e) { return e->dir == path("mnt/share"); });
    ASSERT_NE(share, entries.end());
    EXPECT_EQ((*share)->device, QString("//server/share"));
    EXPECT_EQ((*share)->type, QString("cifs"));
}

TEST_F(MountTableTest, ClassifiesPathsByTheirOwnMount)
{
    // The columns are independent of each other: nfs is remote but keeps owners, and the fuseblk
    // row is expected to be both remote and NTFS.
    const struct {
        const char* path;
        bool remote;
        bool ntfs;
        bool permsAndOwner;
    } cases[] = {
        {"mnt/share", true, false, false},
        {"mnt/share/sub", false, false, true},     // deeper ext4 mount wins
        {"mnt/shared", false, false, true},        // "/mnt/share" does not own "/mnt/shared"
        {"mnt/nfs", true, false, true},            // NFS keeps owners
        {"mnt/afp", true, false, false},
        {"mnt/ntfs", true, true, false},
        {"mnt/with space", true, false, false},
        {"mnt/over", false, false, true},          // the later of two mounts on one directory is visible
        {"mnt/home", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CFileHelper::isRemotePath(path(c.path)), c.remote);
        EXPECT_EQ(CFileHelper::isLocalPath(path(c.path)), !c.remote);
        EXPECT_EQ(CFileHelper::GetPathLocation(path(c.path)), c.remote ? PL_REMOTE : PL_LOCAL);
        EXPECT_EQ(CFileHelper::isNtfsPartition(path(c.path)), c.ntfs);
        EXPECT_EQ(CFileHelper::isFsSupportPermsAndOwner(path(c.path)), c.permsAndOwner);
    }
    // The second argument lists file system types that are not to count as remote, which turns the
    // cifs share's answer around.
    EXPECT_FALSE(CFileHelper::isRemotePath(path("mnt/share"), {"cifs"}));
    // A missing path gets a third answer and is not taken for local.
    EXPECT_EQ(CFileHelper::GetPathLocation(path("mnt/missing")), PL_UNKNOWN);
}

TEST_F(MountTableTest, UnreadableTableMakesEveryTestFalse)
{
    ASSERT_TRUE(QFile::remove(path("etc/mtab")));
    MountEntryList entries;
    // A return of 1 reports the unreadable table, against 0 for success, and the list stays empty.
    EXPECT_EQ(CFileHelper::GetMountEntries(entries), 1);
    EXPECT_TRUE(entries.isEmpty());
    EXPECT_FALSE(CFileHelper::isRemotePath(path("mnt/share")));
    EXPECT_FALSE(CFileHelper::isNtfsPartition(path("mnt/ntfs")));
    // The message carries the name of the asking function, so the NTFS query above does not add to
    // this count. Error 2 is ENOENT.
    EXPECT_EQ(m_log.count("[isRemotePath] setmntent '" + path("mnt/share") + "' error: 2"), 1);
}

} // namespace
