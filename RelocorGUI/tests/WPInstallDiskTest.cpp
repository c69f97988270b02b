// The installation files page over the scenario backend: where the files are looked for (the
// disc from a mount table under a test host root, or a folder), the real copy into the
// migration's temporary folder, the question after a failed copy with both answers, the next
// page, and a wizard closed while the copy runs.

#include "WizardSession.h"

#include "RelocorGUI/CRelocorWizardActionStateProvider.h"
#include "RelocorGUI/WizardPageId.h"

#include "agent/app/kit/CFilePathSelector.h"
#include "agent/app/kit/MessageBoxes.h"
#include "common/HostRoot.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"

#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QWizardPage>

#include <gtest/gtest.h>

namespace {

// The %1 is filled with the application name before the comparison in YesGoesOnWithDataOnly. The
// question below has no %1, so the same replace() leaves it as it is and one line of test code
// serves both.
const char kNotFoundQuestion[] =
    "%1 cannot find the files necessary for configuring the operating system. Are you sure you want to continue?";
const char kFailedQuestion[] = "The operating system could not be configured. Do you want to continue?";

// The page entered, with the wizard's temporary data folder in `temp`.
class InstallDisk {
public:
    // The scenario's members are joined as text, so `computer` must be a bare list of JSON members
    // without outer braces. The comma is added only when it is not empty: an empty `computer`
    // leaves just the tempDataDir member, while a trailing comma there would break the JSON.
    InstallDisk(const QByteArray& computer, const QString& temp, int side = WizardSide::Client)
        : wizard(side, 0, scenarioWith(computer + (computer.isEmpty() ? "" : ", ") +
                                       QString("\"tempDataDir\": \"%1\"").arg(temp).toUtf8()))
    {
        page = wizard.page(WP_INSTALL_DISK);
        page->enterPage(GUI::ForwardDirection);
    }

    template <typename W>
    W* widget(const char* name) const
    {
        return page->sourcePage()->findChild<W*>(name);
    }
    // Next with the folder `folder`, or the disc when it is empty.
    void next(const QString& folder = QString())
    {
        // The choice is made before the path is set, because the path box is enabled only while
        // the folder button is checked. CommitPage() only starts the copy; its outcome comes
        // later, so callers wait with copyEnded() or for PS_COMPLETED.
        widget<QRadioButton>(folder.isEmpty() ? "m_rbCDROM" : "m_rbCustomPath")->setChecked(true);
        if (!folder.isEmpty())
            widget<CFilePathSelector>("m_leLocation")->setPath(folder);
        page->CommitPage();
    }
    // The copy ended and the page took its result.
    bool copyEnded() const
    {
        // The page disables its choice while it copies, so the disc button being enabled again
        // marks the end. It says something only after next(), and it is the check to use when the
        // page stays, as after the answer No.
        return settle([&] { return widget<QRadioButton>("m_rbCDROM")->isEnabled(); });
    }
    QStringList sources()
    {
        QStringList found;
        // Each recorded copy call gives one entry, taken from its second argument, so the size of
        // the list is also the number of copies tried.
        for (const QJsonObject& call : wizard.scenario().calls("ZlvZRVMigration_CopyVmOsInstallFiles"))
            found << call.value("args").toArray().at(1).toString();
        return found;
    }
    int migrateAsDataCalls() { return wizard.scenario().calls("ZlvZRVMigration_SetMigrateAsData").size(); }
    bool busy() const
    {
        return qobject_cast<CRelocorWizardActionStateProvider*>(wizard.model->actionStateProvider())->isBusy();
    }

    // The wizard is built first, as `page` is looked up in it and is only borrowed. Destroying
    // this object therefore closes the wizard and the page with it, which the mid-copy test relies
    // on.
    WizardSession wizard;
    CRelocorWizardPageLogicWrap* page = nullptr;
};

struct SourceCase {
    const char* name;
    const char* os;
    const char* discMount; // mount point of the disc in the mount table; null: no disc
    bool folder;           // a folder chosen instead of the disc
    const char* expected;  // "%1": the chosen folder
};

// GoogleTest calls this to show the parameter in its messages; without it the struct would be
// printed as raw bytes.
void PrintTo(const SourceCase& c, std::ostream* os)
{
    *os << c.name;
}

class InstallDiskSource : public testing::TestWithParam<SourceCase> {};

TEST_P(InstallDiskSource, ReachesTheLibrary)
{
    const SourceCase& c = GetParam();
    QTemporaryDir root;
    QDir(root.path()).mkpath("proc/self");
    // These lines follow the format of Linux's /proc/self/mountinfo: mount id, parent id, device,
    // root, mount point, options, then the file system type and source after the dash. The disc is
    // mount 40 below mount 22, the root file system. Without a disc only the first line is
    // written.
    QByteArray mountInfo = "22 1 254:1 / / rw - ext4 /dev/vda rw\n";
    if (c.discMount)
        mountInfo += QByteArray("40 22 11:0 / ") + c.discMount + " ro - iso9660 /dev/sr0 ro\n";
    writeFile(root.filePath("proc/self/mountinfo"), mountInfo);
    setHostRoot(root.path());

    QTemporaryDir temp;
    InstallDisk disk(QByteArray("\"os\": ") + c.os, temp.path());
    MessageBoxResponder responder;
    // The test creates none of the source folders, so a failed copy is expected. The second
    // button, No, brings the choice back, which is what copyEnded() waits for.
    responder.answer(MBB_SECOND);
    const QString folder = root.filePath("Windows 7 Größe");
    disk.next(c.folder ? folder : QString());
    ASSERT_TRUE(disk.copyEnded());
    // The host root outlives this test's objects, so it is put back for the tests that follow, and
    // only after the copy has ended.
    setHostRoot(QString());
    // Exactly one copy call is expected. With the disc at /media/cdrom and x64 set to 1 the source
    // is /media/cdrom/AMD64; with x64 set to 0 it ends in I386. Without a disc the mount point is
    // empty and just /AMD64 or /I386 remains. A chosen folder is passed on with no subfolder
    // added.
    EXPECT_EQ(QStringList{QString(c.expected).replace("%1", folder)}, disk.sources());
    EXPECT_EQ(1, disk.wizard.log.count("Installation files search path '" + disk.sources().value(0) + "'"));
}

const SourceCase kSourceCases[] = {
    {"DiscWith64BitGuest", R"({"type": 2, "x64": 1})", "/media/cdrom", false, "/media/cdrom/AMD64"},
    {"DiscWith32BitGuest", R"({"type": 2, "x64": 0})", "/media/cdrom", false, "/media/cdrom/I386"},
    {"NoDisc", R"({"type": 2, "x64": 1})", nullptr, false, "/AMD64"},
    {"NoDisc32Bit", R"({"type": 2, "x64": 0})", nullptr, false, "/I386"},
    {"FolderUnchanged", R"({"type": 2, "x64": 1})", "/media/cdrom", true, "%1"},
};

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Sources, InstallDiskSource, testing::ValuesIn(kSourceCases),
                         [](const testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

TEST(InstallDisk, CopiesTheFolderIntoTheTemporaryFolderAndCompletes)
{
    QTemporaryDir dir;
    // The files are spread over seven folders, d0 to d6, and grow by 13 bytes each: f0.cab is
    // empty and f299.cab, in d5, has 3887 bytes. This covers an empty file, nested folders and a
    // folder name outside ASCII.
    for (int i = 0; i < 300; ++i) {
        QDir().mkpath(dir.filePath(QString("I386/Größe/d%1").arg(i % 7)));
        writeFile(dir.filePath(QString("I386/Größe/d%1/f%2.cab").arg(i % 7).arg(i)), QByteArray(i * 13, 'x'));
    }
    InstallDisk disk(R"("os": {"type": 2, "fullName": "Windows XP"})", dir.filePath("temp"));
    EXPECT_EQ(QString("Insert the installation disc to create Virtual Machine:<br><span "
                      "style=\"color:#ffffff;\">Windows XP</span>"),
              disk.widget<QLabel>("m_lblTitle")->text());
    EXPECT_FALSE(disk.widget<CFilePathSelector>("m_leLocation")->isEnabled());
    MessageBoxResponder responder;
    disk.next(dir.filePath("I386"));
    // Checked directly after next(), before settle() waits for anything: the page must already be
    // busy and its choice locked when CommitPage() returns.
    EXPECT_TRUE(disk.busy());
    EXPECT_FALSE(disk.widget<QRadioButton>("m_rbCustomPath")->isEnabled());
    ASSERT_TRUE(settle([&] { return disk.page->GetPageState() == PS_COMPLETED; }));
    EXPECT_FALSE(disk.busy());
    EXPECT_TRUE(responder.boxes().isEmpty());
    EXPECT_EQ(0, disk.migrateAsDataCalls());
    // diff -r fails on a missing, extra or differing file on either side. The contents of I386
    // must land directly in the temporary folder, not in an I386 folder below it.
    EXPECT_TRUE(toolSucceeds("diff", {"-r", dir.filePath("I386"), dir.filePath("temp")}));
}

struct FailureCase {
    const char* name;
    const char* status;
    const char* message;
    const char* description;
};

// The status given to the scenario's copy decides both the question and its description, so each
// row pairs one status with the two texts it must lead to.
const FailureCase kFailures[] = {
    {"NotFound", "0x8B57009", kNotFoundQuestion, "Make sure that the path to installation files is specified correctly."},
    {"CopyFailed", "0x8000002", kFailedQuestion,
     "The required installation files could not be copied from the specified location."},
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class InstallDiskFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(InstallDiskFailure, YesGoesOnWithDataOnly)
{
    const FailureCase& c = GetParam();
    QTemporaryDir temp;
    // The failure comes from the scripted status, not from the disk, so one existing folder can
    // serve as both source and target.
    InstallDisk disk(QByteArray("\"copyInstallFilesStatus\": \"") + c.status + "\"", temp.path());
    MessageBoxResponder responder;
    responder.answer(MBB_FIRST);
    disk.next(temp.path());
    ASSERT_TRUE(settle([&] { return disk.page->GetPageState() == PS_COMPLETED; }));
    ASSERT_EQ(1, responder.boxes().size());
    const MessageBoxResponder::Box& box = responder.boxes().first();
    EXPECT_EQ(MBK_QUESTION, box.kind);
    EXPECT_EQ(QString(c.message).replace("%1", QCoreApplication::applicationName()), box.message);
    EXPECT_EQ(QString(c.description), box.description);
    EXPECT_EQ((QStringList{"Yes", "No"}), box.buttons);
    EXPECT_EQ(MBB_FIRST, box.defaultIndex);
    // Yes must tell the migration once, with 1 as the second argument, that it goes on as data
    // only. The page then completes although the copy failed.
    const auto told = disk.wizard.scenario().calls("ZlvZRVMigration_SetMigrateAsData");
    ASSERT_EQ(1, told.size());
    EXPECT_EQ(1, told.first().value("args").toArray().at(1).toInt());
    EXPECT_FALSE(disk.busy());
}

TEST_P(InstallDiskFailure, NoReturnsToTheChoiceAndASecondNextCopiesAgain)
{
    const FailureCase& c = GetParam();
    QTemporaryDir temp;
    InstallDisk disk(QByteArray("\"copyInstallFilesStatus\": \"") + c.status + "\"", temp.path());
    MessageBoxResponder responder;
    // One answer for each of the two failed copies below.
    responder.answer(MBB_SECOND);
    responder.answer(MBB_SECOND);
    disk.next(temp.path());
    ASSERT_TRUE(disk.copyEnded());
    EXPECT_EQ(PS_EXECUTING, disk.page->GetPageState());
    EXPECT_FALSE(disk.busy());
    EXPECT_TRUE(disk.widget<QRadioButton>("m_rbCustomPath")->isEnabled());
    EXPECT_TRUE(disk.widget<CFilePathSelector>("m_leLocation")->isEnabled());
    // isHidden() reads the label's own flag, so the check holds even if the page itself is not on
    // screen.
    EXPECT_TRUE(disk.widget<QWidget>("m_lblProcess")->isHidden());
    EXPECT_EQ(0, disk.migrateAsDataCalls());

    // The second try switches to the disc. Waiting for the second box first shows that this copy
    // failed and asked by itself; the path box then stays disabled because the folder is no longer
    // the choice.
    disk.next(QString());
    ASSERT_TRUE(settle([&] { return responder.boxes().size() == 2; }));
    ASSERT_TRUE(disk.copyEnded());
    EXPECT_EQ(2, disk.sources().size());
    EXPECT_EQ(PS_EXECUTING, disk.page->GetPageState());
    EXPECT_FALSE(disk.widget<CFilePathSelector>("m_leLocation")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Failures, InstallDiskFailure, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(InstallDisk, NextPageFollowsTheGuestAndTheSide)
{
    // `next` is the page for the given computer, `defNext` the default one, and they may differ.
    // On the client side the default is the auto-logon page in each row, but the actual page is
    // that one only where auto-logon can be enabled and is still off. With auto-logon already on
    // and a documents tree present, the documents page follows instead.
    const struct {
        const char* computer;
        int side;
        int next;
        int defNext;
    } cases[] = {
        {R"("os": {"type": 9})", WizardSide::Client, WP_DESTINATION_PATH, WP_ENABLE_AUTO_LOGON},
        {R"("migrateAsData": 1)", WizardSide::Agent, WP_DESTINATION_PATH, WP_DESTINATION_PATH},
        {R"("user": {"autoLogonCanEnable": 1, "autoLogonEnabled": 0}, "compatibility": {"autologon": 1})",
         WizardSide::Client, WP_ENABLE_AUTO_LOGON, WP_ENABLE_AUTO_LOGON},
        {R"("user": {"autoLogonEnabled": 1}, "compatibility": {"docItemsTree": 1})", WizardSide::Client,
         WP_EXCLUDE_DOCS_MIGRATION, WP_ENABLE_AUTO_LOGON},
    };
    for (const auto& c : cases) {
        QTemporaryDir temp;
        InstallDisk disk(c.computer, temp.path(), c.side);
        EXPECT_EQ(c.next, disk.page->GetNextPageId()) << c.computer;
        EXPECT_EQ(c.defNext, disk.page->GetDefNextPageId()) << c.computer;
    }
}

// The page goes with the wizard while the thread copies: it waits, and the copy is whole.
TEST(InstallDisk, ClosingTheWizardMidCopyWaitsForTheCopy)
{
    QTemporaryDir dir;
    // 2000 files of 4096 bytes, about 8 MB, give the thread enough work to be still copying when
    // the wizard is destroyed.
    for (int i = 0; i < 2000; ++i) {
        QDir().mkpath(dir.filePath(QString("AMD64/d%1").arg(i % 20)));
        writeFile(dir.filePath(QString("AMD64/d%1/f%2").arg(i % 20).arg(i)), QByteArray(4096, char(i)));
    }
    auto disk = std::make_unique<InstallDisk>(QByteArray(), dir.filePath("temp"));
    disk->next(dir.filePath("AMD64"));
    // No event loop runs between next() and this, so the destructor itself has to wait for the
    // thread. If it returned early, the diff below would find files missing.
    disk.reset();
    EXPECT_TRUE(toolSucceeds("diff", {"-r", dir.filePath("AMD64"), dir.filePath("temp")}));
}

} // namespace
