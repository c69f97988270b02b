// The reports folder and the names of saved reports and screenshots.
#include "problemreport/CProblemReportUtils.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

// Checks the file names CProblemReportUtils gives to reports and screenshots, and how it makes,
// opens up or refuses the folder that holds them. Each test gets its own temporary base directory
// and trace log capture from the fixture. The parameterized test plants something at the folder's
// path, asks for the folder, then compares the returned path, the mode left on disk and the log
// line. Planting has to come before the call, since the existing entry is what decides the
// outcome.
unsigned modeOf(const QString& path)
{
    struct stat st {};
    // lstat looks at a link itself, not its target. The mask leaves at most 07777, so 0xFFFF for a
    // failed lookup can equal no real mode.
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0xFFFFu;
}

class ReportFoldersTest : public ::testing::Test {
protected:
    QString base() const { return m_dir.path(); }
    QString reports() const { return m_dir.filePath("Problem Reports"); }

    TraceLogCapture m_log;
    QTemporaryDir m_dir;
};

TEST_F(ReportFoldersTest, NamesInANewReportsFolder)
{
    struct Row {
        QString (*name)(const QString&);
        const char* pattern;
    };
    const Row rows[] = {
        {CProblemReportUtils::GetPathForSelfSave, "ZlvProblemReport-%1\\.xml"},
        {CProblemReportUtils::GetPathForHostScreenshot, "ZlvProblemReportHostScreen-%1\\.png"},
        {CProblemReportUtils::GetPathForScreenshotSave, "ZlvProblemReportScreen-%1\\.png"},
    };
    const QString stamp = QStringLiteral("\\d{4}\\.\\d\\d\\.\\d\\d-\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d{3}");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        const QString path = row.name(base());
        EXPECT_EQ(QFileInfo(path).path(), reports());
        // Anchored at both ends, so extra text before or after the expected name fails too.
        const QRegularExpression expected(QRegularExpression::anchoredPattern(QString::fromLatin1(row.pattern).arg(stamp)));
        EXPECT_TRUE(expected.match(QFileInfo(path).fileName()).hasMatch()) << qPrintable(path);
        EXPECT_FALSE(QFileInfo::exists(path)); // only the folder is made
        // The first row makes the folder; the later ones find it there and must leave the same
        // mode.
        EXPECT_EQ(modeOf(reports()), 01777u);
    }
    // A missing base directory yields an empty path and is not created on the way.
    EXPECT_TRUE(CProblemReportUtils::GetPathForSelfSave(base() + "/missing").isEmpty());
    EXPECT_FALSE(QFileInfo::exists(base() + "/missing"));
}

struct FolderRow {
    const char* name;
    std::function<void(const QString& reports)> plant;
    unsigned mode;          // of the folder afterwards (not through a link); 0: not looked at
    const char* refusal;    // the log line's text when no folder is given
};
// GoogleTest finds this by argument type and shows the row's name in its messages.
void PrintTo(const FolderRow& row, std::ostream* os)
{
    *os << row.name;
}

class ExistingReportsFolderTest : public ReportFoldersTest, public ::testing::WithParamInterface<FolderRow> {};

TEST_P(ExistingReportsFolderTest, OpenedUpOrRefused)
{
    const FolderRow& row = GetParam();
    ASSERT_EQ(chmod(QFile::encodeName(base()).constData(), 0755), 0);
    row.plant(reports());
    const QString folder = CProblemReportUtils::GetProblemReportPath(base());
    // A refusal is reported to the caller as an empty path.
    EXPECT_EQ(folder, row.refusal ? QString() : reports());
    if (row.mode) {
        EXPECT_EQ(modeOf(reports()), row.mode);
    }
    if (row.refusal) {
        EXPECT_EQ(m_log.count(QString::fromLatin1(row.refusal).arg(reports())), 1) << qPrintable(m_log.text());
    }
}

// The umask can narrow what mkdir sets, so chmod sets the exact mode afterwards. Giving the folder
// to another owner needs root.
void makeFolder(const QString& path, mode_t mode, uid_t owner = geteuid())
{
    ASSERT_EQ(mkdir(QFile::encodeName(path).constData(), 0700), 0);
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), mode), 0);
    ASSERT_EQ(chown(QFile::encodeName(path).constData(), owner, owner), 0);
}

const char kPlanted[] = "Reports folder '%1' is a link or no folder: a name that another user may have made is refused";
// An accepted folder ends with its old bits ORed with 01777: 02750 becomes 03777. A refused one
// keeps its own, such as 0750.
const FolderRow kFolders[] = {
    // Permissions it lacks are added; those it had stay.
    {"own_private_folder", [](const QString& r) { makeFolder(r, 0700); }, 01777, nullptr},
    {"own_folder_open_without_sticky_bit", [](const QString& r) { makeFolder(r, 0777); }, 01777, nullptr},
    {"own_folder_with_setgid", [](const QString& r) { makeFolder(r, 02750); }, 03777, nullptr},
    {"root_folder_open_with_sticky_bit", [](const QString& r) { makeFolder(r, 01777, 0); }, 01777, nullptr},
    // Planted by another user: refused as it is, nothing changed.
    {"link_to_a_folder",
     [](const QString& r) {
         // The target already has mode 01777, so following the link would find an acceptable
         // folder; the 0777 expected below is the link's own mode.
         makeFolder(r + ".real", 01777);
         ASSERT_EQ(symlink("Problem Reports.real", QFile::encodeName(r).constData()), 0);
     },
     0777, kPlanted},
    {"folder_of_another_user", [](const QString& r) { makeFolder(r, 0750, 65534); }, 0750,
     "Reports folder '%1' (owner 65534, mode 0750) was made or may be changed by another user: it is refused"},
    {"a_file", [](const QString& r) { ASSERT_TRUE(writeFile(r, "file")); }, 0, kPlanted},
};
INSTANTIATE_TEST_SUITE_P(Folders, ExistingReportsFolderTest, ::testing::ValuesIn(kFolders),
                         [](const ::testing::TestParamInfo<FolderRow>& info) { return std::string(info.param.name); });

} // namespace
