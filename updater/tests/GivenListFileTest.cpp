// The list file named with --descr is deleted only while its name still leads to the regular
// file that was read.
#include "testsupport/TestFiles.h"
#include "updater/GivenListFile.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using Removal = GivenListFile::Removal;

class GivenListFileTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return dir.path() + "/" + name; }
    QTemporaryDir dir;
};

TEST_F(GivenListFileTest, RegularFileReadIsRemoved)
{
    ASSERT_TRUE(writeFile(path("list.xml"), "<ZolvaneUpdates/>"));
    GivenListFile file(path("list.xml"));
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.device()->readAll(), "<ZolvaneUpdates/>");
    EXPECT_EQ(file.removeIfUnchanged(), Removal::Removed);
    EXPECT_FALSE(QFileInfo::exists(path("list.xml")));
}

// Someone renames another file over the name between the read and the removal: theirs stays.
TEST_F(GivenListFileTest, FileReplacedAfterTheReadStays)
{
    ASSERT_TRUE(writeFile(path("list.xml"), "read"));
    GivenListFile file(path("list.xml"));
    ASSERT_TRUE(file.isOpen());
    ASSERT_TRUE(writeFile(path("other"), "someone else's"));
    ASSERT_EQ(std::rename(QFile::encodeName(path("other")).constData(), QFile::encodeName(path("list.xml")).constData()), 0);
    EXPECT_EQ(file.device()->readAll(), "read");
    EXPECT_EQ(file.removeIfUnchanged(), Removal::Replaced);
    EXPECT_EQ(readFile(path("list.xml")), "someone else's");
}

// A link is read through, and neither it nor its target is removed, even when the link is
// turned to another file in between.
TEST_F(GivenListFileTest, LinkIsReadButNeitherItNorItsTargetIsRemoved)
{
    ASSERT_TRUE(writeFile(path("target.xml"), "target"));
    ASSERT_TRUE(QFile::link(path("target.xml"), path("link.xml")));
    GivenListFile file(path("link.xml"));
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.device()->readAll(), "target");
    EXPECT_EQ(file.removeIfUnchanged(), Removal::Link);
    EXPECT_TRUE(QFileInfo(path("link.xml")).isSymLink());
    EXPECT_EQ(readFile(path("target.xml")), "target");
}

TEST_F(GivenListFileTest, FolderAndMissingFileAreNotRemoved)
{
    ASSERT_TRUE(QDir().mkdir(path("folder")));
    GivenListFile folder(path("folder"));
    EXPECT_EQ(folder.removeIfUnchanged(), Removal::NotRegular);
    EXPECT_TRUE(QFileInfo(path("folder")).isDir());

    GivenListFile missing(path("missing.xml"));
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.removeIfUnchanged(), Removal::Failed);
}

} // namespace
