/*
 * Checks the archive extractor against GNU tar on the same archives, against crafted archives with
 * hostile or unusual layouts, and through its small helper functions. snapshot() turns a directory
 * tree into a map of text lines, which makes two trees comparable, and listing() keeps just the
 * names. The crafted archives are written by a Python script that runs in the fixture's SetUp(),
 * before the test body extracts them. In the extraction checks 0 means success, 1 that something
 * was refused or failed although the rest may have been unpacked, and -1 that the caller
 * cancelled.
 */
#include "common/TarGzExtractor.h"

#include "testsupport/Sandbox.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kSourceDir = ZLV_SOURCE_DIR;
// The extractor as a program called with an archive and a destination. The full-disk test needs
// this form, since the sandbox runs commands and not functions.
const QString kDriver = QString(ZLV_BINARY_DIR) + "/common/tests/tgz_driver";

// The result is a temporary: its constData() is valid only until the end of the full expression,
// so pass it straight to a call and do not store the pointer.
QByteArray local(const QString& path)
{
    return QFile::encodeName(path);
}

// What a tree holds, one line per entry: type, mode, mtime (not for links), content or link target.
QMap<QString, QString> snapshot(const QString& root)
{
    QMap<QString, QString> tree;
    // Hidden brings in names with a leading dot, and System brings in links whose target is
    // missing. Links to directories are listed but not entered.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList paths{root};
    while (it.hasNext())
        paths << it.next();
    for (const QString& path : paths) {
        struct stat st;
        // lstat describes a link itself, so a dangling link gets its line instead of being
        // skipped.
        if (lstat(local(path).constData(), &st) != 0)
            continue;
        // The octal mode includes the file type: a regular file with 0644 reads "100644", so a
        // file in the place of a directory shows up as a difference.
        QString line = QString("mode %1").arg(st.st_mode, 0, 8);
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink adds no terminating zero, so the length has to come from its result.
            const ssize_t n = readlink(local(path).constData(), target, sizeof target);
            line += " -> " + QString::fromUtf8(target, int(n));
        } else {
            line += QString(" mtime %1").arg(qint64(st.st_mtim.tv_sec));
            if (S_ISREG(st.st_mode)) {
                QFile f(path);
                f.open(QIODevice::ReadOnly);
                line += " " + QString::fromLatin1(f.readAll().toHex());
            }
        }
        tree.insert(QDir(root).relativeFilePath(path), line);
    }
    // The destination itself is the caller's.
    tree.remove(".");
    return tree;
}

// Every entry below root, relative, sorted.
QStringList listing(const QString& root)
{
    QStringList names = snapshot(root).keys();
    names.sort();
    return names;
}

// A path and all its parent directories, as extraction creates them.
QStringList withParents(const QString& path)
{
    // For example "a/b/c" gives "a", "a/b" and "a/b/c". Empty parts are dropped, so a leading or
    // doubled "/" adds nothing.
    QStringList all;
    const QStringList parts = path.split('/', Qt::SkipEmptyParts);
    for (int i = 1; i <= parts.size(); ++i)
        all << QStringList(parts.mid(0, i)).join('/');
    return all;
}

// Sets access and modification time alike. A link would get the time itself, not the file it
// points to.
void setMtime(const QString& path, time_t mtime)
{
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, local(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0) << path.toStdString();
}

// The order matters. The mode is set after writing, because a 0444 file could not be opened for
// writing and a write can clear the setuid bit; chmod also ignores the umask. The time comes last,
// as writing would change it.
void writeFile(const QString& path, const QByteArray& data, int mode, time_t mtime)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
    f.close();
    ASSERT_EQ(chmod(local(path).constData(), mode), 0);
    setMtime(path, mtime);
}

class TarGzExtractorTest : public ::testing::Test {
protected:
    // Only builds a name below the test's own temporary directory; nothing is created.
    QString path(const QString& name) const { return tmp.filePath(name); }

    QTemporaryDir tmp;
    TraceLogCapture log;
};

// ---- Archives made by GNU tar unpack as GNU tar unpacks them ----------------------------------------

class GnuTarFormats : public TarGzExtractorTest, public ::testing::WithParamInterface<const char*> {
protected:
    // A tree with what the format can hold.
    void buildTree(const QString& src, bool gnu)
    {
        const time_t t = 1500000000;
        writeFile(src + "/plain.txt", "plain text\n", 0644, t);
        writeFile(src + "/run.sh", "#!/bin/sh\necho hi\n", 0755, t + 1);
        writeFile(src + "/secret", QByteArray(5000, 's'), 0600, t + 2);
        writeFile(src + "/empty", "", 0640, t + 3);
        writeFile(src + "/old", "from 1980\n", 0444, 315532800);
        writeFile(src + "/setuid", "s\n", 04755, t);
        // 100 characters fill the name field of a tar header to its last byte, leaving no room for
        // a terminating zero.
        writeFile(src + "/" + QString(100, 'n'), "hundred\n", 0644, t);
        // A 155-character directory: the ustar prefix field, full.
        writeFile(src + "/" + QString(99, 'd') + "/" + QString(55, 'e') + "/f", "prefixed\n", 0644, t);
        writeFile(src + "/locked/inner", "inner\n", 0600, t);
        // 1 MiB is 2048 tar blocks of 512 bytes, so the content spans many reads.
        writeFile(src + "/sub/deeper/file", QByteArray(1 << 20, 'z'), 0644, t);
        // The link targets are relative, so the same links are valid in the source, in GNU tar's
        // copy and in the extractor's.
        ASSERT_TRUE(QFile::link("plain.txt", src + "/link"));
        ASSERT_TRUE(QFile::link("../plain.txt", src + "/sub/up"));
        ASSERT_TRUE(QFile::link("nowhere", src + "/dangling"));
        // Only for the GNU format: a ustar header holds at most a 155-character prefix and a
        // 100-character name, so tar could not store the 300-character path.
        if (gnu) {
            // 300 characters: a long-name record; a link target past 100 characters: a long-link record.
            const QString longPath = QString(150, 'g') + "/" + QString(149, 'h');
            writeFile(src + "/" + longPath, "long\n", 0644, t);
            ASSERT_TRUE(QFile::link(longPath, src + "/longlink"));
        }
        // Directories last, deepest first, so that writing into them does not change their times.
        ASSERT_EQ(chmod(local(src + "/locked").constData(), 0700), 0);
        for (const char* dir : {"/sub/deeper", "/sub", "/locked"})
            setMtime(src + dir, 400000000);
        setMtime(src + "/" + QString(99, 'd') + "/" + QString(55, 'e'), t);
        setMtime(src + "/" + QString(99, 'd'), t);
        if (gnu)
            setMtime(src + "/" + QString(150, 'g'), t);
        setMtime(src, t);
    }
};

TEST_P(GnuTarFormats, SameTreeAsGnuTar)
{
    const QString format = GetParam();
    const QString src = path("src"), ref = path("ref"), out = path("out"), archive = path("a.tgz");
    buildTree(src, format == "gnu");
    // The top-level names are packed instead of ".", so the archive has no entry for the
    // destination itself.
    const QStringList top = QDir(src).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    ASSERT_TRUE(toolSucceeds("tar", QStringList{"--format=" + format, "-C", src, "-czf", archive} + top));
    ASSERT_TRUE(QDir().mkpath(ref));
    ASSERT_TRUE(toolSucceeds("tar", {"-xzf", archive, "-C", ref}));

    // The destination does not exist yet: the extractor has to create it, while tar needed its
    // directory made beforehand.
    ASSERT_TRUE(toolSucceeds(kDriver, {archive, out}));

    const QMap<QString, QString> expected = snapshot(ref), got = snapshot(out);
    // The names are compared first, so an extra entry is noticed too; the loop below only walks
    // what GNU tar produced.
    EXPECT_EQ(got.keys(), expected.keys());
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(got.value(it.key()), it.value()) << it.key().toStdString();
    // A second comparison that does not depend on snapshot(). Links are compared by their targets
    // instead of being followed.
    EXPECT_TRUE(toolSucceeds("diff", {"-r", "--no-dereference", ref, out}));
}

INSTANTIATE_TEST_SUITE_P(Formats, GnuTarFormats, ::testing::Values("gnu", "ustar"));

// ---- Crafted archives ------------------------------------------------------------------------------

struct Crafted {
    const char* archive;
    // A 1 does not mean an empty destination: entries says what must have been unpacked all the
    // same.
    int result;
    // Parent directories may be left out, as the test adds them: "x/y/z" also expects "x" and
    // "x/y".
    QStringList entries;  // everything under the destination afterwards ("<outside>" stands for that path)
};

class FixtureArchives : public TarGzExtractorTest {
protected:
    // The script gets the "outside" path so that archives can aim at it. That directory starts
    // empty, and the tests check that nothing arrives there.
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(path("arch")));
        ASSERT_TRUE(QDir().mkpath(path("outside")));
        ASSERT_TRUE(toolSucceeds("python3", {kSourceDir + "/common/tests/tgz_fixtures.py", path("arch"), path("outside")}));
    }
};

class CraftedArchives : public FixtureArchives, public ::testing::WithParamInterface<Crafted> {};

TEST_P(CraftedArchives, ExtractInsideOnly)
{
    const Crafted& row = GetParam();
    const QString dest = path("dest");
    EXPECT_EQ(tgz_extract(local(path("arch/") + row.archive).constData(), local(dest).constData(), nullptr, 0),
              row.result);

    QStringList expected;
    for (QString entry : row.entries) {
        // The leading "/" is cut off because the path is expected below the destination:
        // "/tmp/t/outside" becomes "tmp/t/outside".
        entry.replace("<outside>", path("outside").mid(1));
        expected << withParents(entry);
    }
    // Entries can share parents: "locked/inner" and "locked/empty" both add "locked", while
    // listing() has each name once and in sorted order.
    expected.removeDuplicates();
    expected.sort();
    EXPECT_EQ(listing(dest), expected);

    // Nothing beside the destination changed.
    EXPECT_EQ(QDir(path("outside")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    // The destination is taken out of the list instead of being expected in it, so the check also
    // holds if nothing was created.
    QStringList beside = QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    beside.removeAll("dest");
    EXPECT_EQ(beside, QStringList() << "arch" << "outside");
}

// Each of these archives must report 1, yet its harmless entries are still unpacked. listing()
// does not enter links, so an expected "l/escaped" also shows that "l" is a real directory there
// and not a link leading out.
INSTANTIATE_TEST_SUITE_P(
    Hostile, CraftedArchives,
    ::testing::Values(Crafted{"dotdot.tgz", 1, {"ok"}}, Crafted{"inner_dotdot.tgz", 1, {"ok"}},
                      Crafted{"dir_dotdot.tgz", 1, {"ok"}},
                      // Extracted below the destination without its leading "/", still reported.
                      Crafted{"absolute.tgz", 1, {"ok", "<outside>/escaped"}},
                      Crafted{"symlink_root.tgz", 1, {"ok", "l/<outside>/escaped"}},
                      Crafted{"symlink_up.tgz", 1, {"ok", "l/escaped"}},
                      Crafted{"symlink_one_up.tgz", 1, {"ok", "l/escaped"}},
                      Crafted{"symlink_inner.tgz", 1, {"ok", "sub", "l"}},
                      Crafted{"symlink_then_file.tgz", 1, {"ok", "f"}},
                      Crafted{"symlink_chain.tgz", 1, {"ok", "x/y/s", "t"}},
                      Crafted{"truncated_data.tgz", 1, {"first"}}, Crafted{"truncated_gzip.tgz", 1, {"first"}},
                      Crafted{"bad_octal.tgz", 1, {"first"}}, Crafted{"long_name_mismatch.tgz", 1, {}}),
    [](const ::testing::TestParamInfo<Crafted>& info) {
        // Test names may hold only letters, digits and underscores, so the ending is cut off:
        // "dotdot.tgz" gives "dotdot".
        return QString(info.param.archive).section('.', 0, 0).toStdString();
    });

// Unusual but valid layouts, which must unpack without an error. The exception is link_twice.tgz,
// which reports 1 and still leaves both of its entries.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CraftedArchives,
    ::testing::Values(Crafted{"file_before_dirs.tgz", 0, {"x/y/z"}},
                      Crafted{"locked_dir.tgz", 0, {"locked/inner", "locked/empty"}},
                      Crafted{"link_twice.tgz", 1, {"before", "l"}},
                      Crafted{"long_link.tgz", 0, {QString(150, 't'), "l"}},
                      Crafted{"ustar_prefix.tgz", 0, {"a/b/c"}}, Crafted{"gnu_prefix_bytes.tgz", 0, {"c"}},
                      // Pax records are passed over: the entry keeps its ustar name.
                      Crafted{"pax.tgz", 0, {"n?", "ok"}},
                      Crafted{"blocks.tgz", 0, {"one", "two"}},
                      Crafted{"long_name_at_read_end.tgz", 0, {"pad", QString(120, 'q')}},
                      Crafted{"hard_link.tgz", 0, {"a", "c"}}),
    [](const ::testing::TestParamInfo<Crafted>& info) {
        return QString(info.param.archive).section('.', 0, 0).toStdString();
    });

class CraftedDetails : public FixtureArchives {
protected:
    // Each call in a test writes to the same "dest", so a second extraction meets the result of
    // the first unless the test removes it in between.
    int extract(const char* archive, tgz_cancel_fn cancel = nullptr, int arg = 0)
    {
        return tgz_extract(local(path("arch/") + archive).constData(), local(path("dest")).constData(), cancel, arg);
    }
    struct stat statOf(const QString& name)
    {
        // Starts zeroed, so after a failed lstat the caller compares zeros and not leftover
        // memory.
        struct stat st {};
        EXPECT_EQ(lstat(local(path("dest/") + name).constData(), &st), 0) << name.toStdString();
        return st;
    }
};

TEST_F(CraftedDetails, AttributesAfterContent)
{
    ASSERT_EQ(extract("locked_dir.tgz"), 0);
    // The directory must show the archive's time although files were created inside it, which
    // changes a directory's time. Its attributes can therefore be applied only after its content.
    // A size of -1 means that the size is not compared.
    const struct {
        const char* name;
        mode_t mode;
        off_t size;
    } rows[] = {{"locked", S_IFDIR | 0700, -1}, {"locked/inner", S_IFREG | 0600, 2}, {"locked/empty", S_IFREG | 0644, 0}};
    for (const auto& row : rows) {
        const struct stat st = statOf(row.name);
        EXPECT_EQ(st.st_mode, row.mode) << row.name;
        EXPECT_EQ(st.st_mtime, 1234567890) << row.name;
        if (row.size >= 0) {
            EXPECT_EQ(st.st_size, row.size) << row.name;
        }
    }
    ASSERT_EQ(extract("long_link.tgz"), 0);
    // symLinkTarget() gives an absolute path, so the destination is put in front of the name
    // stored in the link.
    EXPECT_EQ(QFile::symLinkTarget(path("dest/l")), path("dest/") + QString(150, 't'));
    ASSERT_EQ(extract("ustar_prefix.tgz"), 0);
    QFile f(path("dest/a/b/c"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("prefixed\n"));
}

// Global because the cancel callback gets nothing but an int. It has to be set to 0 before each
// counted run.
int g_cancelCalls;

// Asks to cancel once it has been called more than limit times.
int cancelAfter(int limit)
{
    // With a limit of 12 the first twelve calls answer 0 and the thirteenth asks to cancel.
    return ++g_cancelCalls > limit ? 1 : 0;
}

TEST_F(CraftedDetails, Cancel)
{
    // Called before each block and once at the end: 2 x (header + 8 data blocks) + end block + final ask.
    g_cancelCalls = 0;
    EXPECT_EQ(extract("blocks.tgz", cancelAfter, 1000), 0);
    EXPECT_EQ(g_cancelCalls, 19 + 1);
    EXPECT_EQ(listing(path("dest")), QStringList() << "one" << "two");

    // With the destination gone, the next checks prove that a cancel at the very first call
    // creates nothing, not even the directory.
    QDir(path("dest")).removeRecursively();
    EXPECT_EQ(extract("blocks.tgz", [](int) { return 1; }), -1);
    EXPECT_FALSE(QFileInfo::exists(path("dest")));

    // Cancelled inside "two": "one" stays whole, the cut "two" is removed.
    g_cancelCalls = 0;
    // Calls 1 to 9 cover "one" and call 10 the header of "two". Call 13 cancels before the third
    // data block of "two", when the file is already partly written.
    EXPECT_EQ(extract("blocks.tgz", cancelAfter, 12), -1);
    EXPECT_EQ(listing(path("dest")), QStringList() << "one");

    // Cancelled by the final ask only.
    g_cancelCalls = 0;
    QDir(path("dest")).removeRecursively();
    // Call 20 is the final one. Both files are complete by then and stay, but the result is still
    // -1.
    EXPECT_EQ(extract("blocks.tgz", cancelAfter, 19), -1);
    EXPECT_EQ(listing(path("dest")), QStringList() << "one" << "two");
}

TEST_F(CraftedDetails, EntryThatCannotBeWrittenFailsButExtractionGoesOn)
{
    // A directory stands where the file "one" should go, so that entry cannot be created.
    ASSERT_TRUE(QDir().mkpath(path("dest/one")));
    EXPECT_EQ(extract("blocks.tgz"), 1);
    // The full 4096 bytes, 8 blocks of 512, show that the data of the failed entry was passed over
    // exactly and that reading stayed in step for "two".
    EXPECT_EQ(statOf("two").st_size, 4096);
    EXPECT_TRUE(log.contains("'one'"));
}

// A write that fails (a full file system, in a private mount namespace) removes the cut file.
TEST_F(CraftedDetails, WriteFailureRemovesTheFileAndGoesOn)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    // The small file system exists only inside the sandbox, so the listing has to be made there as
    // well and comes back as output. The driver's exit code is saved in rc because ls would
    // overwrite it. The archive lies outside that mount and stays readable.
    const SandboxResult r = Sandbox(Sandbox::Mount)
                                .tmpfs(path("outside"), "size=64k")
                                .exec({"sh", "-c", "\"$0\" \"$1\" \"$2/dest\"; rc=$?; ls -A \"$2/dest\"; exit $rc",
                                       kDriver, path("arch/full_disk.tgz"), path("outside")});
    ASSERT_TRUE(r.setupError.isEmpty()) << r;
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_EQ(r.out, "small\n");
}

// An archive of a folder's contents ("tar -C dir -czf x .") starts with "./": the destination
// keeps its own mode, whatever that entry says.
TEST_F(CraftedDetails, DestinationKeepsItsOwnMode)
{
    ASSERT_TRUE(QDir().mkpath(path("src/sub")));
    writeFile(path("src/sub/f"), "f\n", 0644, 1500000000);
    ASSERT_EQ(chmod(local(path("src")).constData(), 0777), 0);
    setMtime(path("src"), 1500000000);
    ASSERT_TRUE(toolSucceeds("tar", {"-C", path("src"), "-czf", path("arch/dot.tgz"), "."}));
    ASSERT_TRUE(QDir().mkpath(path("dest")));
    // 0700 differs from the 0777 of the packed folder, so a mode taken over from the "./" entry
    // would show.
    ASSERT_EQ(chmod(local(path("dest")).constData(), 0700), 0);

    EXPECT_EQ(extract("dot.tgz"), 0);
    EXPECT_EQ(statOf("").st_mode, mode_t(S_IFDIR | 0700));
    EXPECT_EQ(statOf("sub/f").st_size, 2);
}

TEST_F(CraftedDetails, FileIsNotWrittenThroughExistingLink)
{
    ASSERT_TRUE(QDir().mkpath(path("dest")));
    // The link's target does not exist. Writing through the link would create it, so its absence
    // afterwards proves that the link was not followed.
    ASSERT_TRUE(QFile::link(path("outside/target"), path("dest/one")));
    EXPECT_EQ(extract("blocks.tgz"), 1);
    EXPECT_FALSE(QFileInfo::exists(path("outside/target")));
    EXPECT_TRUE(S_ISLNK(statOf("one").st_mode));
    // The refused entry does not stop the next one.
    EXPECT_EQ(statOf("two").st_size, 4096);
}

TEST_F(CraftedDetails, ArchiveNameEndings)
{
    const QString base = path("update");
    EXPECT_EQ(tgz_find_archive(local(base).constData()), nullptr);
    // Without an archive to find, extraction reports 1, the same as for a damaged one.
    EXPECT_EQ(tgz_extract(local(base).constData(), local(path("dest")).constData(), nullptr, 0), 1);

    ASSERT_TRUE(QFile::copy(path("arch/blocks.tgz"), base + ".tgz"));
    EXPECT_EQ(QString(tgz_find_archive(local(base).constData())), base + ".tgz");
    ASSERT_TRUE(QFile::copy(path("arch/blocks.tgz"), base + ".tar.gz"));
    // With both files present, ".tar.gz" wins over ".tgz". tgz_extract() is then given the bare
    // name too and finds the archive by its ending.
    EXPECT_EQ(QString(tgz_find_archive(local(base).constData())), base + ".tar.gz");
    EXPECT_EQ(tgz_extract(local(base).constData(), local(path("dest")).constData(), nullptr, 0), 0);
    EXPECT_EQ(listing(path("dest")), QStringList() << "one" << "two");

    // A plain tar is read too, through the ".tar" ending.
    ASSERT_TRUE(toolSucceeds("sh", {"-c", "gzip -dc '" + base + ".tgz' > '" + base + "2.tar'"}));
    EXPECT_EQ(tgz_extract(local(base + "2").constData(), local(path("plain")).constData(), nullptr, 0), 0);
    EXPECT_EQ(listing(path("plain")), QStringList() << "one" << "two");

    EXPECT_EQ(tgz_find_archive(QByteArray(1017, 'a').constData()), nullptr);
    EXPECT_EQ(tgz_find_archive(nullptr), nullptr);
}

TEST_F(CraftedDetails, OpenStream)
{
    gzFile in = gzopen(local(path("arch/blocks.tgz")).constData(), "rb");
    ASSERT_NE(in, nullptr);
    // Reads from a stream that the caller has already opened, so no archive name is looked up.
    EXPECT_EQ(tgz_extract_stream(in, local(path("dest")).constData(), nullptr, 0), 0);
    EXPECT_EQ(listing(path("dest")), QStringList() << "one" << "two");
}

// 1 means that the directory is there afterwards, whether it was just made with its parents or
// existed before. 0 covers a file in the way, a path below a file, the empty path and "/".
TEST_F(TarGzExtractorTest, MakeDir)
{
    EXPECT_EQ(tgz_make_dir(local(path("a/b/c/")).constData()), 1);
    EXPECT_TRUE(QFileInfo(path("a/b/c")).isDir());
    EXPECT_EQ(tgz_make_dir(local(path("a/b")).constData()), 1);
    writeFile(path("file"), "x", 0644, 1);
    EXPECT_EQ(tgz_make_dir(local(path("file")).constData()), 0);
    EXPECT_EQ(tgz_make_dir(local(path("file/below")).constData()), 0);
    EXPECT_EQ(tgz_make_dir(""), 0);
    EXPECT_EQ(tgz_make_dir("/"), 0);
}

TEST(TarGzHelpers, MatchName)
{
    // "*" matches any run of characters, the empty one included, and the pattern has to cover the
    // whole name: "a*c" does not match "abcd". A "/" in the pattern also accepts a "\" in the
    // name, but not the other way round.
    const struct {
        const char* pattern;
        const char* name;
        int match;
    } rows[] = {
        {"*", "", 1},          {"*", "abc", 1},         {"a*c", "abbbc", 1},      {"a*c", "abcd", 0},
        {"a/b", "a\\b", 1},    {"a/b", "a/b", 1},        {"a\\b", "a/b", 0},       {"*.tgz", "x.tgz", 1},
        {"*.tgz", "x.tar", 0}, {"a*b*c", "axxbyyc", 1}, {"abc", "ab", 0},         {"", "", 1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(tgz_match_name(row.pattern, row.name), row.match) << row.pattern << " " << row.name;
}

TEST(TarGzHelpers, FormatTime)
{
    struct tm tm {};
    // Years count from 1900 and months from zero, so month 8 has to come out as "09".
    tm.tm_year = 2014 - 1900;
    tm.tm_mon = 8;
    tm.tm_mday = 4;
    tm.tm_hour = 10;
    tm.tm_min = 39;
    tm.tm_sec = 5;
    // Lets mktime work out whether daylight saving applies. The expected text is in local time as
    // well, so the check does not depend on the machine's time zone.
    tm.tm_isdst = -1;
    EXPECT_STREQ(tgz_format_time(mktime(&tm)), "2014/09/04 10:39:05");
}

} // namespace
