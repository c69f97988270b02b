// Copying installation files through the library: a real tree copied whole (diff -r), modes and
// times kept, the statuses of a missing source and a failed copy, and a scenario's own status.

#include "platform/zragent/tests/ScenarioSession.h"

#include "testsupport/Tool.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds a folder tree on disk, has the library copy it and compares the two sides. copyFiles
// checks that the call itself succeeded and hands back the separate status in which the copy's
// outcome is reported. makeTree supplies the source, diff compares names and contents, and statOf
// covers the modes and times that diff does not look at. makeTree leaves a folder without write
// permission, so the tests restore that permission on the source and the copies at the end, to let
// their contents be deleted.
const ZRV_STATUS kNotFound = 0x8B57009u;
const ZRV_STATUS kFailed = 0x8000002u;

ZRV_STATUS copyFiles(ZRV_HANDLE migration, const QString& from, const QString& to)
{
    ZRV_STATUS status = 0;
    EXPECT_EQ(ZRV_S_OK, ZlvZRVMigration_CopyVmOsInstallFiles(migration, QFile::encodeName(from).constData(),
                                                             QFile::encodeName(to).constData(), &status));
    return status;
}

// Uses lstat so that a symbolic link is described itself, not the file or folder it points to.
struct stat statOf(const QString& path)
{
    struct stat st = {};
    EXPECT_EQ(0, ::lstat(QFile::encodeName(path).constData(), &st)) << path.toStdString();
    return st;
}

// A tree like an installation disc's: thousands of small files in nested folders with non-ASCII
// names, one larger file, a read-only folder and file, a link and set times.
void makeTree(const QString& root, int smallFiles)
{
    QDir().mkpath(root + "/AMD64/Sources/Größe/ÉtÉ");
    for (int i = 0; i < smallFiles; ++i) {
        // Spreads the files over 50 folders: file 53 goes to d3 and holds the text 419707, which
        // is 53 * 7919. The differing contents let diff notice files that were swapped.
        const QString folder = QString("%1/AMD64/Sources/d%2").arg(root).arg(i % 50);
        QDir().mkpath(folder);
        writeFile(QString("%1/f%2-ü.inf").arg(folder).arg(i), QByteArray::number(i * 7919));
    }
    // The 17 bytes beyond 3 MiB make a copy in power-of-two blocks of 32 bytes or more end with a
    // partial block. In the fill below, i / 4096 shifts the pattern by one for each 4 KiB, so
    // neighbouring blocks differ and a misplaced one is noticed.
    QByteArray large(3 * 1024 * 1024 + 17, '\0');
    for (int i = 0; i < large.size(); ++i)
        large[i] = char(i * 31 + i / 4096);
    writeFile(root + "/AMD64/Sources/Größe/ÉtÉ/install.wim", large);
    writeFile(root + "/AMD64/readonly.txt", "kept read-only");
    ::symlink("Sources/Größe", QFile::encodeName(root + "/AMD64/link").constData());
    // The first entry is the access time, the second the modification time, with a nanosecond part
    // that a copy in whole seconds would lose. Both are set after the contents are written,
    // because writing a file or adding to a folder changes its modification time.
    const struct timespec times[2] = {{1000000000, 5}, {1200000000, 123456789}};
    ::utimensat(AT_FDCWD, QFile::encodeName(root + "/AMD64/readonly.txt").constData(), times, 0);
    ::chmod(QFile::encodeName(root + "/AMD64/readonly.txt").constData(), 0444);
    ::utimensat(AT_FDCWD, QFile::encodeName(root + "/AMD64/Sources/Größe").constData(), times, 0);
    ::chmod(QFile::encodeName(root + "/AMD64/Sources/Größe").constData(), 0555);
}

TEST(ZrAgentInstallFiles, CopiesTheWholeTreeWithModesAndTimes)
{
    ScenarioSession s("{}");
    ASSERT_EQ(ZRV_S_OK, s.rc);
    QTemporaryDir dir;
    makeTree(dir.filePath("disc"), 5000);
    const QString dest = dir.filePath("temp data");

    ASSERT_EQ(ZRV_STATUS_SUCCESS, copyFiles(s.migration, dir.filePath("disc/AMD64"), dest));
    const SandboxResult diff = runTool("diff", {"-r", "--no-dereference", dir.filePath("disc/AMD64"), dest});
    EXPECT_EQ(0, diff.exitCode) << diff.out.left(2000).toStdString();
    // One file, one folder and one link are checked. The folder is the telling case: its time
    // survives only if it is set after the files inside have been written.
    for (const char* name : {"/readonly.txt", "/Sources/Größe", "/link"}) {
        const struct stat from = statOf(dir.filePath("disc/AMD64") + name);
        const struct stat to = statOf(dest + name);
        EXPECT_EQ(from.st_mode, to.st_mode) << name;
        EXPECT_EQ(from.st_mtim.tv_sec, to.st_mtim.tv_sec) << name;
        EXPECT_EQ(from.st_mtim.tv_nsec, to.st_mtim.tv_nsec) << name;
    }
    EXPECT_TRUE(S_ISLNK(statOf(dest + "/link").st_mode));
    ::chmod(QFile::encodeName(dir.filePath("disc/AMD64/Sources/Größe")).constData(), 0755);
    ::chmod(QFile::encodeName(dest + "/Sources/Größe").constData(), 0755);
}

// From a file system of another type the kernel refuses to copy across, through the buffer.
TEST(ZrAgentInstallFiles, CopiesAcrossFileSystems)
{
    if (!QDir("/dev/shm").exists())
        GTEST_SKIP() << "no /dev/shm";
    ScenarioSession s("{}");
    ASSERT_EQ(ZRV_S_OK, s.rc);
    QTemporaryDir source(QDir("/dev/shm").filePath("install-files-XXXXXX"));
    ASSERT_TRUE(source.isValid());
    makeTree(source.filePath("disc"), 20);
    // This destination already exists, unlike the one in the whole-tree test, so the copy has to
    // fill an existing folder.
    QTemporaryDir dest;
    ASSERT_EQ(ZRV_STATUS_SUCCESS, copyFiles(s.migration, source.filePath("disc"), dest.path()));
    EXPECT_TRUE(toolSucceeds("diff", {"-r", "--no-dereference", source.filePath("disc"), dest.path()}));
    ::chmod(QFile::encodeName(source.filePath("disc/AMD64/Sources/Größe")).constData(), 0755);
    ::chmod(QFile::encodeName(dest.filePath("AMD64/Sources/Größe")).constData(), 0755);
}

TEST(ZrAgentInstallFiles, StatusOfAMissingSourceAFailedCopyAndAScenarioOwn)
{
    QTemporaryDir dir;
    makeTree(dir.filePath("disc"), 3);
    writeFile(dir.filePath("a file"), "x");
    {
        ScenarioSession s("{}");
        ASSERT_EQ(ZRV_S_OK, s.rc);
        // A missing folder, a missing folder directly below the root and a source that is a plain
        // file all count as not found.
        EXPECT_EQ(kNotFound, copyFiles(s.migration, dir.filePath("no disc/AMD64"), dir.filePath("out")));
        EXPECT_EQ(kNotFound, copyFiles(s.migration, "/AMD64", dir.filePath("out")));
        EXPECT_EQ(kNotFound, copyFiles(s.migration, dir.filePath("a file"), dir.filePath("out")));
        // Here the source is good and the destination cannot be used: it is a file, lies below a
        // file, or is an empty path.
        EXPECT_EQ(kFailed, copyFiles(s.migration, dir.filePath("disc"), dir.filePath("a file")));
        EXPECT_EQ(kFailed, copyFiles(s.migration, dir.filePath("disc"), dir.filePath("a file/below")));
        EXPECT_EQ(kFailed, copyFiles(s.migration, dir.filePath("disc"), ""));
        // A second copy replaces the first's read-only files and folders.
        for (int run = 0; run < 2; ++run)
            EXPECT_EQ(ZRV_STATUS_SUCCESS, copyFiles(s.migration, dir.filePath("disc"), dir.filePath("again"))) << run;
        EXPECT_TRUE(toolSucceeds("diff", {"-r", "--no-dereference", dir.filePath("disc"), dir.filePath("again")}));
        ::chmod(QFile::encodeName(dir.filePath("again/AMD64/Sources/Größe")).constData(), 0755);
    }
    // The source exists and the destination is usable, so the failure can only come from the
    // scenario. The missing output folder shows that nothing was copied.
    ScenarioSession s(R"({"source": {"computer": {"copyInstallFilesStatus": "0x8000002"}}})");
    ASSERT_EQ(ZRV_S_OK, s.rc);
    EXPECT_EQ(kFailed, copyFiles(s.migration, dir.filePath("disc"), dir.filePath("out")));
    EXPECT_FALSE(QDir(dir.filePath("out")).exists());
    ::chmod(QFile::encodeName(dir.filePath("disc/AMD64/Sources/Größe")).constData(), 0755);
}

} // namespace
