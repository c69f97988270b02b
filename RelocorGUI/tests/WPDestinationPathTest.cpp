// The destination page over the scenario backend: its defaults, the hand-over of name and folder on
// Next with the checks before it, and the page that follows.

#include "DestinationPageSession.h"

#include "agent/app/kit/MessageBoxes.h"

#include "testsupport/ModalDialogs.h"

#include <QDialogButtonBox>

#include "platform/sdk/ZlvSdk.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const char kInvalidName[] = "The name you specified is invalid.";
// Names the same nine characters that EachForbiddenCharacterKeepsThePage tries one by one, so the
// two have to change together.
const char kInvalidNameHow[] = "Make sure that it does not contain any of these characters: \\/:*?\"<>| and try again.";
const char kExists[] = "An item with this name already exists in this location.";

// Turns a text into a quoted and escaped JSON string. The text is wrapped in an array, written
// compactly and stripped of the brackets: /tmp/a becomes ["/tmp/a"] and then "/tmp/a", quotes
// included.
QByteArray jsonText(const QString& text)
{
    return QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

// A client-side network migration into `folder` (the migration's initial folder), without the
// source's battery check.
QByteArray clientScenario(const QString& folder, const QByteArray& computer = QByteArray())
{
    QByteArray members = R"("compatibility": {"batteryCheck": 0}, "initialVmDirectory": )" + jsonText(folder);
    // The comma is added only with something to follow it, since a trailing comma would make the
    // scenario invalid JSON. An empty C string counts as nothing here too.
    if (!computer.isEmpty())
        members += ", " + computer;
    return scenarioWith(members);
}

// One kind of destination: the scenario members that select it and what the page must hand to the
// library for it.
struct CommitCase {
    const char* name;
    const char* computer;
    const char* suffix;   // of the destination inside the folder
    bool vmName;          // the VM name is handed over
};

// gtest finds this overload through the namespace of CommitCase. Without it a failing case would
// be printed as raw bytes.
void PrintTo(const CommitCase& c, std::ostream* os)
{
    *os << c.name;
}

class DestinationCommit : public testing::TestWithParam<CommitCase> {};

// Both kinds hand over the general disk name and the destination. The VM name goes only with a
// virtual machine, and then it has to come before the destination.
TEST_P(DestinationCommit, HandsOverTheNameBeforeTheDestination)
{
    const CommitCase& c = GetParam();
    QTemporaryDir folder;
    DestinationPageSession s(WizardSide::Client, 0, clientScenario(folder.path(), c.computer), MT_P2V_WITHIN_NET);
    ASSERT_TRUE(s.ready());
    MessageBoxResponder responder;
    s.enter();
    EXPECT_EQ(s.location()->path(), folder.path()) << "the only folder with free space is chosen";
    s.name()->setText(QStringLiteral("Win7"));

    EXPECT_TRUE(s.page->validatePage());
    EXPECT_TRUE(responder.boxes().isEmpty());
    // The list holds the argument from the recorded calls, so comparing it with a single entry
    // also checks that the destination was set just once.
    EXPECT_EQ(s.args("ZlvZRVMigration_SetDestinationDir", 1), QStringList{folder.filePath(QString("Win7") + c.suffix)});
    EXPECT_EQ(s.args("ZlvZRVMigration_SetGeneralHddName", 1), QStringList{"Win7"});
    if (c.vmName) {
        EXPECT_EQ(s.args("ZlvZRVMigration_SetVmName", 1), QStringList{"Win7"});
        EXPECT_LT(s.firstCall("ZlvZRVMigration_SetVmName"), s.firstCall("ZlvZRVMigration_SetDestinationDir"));
    } else {
        EXPECT_TRUE(s.calls("ZlvZRVMigration_SetVmName").isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(QString("Win7") + c.suffix))) << "the library makes it, not the page";
}

const CommitCase kCommitCases[] = {
    {"VirtualMachine", "", ".zvm", true},
    {"DataDisks", R"("migrateAsData": 1)", ".zmigrated", false},
};

// The case names become part of the test names, so they have to be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DestinationCommit, testing::ValuesIn(kCommitCases),
                         [](const testing::TestParamInfo<CommitCase>& info) { return std::string(info.param.name); });

TEST(DestinationPage, EachForbiddenCharacterKeepsThePage)
{
    QTemporaryDir folder;
    DestinationPageSession s(WizardSide::Client, 0, clientScenario(folder.path()), MT_P2V_WITHIN_NET);
    ASSERT_TRUE(s.ready());
    MessageBoxResponder responder;
    s.enter();
    const QString forbidden = QString::fromLatin1("\\/:*?\"<>|");
    for (const QChar c : forbidden) {
        SCOPED_TRACE(QString(c).toStdString());
        // The character goes in the middle, as in Win:7, so trimming the ends of the name could
        // not hide it.
        s.name()->setText(QStringLiteral("Win") + c + QStringLiteral("7"));
        EXPECT_FALSE(s.page->validatePage());
    }
    // One box for each refused attempt, nine in all. A refusal therefore leaves the page able to
    // check the next name.
    ASSERT_EQ(responder.boxes().size(), forbidden.size());
    for (const MessageBoxResponder::Box& box : responder.boxes()) {
        EXPECT_EQ(box.kind, MBK_ERROR);
        EXPECT_EQ(box.message, kInvalidName);
        EXPECT_EQ(box.description, kInvalidNameHow);
    }
    EXPECT_EQ(s.page->GetPageState(), PS_EXECUTING);
    // None of the hand-over calls may have been made, so the name has to be checked before the
    // first of them.
    for (const char* call : {"ZlvZRVMigration_SetVmName", "ZlvZRVMigration_SetGeneralHddName",
                             "ZlvZRVMigration_SetDestinationDir", "ZlvZRVMigration_GetReconfigParams"})
        EXPECT_TRUE(s.calls(call).isEmpty()) << call;

    // Blanks, length and reserved device names are the library's business.
    s.name()->setText(QStringLiteral(" CON ") + QString(300, 'x'));
    EXPECT_TRUE(s.page->validatePage());
}

TEST(DestinationPage, AnExistingBundleKeepsThePage)
{
    QTemporaryDir folder;
    // The page adds .zvm to the name of a virtual machine, so the name Win7 runs into this folder.
    ASSERT_TRUE(QDir(folder.path()).mkdir("Win7.zvm"));
    DestinationPageSession s(WizardSide::Client, 0, clientScenario(folder.path()), MT_P2V_WITHIN_NET);
    ASSERT_TRUE(s.ready());
    MessageBoxResponder responder;
    s.enter();
    s.name()->setText(QStringLiteral("Win7"));
    EXPECT_FALSE(s.page->validatePage());
    ASSERT_EQ(responder.boxes().size(), 1);
    EXPECT_EQ(responder.boxes()[0].message, kExists);
    EXPECT_EQ(responder.boxes()[0].description, "Please use another name.");
    // The check for an existing item has to come before the reconfiguration parameters are asked
    // for.
    EXPECT_TRUE(s.calls("ZlvZRVMigration_GetReconfigParams").isEmpty());
    EXPECT_EQ(s.page->GetPageState(), PS_EXECUTING);

    s.name()->setText(QStringLiteral("Win8"));
    EXPECT_TRUE(s.page->validatePage());
    // Only the last call is compared, so this says nothing about whether the refused Win7 had been
    // handed over before.
    EXPECT_EQ(s.args("ZlvZRVMigration_SetDestinationDir", 1).last(), folder.filePath("Win8.zvm"));
}

// The same name and folder are tried twice, first answered with No and then with Yes. No keeps the
// page and hands over nothing, while Yes goes on with the folder as given.
TEST(DestinationPage, AFolderOfADetachedVolumeIsAskedFor)
{
    // Nothing is mounted under /mnt for a folder of this name: it lies on the root file system.
    const QString detached = QStringLiteral("/mnt/zlv-detached-%1/VMs").arg(QCoreApplication::applicationPid());
    QTemporaryDir folder;
    DestinationPageSession s(WizardSide::Client, 0, clientScenario(folder.path()), MT_P2V_WITHIN_NET);
    ASSERT_TRUE(s.ready());
    MessageBoxResponder responder;
    s.enter();
    s.name()->setText(QStringLiteral("Win7"));
    s.location()->setPath(detached);

    // The answer is set before validatePage because the question is asked and answered inside that
    // call. MBB_SECOND is No, in the order of the buttons checked below.
    responder.answer(MBB_SECOND);
    EXPECT_FALSE(s.page->validatePage());
    ASSERT_EQ(responder.boxes().size(), 1);
    const MessageBoxResponder::Box box = responder.boxes()[0];
    EXPECT_EQ(box.kind, MBK_QUESTION);
    EXPECT_EQ(box.message, QStringLiteral("The specified destination volume is not connected. Do you want to migrate "
                                          "the source computer to the following location: %1?").arg(detached));
    EXPECT_EQ(box.buttons, (QStringList{"Yes", "No"}));
    EXPECT_EQ(box.defaultIndex, MBB_FIRST);
    EXPECT_TRUE(s.calls("ZlvZRVMigration_SetDestinationDir").isEmpty());

    responder.answer(MBB_FIRST);
    EXPECT_TRUE(s.page->validatePage());
    EXPECT_EQ(s.args("ZlvZRVMigration_SetDestinationDir", 1), QStringList{detached + "/Win7.zvm"});
}

TEST(DestinationPage, DocumentsOnlyHandsOverNoNameOrFolder)
{
    QTemporaryDir folder;
    DestinationPageSession s(WizardSide::Client, 0, clientScenario(folder.path(), R"("docsOnly": 1)"), MT_P2V_WITHIN_NET);
    ASSERT_TRUE(s.ready());
    MessageBoxResponder responder;
    s.enter();
    // This name would be refused for a virtual machine. It passes here because a documents-only
    // migration does not check or use it.
    s.name()->setText(QStringLiteral("not/a:name"));
    EXPECT_TRUE(s.page->validatePage());
    EXPECT_TRUE(responder.boxes().isEmpty());
    // The two Get calls are in the list because the page must not even fetch the default name and
    // folder on entry.
    for (const char* call : {"ZlvZRVMigration_GetVmName", "ZlvZRVMigration_GetInitialVmDirectory",
                             "ZlvZRVMigration_SetVmName", "ZlvZRVMigration_SetDestinationDir",
                             "ZlvZRVMigration_GetReconfigParams"})
        EXPECT_TRUE(s.calls(call).isEmpty()) << call;
    EXPECT_TRUE(s.name()->isHidden());
    EXPECT_EQ(s.label("m_lblTitle")->text(), "Make sure there is enough free space to transfer your documents and files.");
}

// The name offered: the guest's release on a VM, the computer's name for data disks, and the
// migration's own name on a client's external-storage migration.
TEST(DestinationPage, DefaultName)
{
    // The title is checked along with the name: on the client it speaks of virtual disks when the
    // source is migrated as data and of a virtual machine otherwise, while the agent side has a
    // sentence of its own.
    const struct {
        int side;
        ZLV_INT32 type;
        const char* computer;
        const char* name;
        const char* title;
    } cases[] = {
        {WizardSide::Client, MT_P2V_WITHIN_NET, R"("os": {"type": 2, "version": "0x809"})", "Windows 7",
         "Specify the name and location for your virtual machine and data."},
        {WizardSide::Client, MT_P2V_WITHIN_NET, R"("name": "PC1", "migrateAsData": 1)", "PC1",
         "Specify the name and location for your virtual disk(s) and data."},
        {WizardSide::Client, MT_P2V_WITHIN_EXTSTOR, R"("vmName": "Stored VM")", "Stored VM",
         "Specify the name and location for your virtual machine and data."},
        {WizardSide::Agent, MT_UNKNOWN, R"("os": {"type": 9, "version": "0x9FF"})", "Linux",
         "Please specify a name for the virtual machine and choose the location you want to transfer your data to."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new session, since the side, the migration type and the scenario are
        // fixed when it is built and the default name is filled in on entry.
        DestinationPageSession s(c.side, 0, scenarioWith(c.computer), c.type);
        ASSERT_TRUE(s.ready());
        s.enter();
        EXPECT_EQ(s.name()->text(), c.name);
        EXPECT_EQ(s.label("m_lblTitle")->text(), c.title);
        EXPECT_TRUE(s.wizard.log.contains(QStringLiteral("Default virtual machine/virtual disk name is '%1'").arg(c.name)));
    }
}

// The folder with the most free space is chosen; ties keep the earlier one, folders whose space
// cannot be measured are passed over.
TEST(DestinationPage, MaxFreeSpacePath)
{
    QTemporaryDir a;
    QTemporaryDir b;
    // Never created, so its free space cannot be measured.
    const QString missing = a.filePath("missing");
    // Both folders have the same free space, so a later folder may replace an earlier one only
    // with strictly more. A comparison that accepted equal space would return the second.
    EXPECT_EQ(CWPDestinationPath::GetMaxFreeSpacePath({a.path(), b.path()}), a.path()) << "same file system: a tie";
    EXPECT_EQ(CWPDestinationPath::GetMaxFreeSpacePath({missing, b.path()}), b.path());
    // With no measurable folder in the list the result is an empty string, the same as for an
    // empty list.
    EXPECT_EQ(CWPDestinationPath::GetMaxFreeSpacePath({missing, "/dev/null"}), QString());
    EXPECT_EQ(CWPDestinationPath::GetMaxFreeSpacePath({}), QString());
}

// Without the SDK the page falls back to the migration's initial folder and logs a warning. With
// it running, the SDK's default folder wins.
TEST(DestinationPage, ClientFolderComesFromTheSdkWhenItRuns)
{
    QTemporaryDir initial;
    QTemporaryDir sdkFolder;
    for (const bool sdkStarted : {false, true}) {
        SCOPED_TRACE(sdkStarted);
        EnvGuard env;
        // Set in both rounds, so the only difference between them is whether the SDK runs. It
        // comes before the initialisation, and encodeName gives the path in the bytes the file
        // system uses.
        env.set("ZLV_SDK_DEFAULT_VM_FOLDER", QFile::encodeName(sdkFolder.path()));
        if (sdkStarted) {
            ASSERT_EQ(ZlvApi_InitEx(ZLV_API_VER_5, 1, 0, 0), 0);
        }
        DestinationPageSession s(WizardSide::Client, 0, clientScenario(initial.path()), MT_P2V_WITHIN_NET);
        ASSERT_TRUE(s.ready());
        s.enter();
        EXPECT_EQ(s.location()->path(), sdkStarted ? sdkFolder.path() : initial.path());
        EXPECT_EQ(s.wizard.log.contains("Warning : Possibly no dispatcher connection available"), !sdkStarted);
        // Pairs with the ZlvApi_InitEx of this round.
        if (sdkStarted)
            ZlvApi_Deinit();
    }
}

// The licence warning follows only for the type 2 system migrated as a machine. Type 9, or type 2
// migrated as data, goes straight to the progress page.
TEST(DestinationPage, NextPageAndButtons)
{
    const struct {
        const char* computer;
        int next;
    } cases[] = {
        {R"("os": {"type": 2})", WP_LICENSE_WARNING},
        {R"("os": {"type": 9})", WP_PROGRESS},
        {R"("os": {"type": 2}, "migrateAsData": 1)", WP_PROGRESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.computer);
        DestinationPageSession s(WizardSide::Agent, WizardFlags::AgentDefaults, scenarioWith(c.computer));
        ASSERT_TRUE(s.ready());
        EXPECT_EQ(s.page->GetNextPageId(), c.next);
        // The default next page stays the licence warning in all three cases, even where the
        // actual next page is the progress page.
        EXPECT_EQ(s.page->GetDefNextPageId(), WP_LICENSE_WARNING);
        QString toc;
        EXPECT_TRUE(s.page->IsPresentInTOC(toc));
        EXPECT_EQ(toc, "Destination");
        EXPECT_EQ(s.page->title(), "Select Name and Location");
    }
}

TEST(DestinationPage, NextNeedsANameAndAFolder)
{
    QTemporaryDir folder;
    DestinationPageSession s(WizardSide::Client, 0, clientScenario(folder.path()), MT_P2V_WITHIN_NET);
    ASSERT_TRUE(s.ready());
    s.enter();
    EXPECT_TRUE(s.page->isComplete());
    s.name()->clear();
    EXPECT_FALSE(s.page->isComplete());
    // The name is put back first, so the missing folder alone makes the page incomplete in the
    // next check.
    s.name()->setText("x");
    s.location()->setPathList({});
    EXPECT_TRUE(s.location()->path().isEmpty());
    EXPECT_FALSE(s.page->isComplete());
    EXPECT_TRUE(s.page->IsBackEnabled());
}

// Notifications: 2 is the lost connection, others than 2, 5 and 18 change nothing.
TEST(DestinationPage, OtherNotificationsChangeNothing)
{
    QTemporaryDir folder;
    DestinationPageSession s(WizardSide::Client, 0, clientScenario(folder.path()), MT_P2V_WITHIN_NET);
    ASSERT_TRUE(s.ready());
    s.enter();
    // The notifications carry an error status and still must not change the page or leave it
    // waiting for anything.
    for (const MigrationNotification type : {MN_CONNECT, MN_HANDSHAKE, MN_MIGRATION_FINISHED, MN_CHECK_BATTERY})
        s.page->OnClientNotification(type, 0x8B17026);
    EXPECT_EQ(s.page->GetPageState(), PS_EXECUTING);
    EXPECT_EQ(s.page->PendingRequirements(), 0);
    // The log line shows that a notification did reach the page, so the unchanged state does not
    // come from a lost call.
    EXPECT_TRUE(s.wizard.log.contains("Client computer notification, type = 9, error = 0x8b17026"));
}

// The volume selection: accepted, the source is read anew; cancelled, nothing happens. A client's
// external-storage migration offers no volume selection.
TEST(DestinationPage, AcceptedVolumeSelectionReadsTheSourceAgain)
{
    DestinationPageSession s(WizardSide::Agent, WizardFlags::AgentDefaults, scenarioWith(""));
    ASSERT_TRUE(s.ready());
    s.enter();
    // isHidden reports an explicit hide, so it gives the right answer although the window may not
    // be on screen.
    EXPECT_FALSE(s.button("m_customizeButton")->isHidden());
    // Cancel comes first and OK second. The counts of 1 below cover both rounds, so the cancelled
    // dialog must have added nothing.
    for (const QDialogButtonBox::StandardButton button : {QDialogButtonBox::Cancel, QDialogButtonBox::Ok}) {
        // The handler has to be set up before the click, because the dialog is modal and holds the
        // click until it is closed.
        whenModalShown([button](QWidget* dialog) {
            dialog->findChild<QDialogButtonBox*>("m_dlgButtonBox")->button(button)->click();
        });
        s.button("m_customizeButton")->click();
    }
    EXPECT_EQ(s.wizard.log.count("Selection of volumes accepted"), 1);
    EXPECT_EQ(s.calls("ZlvZRVMigration_InitializeComputer").size(), 1);
    // After the accepted selection the page is left waiting for the new data of the source.
    EXPECT_EQ(s.page->PendingRequirements(), CWPDestinationPath::REQ_VM_DATA);
}

// The same button is offered in the agent session of the previous test, so here it is the client's
// external-storage type that has to hide it.
TEST(DestinationPage, NoVolumeSelectionForAClientsExternalStorage)
{
    QTemporaryDir folder;
    DestinationPageSession client(WizardSide::Client, 0, clientScenario(folder.path()), MT_P2V_WITHIN_EXTSTOR);
    ASSERT_TRUE(client.ready());
    client.enter();
    EXPECT_TRUE(client.button("m_customizeButton")->isHidden());
}

} // namespace
