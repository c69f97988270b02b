#include "common/CFileHelper.h"
#include "common/CSimpleFileHelper.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class SimpleFileHelperTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    void makeFile(const QString& name, const QByteArray& data) { ASSERT_TRUE(writeFile(path(name), data)); }
    void makeDir(const QString& name) { ASSERT_TRUE(QDir().mkpath(path(name))); }
    void makeLink(const QString& target, const QString& name)
    {
        ASSERT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(path(name)).constData()), 0);
    }

    TraceLogCapture m_log;
    QTemporaryDir m_dir;
};

struct ReadCase {
    const char* name;
    QByteArray content;
    unsigned int maxBytes;
    bool fromEnd;
    bool printableOnly;
    QByteArray expected;
};

TEST_F(SimpleFileHelperTest, ReadfromFileTakesHeadOrTailAndCleansText)
{
    const ReadCase cases[] = {
        {"head", "0123456789", 4, false, false, "0123"},
        {"tail", "0123456789", 4, true, false, "6789"},
        {"tail of a shorter file", "0123", 10, true, false, "0123"},
        {"tab replaced, zero ends", QByteArray("a\tb\n\0c", 6), 100, false, true, "a?b\n"},
        {"CR kept, BEL replaced", "x\r\n\ay", 100, false, true, "x\r\n?y"},
        {"non-ASCII kept whole", "gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80", 100, false, true,
         "gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80"},
        {"empty file", "", 100, true, true, ""},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        makeFile("data", c.content);
        QByteArray data = "stale";
        ASSERT_TRUE(CSimpleFileHelper::ReadfromFile(path("data"), c.maxBytes, data, c.fromEnd, c.printableOnly));
        EXPECT_EQ(data, c.expected);
    }
}

TEST_F(SimpleFileHelperTest, ReadfromFileOfMissingFileKeepsData)
{
    QByteArray data = "kept";
    EXPECT_FALSE(CSimpleFileHelper::ReadfromFile(path("missing"), 10, data, false, false));
    EXPECT_EQ(data, QByteArray("kept"));
}

// Sum of the regular files below the directory, as find counts them (links not followed).
static quint64 findSize(const QString& dir)
{
    quint64 sum = 0;
    const QString out = toolOutput("find", {dir, "-type", "f", "-printf", "%s\\n"});
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
        sum += line.toULongLong();
    return sum;
}

TEST_F(SimpleFileHelperTest, GetDirSizeMatchesFindAndSkipsLinks)
{
    makeDir("tree/a/b");
    makeDir("tree/.hidden");
    makeFile("tree/one", QByteArray(1000, 'x'));
    makeFile("tree/a/two", QByteArray(12345, 'y'));
    makeFile("tree/a/b/three", QByteArray(1, 'z'));
    makeFile("tree/.hidden/.four", QByteArray(777, 'w'));
    makeFile("outside", QByteArray(1 << 20, 'o'));
    makeLink(path("outside"), "tree/a/link-to-file");
    makeLink(path("."), "tree/a/b/link-to-dir");

    quint64 size = 1;
    ASSERT_EQ(CFileHelper::GetDirSize(path("tree"), &size), ZlvResult::Ok);
    EXPECT_EQ(size, findSize(path("tree")));
    EXPECT_EQ(size, 1000u + 12345u + 1u + 777u);
}

TEST_F(SimpleFileHelperTest, GetDirSizeRejectsWhatIsNoDirectory)
{
    makeFile("file", "abc");
    makeDir("empty");
    quint64 size = 99;
    EXPECT_EQ(CSimpleFileHelper::GetDirSize(path("file"), &size), ZlvResult::InvalidParam);
    EXPECT_EQ(size, 0u);
    size = 99;
    EXPECT_EQ(CSimpleFileHelper::GetDirSize(path("missing"), &size), ZlvResult::InvalidParam);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(CSimpleFileHelper::GetDirSize(path("empty"), nullptr), ZlvResult::InvalidParam);
    EXPECT_EQ(CSimpleFileHelper::GetDirSize(path("empty"), &size), ZlvResult::Ok);
    EXPECT_EQ(size, 0u);
}

TEST_F(SimpleFileHelperTest, ClearAndDeleteDirRemovesTreeButNeverFollowsLinks)
{
    makeDir("keep/inner");
    makeFile("keep/inner/precious", "do not touch");
    makeFile("keep-file", "do not touch either");
    makeDir("tree/a/b/c");
    makeDir("tree/.hidden");
    makeFile("tree/.hidden/.f", "h");
    makeFile("tree/a/b/c/deep", "d");
    makeLink(path("keep"), "tree/a/link-to-dir");
    makeLink(path("keep-file"), "tree/link-to-file");
    makeLink(path("nowhere"), "tree/a/b/dangling");
    ASSERT_EQ(mkfifo(QFile::encodeName(path("tree/a/fifo")).constData(), 0600), 0);

    EXPECT_TRUE(CFileHelper::ClearAndDeleteDir(path("tree")));
    EXPECT_FALSE(QFileInfo::exists(path("tree")));
    EXPECT_EQ(toolOutput("find", {path("keep"), path("keep-file")}).split('\n', Qt::SkipEmptyParts).size(), 4);
    EXPECT_EQ(readFile(path("keep/inner/precious")), QByteArray("do not touch"));
}

TEST_F(SimpleFileHelperTest, ClearAndDeleteDirOfALinkRemovesOnlyTheLink)
{
    makeDir("target/sub");
    makeFile("target/sub/file", "x");
    makeLink(path("target"), "link");
    EXPECT_TRUE(CSimpleFileHelper::ClearAndDeleteDir(path("link"), 3));
    EXPECT_FALSE(QFileInfo(path("link")).isSymLink());
    EXPECT_EQ(readFile(path("target/sub/file")), QByteArray("x"));
}

TEST_F(SimpleFileHelperTest, ClearAndDeleteDirRefusesRootEmptyAndMissing)
{
    const QString refused[] = {"", "/", "//", "/../", path("missing")};
    for (const QString& dir : refused) {
        SCOPED_TRACE(dir.toStdString());
        EXPECT_FALSE(CSimpleFileHelper::ClearAndDeleteDir(dir, 3));
    }
    EXPECT_TRUE(QFileInfo::exists("/tmp"));
    EXPECT_EQ(m_log.count("ASSERT( ! strDir.isEmpty() )"), 1);
}

TEST_F(SimpleFileHelperTest, ClearAndDeleteDirWithoutPassesOnlyTriesTheDirectory)
{
    makeDir("empty");
    makeDir("full");
    makeFile("full/stays", "s");
    EXPECT_TRUE(CSimpleFileHelper::ClearAndDeleteDir(path("empty"), 0));
    EXPECT_FALSE(CSimpleFileHelper::ClearAndDeleteDir(path("full"), 0));
    EXPECT_TRUE(QFileInfo::exists(path("full/stays")));
    EXPECT_EQ(m_log.count("cannot delete directory"), 1);
    EXPECT_EQ(m_log.count("Entry stayed after cleanup: [" + path("full/stays") + "]"), 1);
}

TEST_F(SimpleFileHelperTest, ClearAndDeleteDirReportsAFileThatCannotGo)
{
    if (runTool("which", {"chattr"}).exitCode != 0)
        GTEST_SKIP() << "chattr is not installed";
    makeDir("tree/sub");
    makeFile("tree/sub/pinned", "p");
    makeFile("tree/free", "f");
    // An immutable file resists even root; the rest of the tree must still go.
    if (runTool("chattr", {"+i", path("tree/sub/pinned")}).exitCode != 0)
        GTEST_SKIP() << "the file system keeps no immutable flag";

    const bool removed = CSimpleFileHelper::ClearAndDeleteDir(path("tree"), 3);
    runTool("chattr", {"-i", path("tree/sub/pinned")});

    EXPECT_FALSE(removed);
    EXPECT_FALSE(QFileInfo::exists(path("tree/free")));
    EXPECT_TRUE(QFileInfo::exists(path("tree/sub/pinned")));
    EXPECT_GE(m_log.count("cannot delete file '" + path("tree/sub/pinned") + "'"), 1);
    EXPECT_GE(m_log.count("Entry stayed after cleanup: [" + path("tree/sub") + "]"), 1);
}

} // namespace
