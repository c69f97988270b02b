// The destination page's space rows against file systems of known free space: a tmpfs of a fixed
// size and an ext4 file system on a loop device, mounted in this test program's private mount
// namespace (DestinationMain.cpp). df is the peer that says how much is free.

#include "DestinationPageSession.h"

#include "RelocorGUI/WPConnectViaNetwork.h"

#include "agent/app/kit/MessageBoxes.h"
#include "platform/sysutils/DestinationFolders.h"
#include "platform/sysutils/MountTable.h"
#include "platform/zlvgui/SizeStrings.h"

#include "testsupport/ModalDialogs.h"
#include "testsupport/PrivateMounts.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"

#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Checks what the destination page shows and allows against the free space that df reports for
// real mounts. A test usually mounts its volume first, describes the source computer to the
// library as a JSON scenario, opens a session on it, chooses to migrate documents where the case
// needs that, and only then enters the page. The labels, warning marks and Next state are then
// compared with values worked out from the same byte counts. Where a calculation runs in the
// background, the test first waits with settle() until PendingRequirements() is 0. Volumes are
// declared before the session, so they outlive it.
const int kWaitMs = 20000;

QByteArray jsonText(const QString& text)
{
    // Wraps the text in an array so that QJsonDocument does the quoting and escaping, then cuts
    // the brackets off: the compact form ["/tmp/a"] becomes "/tmp/a" with its quotes kept, ready
    // to be pasted into a scenario.
    return QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

quint64 dfAvailable(const QString& path)
{
    // With -B1 the figure is in bytes. df prints a heading and then the value, so the last
    // non-empty line is the one wanted; a value that is not a number turns into 0. The output must
    // hold at least one non-empty line, as last() may not be called on an empty list.
    return toolOutput("df", {"-B1", "--output=avail", path}).split('\n', Qt::SkipEmptyParts).last().trimmed().toULongLong();
}

QString required(quint64 bytes)
{
    // The expected text goes through getPrettySizeString too, so two byte counts that it formats
    // alike cannot be told apart by comparing labels. Tests of exact limits therefore look at the
    // warning and at IsEnoughSpace() as well.
    return QStringLiteral("Required: <b>%1</b>").arg(Zolvane::getPrettySizeString(bytes, true));
}

QString available(quint64 bytes)
{
    return QStringLiteral("Available: <b>%1</b>").arg(Zolvane::getPrettySizeString(bytes, true));
}

// A tmpfs of one megabyte over a fresh folder.
class SmallVolume {
public:
    SmallVolume() : m_tmpfs(QFile::encodeName(m_dir.path()), "size=1m") {}
    QString error() const { return m_tmpfs.error(); }
    QString path() const { return m_dir.path(); }

private:
    // Must stay declared before m_tmpfs: the mount's initializer uses this folder's path, and
    // members are destroyed in reverse order, so the mount object goes before QTemporaryDir
    // removes the folder.
    QTemporaryDir m_dir;
    PrivateTmpfs m_tmpfs;
};

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body; in a
// helper it would leave only the helper. The argument is parenthesised so that an expression such
// as *ext4 works. The caller supplies the closing semicolon.
#define SKIP_WITHOUT(volume)                                   \
    if (!(volume).error().isEmpty())                           \
    GTEST_SKIP() << (volume).error().toStdString()

// A client-side network migration to the volume; documents come along when `docsRoot` is given.
QByteArray spaceScenario(const QString& folder, quint64 vmBytes, const QString& docsRoot = QString(),
                         const QByteArray& more = QByteArray(), const QByteArray& rest = QByteArray())
{
    // This holds only the members of the computer object, without braces, so that further members
    // can be appended after a comma.
    QByteArray computer = R"("compatibility": {"batteryCheck": 0}, "initialVmDirectory": )" + jsonText(folder) +
                          R"(, "diskSpaceRequired": )" + QByteArray::number(vmBytes);
    // `rest` goes in beside the computer object, while `more` goes inside it. A non-empty `rest`
    // replaces the default notifications below entirely, so a caller that passes one with
    // documents has to list the notifications it needs itself.
    QByteArray notify = rest;
    // Without a documents folder no default notifications are added; a test that refreshes without
    // documents passes its own.
    if (!docsRoot.isEmpty()) {
        computer += R"(, "docRootPath": )" + jsonText(docsRoot);
        if (notify.isEmpty())
            notify = R"("notify": {"ZlvZRVMigration_CollectUserInfo": [[18, "0x8000000", 0]],
                                   "ZlvZRVMigration_InitializeComputer": [[5, "0x8000000", 0]]})";
    }
    if (!more.isEmpty())
        computer += ", " + more;
    return scenarioWith(computer, notify);
}

// Returns whether the icon is shown, and on the way checks that the row is consistent: the icon
// and the warning colour come together, and exactly one of the warning and highlight colours is
// set. A mismatch is reported but does not stop the test.
bool warns(const DestinationPageSession& s, const char* icon, const char* label)
{
    const bool pixmap = !s.label(icon)->pixmap(Qt::ReturnByValue).isNull();
    const bool colour = s.label(label)->property("warningColor").toBool();
    EXPECT_EQ(pixmap, colour) << label;
    EXPECT_NE(colour, s.label(label)->property("highlightColor").toBool()) << label;
    return pixmap;
}

TEST(DestinationSpace, FreeSpaceMustExceedTheRequirement)
{
    SmallVolume volume;
    SKIP_WITHOUT(volume);
    const quint64 free = dfAvailable(volume.path());
    // With nothing free, free - 1 below would wrap round to the largest quint64 and the case would
    // mean the opposite.
    ASSERT_GT(free, 0u);
    const struct {
        quint64 required;
        // The limit is strict: a requirement equal to the free space already warns, one byte less
        // does not. The free space is measured once for all four cases, so they hold only while
        // nothing is written to the volume.
        bool warning;
    } cases[] = {{free, true}, {free - 1, false}, {free + 1, true}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.required);
        // Each case gets a session of its own, as the requirement is part of the scenario the
        // session is built from.
        DestinationPageSession s(WizardSide::Client, 0, spaceScenario(volume.path(), c.required), MT_P2V_WITHIN_NET);
        ASSERT_TRUE(s.ready());
        s.enter();
        EXPECT_EQ(s.label("m_vmRequired")->text(), required(c.required));
        EXPECT_EQ(s.label("m_vmAvailable")->text(), available(free));
        EXPECT_EQ(warns(s, "m_vmAvailableWrn", "m_vmAvailable"), c.warning);
        EXPECT_EQ(s.page->IsEnoughSpace(), !c.warning);
        EXPECT_EQ(s.page->isComplete(), !c.warning);
    }
}

// A folder not created yet is measured where it will be created: on the small volume, or, when
// the nearest folder that exists lies outside it, on that folder's own file system.
TEST(DestinationSpace, FoldersNotCreatedYetAreMeasuredWhereTheyWillBe)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A volume of 8 MiB holding a volume of 1 MiB.
    const QString outer = dir.filePath("outer");
    const QString small = outer + "/small";
    ASSERT_TRUE(QDir().mkpath(outer));
    const PrivateTmpfs outerTmpfs(QFile::encodeName(outer), "size=8m");
    SKIP_WITHOUT(outerTmpfs);
    // The inner folder is made only after the outer volume is mounted; made earlier, it would be
    // hidden under that mount and the second mount would have no folder to go on.
    ASSERT_TRUE(QDir().mkpath(small));
    // Declared after outerTmpfs and so destroyed before it, which is the order nested mounts have
    // to be taken down in.
    const PrivateTmpfs smallTmpfs(QFile::encodeName(small), "size=1m");
    SKIP_WITHOUT(smallTmpfs);
    const quint64 smallFree = dfAvailable(small);
    const quint64 outerFree = dfAvailable(outer);
    // 2 << 20 is 2097152 bytes, between the 1048576 of the small volume and the 8388608 of the
    // outer one. Measuring a folder on the wrong volume therefore changes the warning as well as
    // the text.
    const quint64 needed = 2 << 20;   // more than the small volume has, less than the other
    ASSERT_LT(smallFree, needed);
    ASSERT_GT(outerFree, needed);
    const struct {
        const char* name;
        QString location;
        quint64 free;
    } rows[] = {
        {"existing folder", small, smallFree},
        {"missing folder", small + "/vms", smallFree},
        {"missing several levels deep", small + "/a/b/c", smallFree},
        {"nearest folder on another mount", outer + "/vms/new", outerFree},
        // A device's folder is not measured: all ones, shown as such and counted as enough.
        {"device folder", "/dev/shm/vms", ~quint64(0)},
    };
    // Makes sure that the nearest existing folder of the last row really lies under /dev; without
    // it the search would end at some other folder.
    ASSERT_TRUE(QFileInfo("/dev/shm").isDir());
    {
        DestinationPageSession s(WizardSide::Client, 0, spaceScenario(small, needed), MT_P2V_WITHIN_NET);
        ASSERT_TRUE(s.ready());
        s.enter();
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            // No settle() follows: the rows and the Next state are expected to be up to date as
            // soon as the path has been set.
            s.location()->setPath(row.location);
            const bool enough = needed < row.free;
            EXPECT_EQ(s.label("m_vmRequired")->text(), required(needed));
            EXPECT_EQ(s.label("m_vmAvailable")->text(), available(row.free));
            EXPECT_EQ(warns(s, "m_vmAvailableWrn", "m_vmAvailable"), !enough);
            EXPECT_EQ(s.page->IsEnoughSpace(), enough);
            EXPECT_EQ(s.page->isComplete(), enough);
        }
    }
    // Checked after the session has ended, so that its closing is covered too.
    EXPECT_FALSE(QFileInfo::exists(small + "/vms")) << "measuring creates nothing";
}

TEST(DestinationSpace, NoFolderOffered)
{
    // No folder offered: none is chosen, nothing available is shown, no warning, and no Next.
    DestinationPageSession s(WizardSide::Client, 0, spaceScenario(QString(), 1000), MT_P2V_WITHIN_NET);
    ASSERT_TRUE(s.ready());
    s.enter();
    EXPECT_TRUE(s.location()->path().isEmpty());
    EXPECT_EQ(s.label("m_vmAvailable")->text(), "Available: <b></b>");
    EXPECT_FALSE(warns(s, "m_vmAvailableWrn", "m_vmAvailable"));
    // Next is refused although no warning is shown, so completeness cannot be derived from the
    // warning alone.
    EXPECT_FALSE(s.page->isComplete());
}

// One layout of the rows: whether the documents share the volume of the virtual machine, and the
// byte counts given to the scenario. The reserve is expected to show only when they share it.
struct RowsCase {
    const char* name;
    bool sameMount;
    quint64 vm;
    quint64 docs;
    quint64 reserve;
};

// Found by GoogleTest through the argument's namespace; without it a failure would print the raw
// bytes of the structure.
void PrintTo(const RowsCase& c, std::ostream* os)
{
    *os << c.name;
}

class DestinationRows : public testing::TestWithParam<RowsCase> {};

TEST_P(DestinationRows, SeparateOrTotal)
{
    const RowsCase& c = GetParam();
    SmallVolume volume;
    SKIP_WITHOUT(volume);
    QTemporaryDir docsDir;
    // On the shared volume the documents go to a subfolder, so the mount point the page logs
    // differs from the documents folder; otherwise the folder is itself the mount point.
    const QString docsRoot = c.sameMount ? volume.path() + "/Users" : docsDir.filePath("mnt");
    QDir().mkpath(docsRoot);
    // Only the separate case needs this mount, hence the pointer. It is declared after docsDir,
    // which holds both its image and its mount point, and so is destroyed first.
    std::unique_ptr<PrivateLoopMount> ext4;
    if (!c.sameMount) {
        ext4 = std::make_unique<PrivateLoopMount>(docsDir.filePath("ext4.img"), QFile::encodeName(docsRoot), 16);
        SKIP_WITHOUT(*ext4);
    }
    DestinationPageSession s(WizardSide::Client, 0,
                             spaceScenario(volume.path(), c.vm, docsRoot,
                                           R"("docsSpaceRequired": )" + QByteArray::number(c.docs) +
                                               R"(, "docsSpaceReserved": )" + QByteArray::number(c.reserve)),
                             MT_P2V_WITHIN_NET);
    ASSERT_TRUE(s.ready());
    s.migrateDocuments();
    s.enter();
    // Entering starts the collection of the documents; until it is over their row holds no figure
    // to compare.
    ASSERT_TRUE(settle([&] { return s.page->PendingRequirements() == 0; }, kWaitMs));
    EXPECT_EQ(s.label("m_docsLocation")->text(), docsRoot);

    const quint64 free = dfAvailable(volume.path());
    // isHidden() tells the state of the row itself, whereas isVisible() would also depend on the
    // page being on screen. The total takes the place of the two separate available rows.
    EXPECT_EQ(s.label("m_totalRequired")->isHidden(), !c.sameMount);
    EXPECT_EQ(s.label("m_vmAvailable")->isHidden(), c.sameMount);
    EXPECT_EQ(s.label("m_docsAvailable")->isHidden(), c.sameMount);
    if (c.sameMount) {
        // For SameMount, 300000, 200000 and 50000 give 300000 - 200000 = 100000 for the computer,
        // 200000 + 50000 = 250000 for the documents and 300000 + 200000 = 500000 in total. The
        // total is thus taken from the two requirements, not by adding up the rows.
        EXPECT_EQ(s.label("m_vmRequired")->text(), required(c.vm > c.docs ? c.vm - c.docs : 0));
        EXPECT_EQ(s.label("m_docsRequired")->text(), required(c.docs + c.reserve));
        EXPECT_EQ(s.label("m_totalRequired")->text(), required(c.vm + c.docs));
        EXPECT_EQ(s.label("m_totalAvailable")->text(), available(free));
        // SameMountTooSmall needs 600000 + 500000 = 1100000 bytes, more than the 1048576 of the
        // whole volume, so it warns whatever else the volume holds.
        EXPECT_EQ(warns(s, "m_totalAvailableWrn", "m_totalAvailable"), c.vm + c.docs >= free);
    } else {
        // With separate mounts each requirement stands unchanged: nothing is subtracted, and the
        // reserve is left out.
        EXPECT_EQ(s.label("m_vmRequired")->text(), required(c.vm));
        EXPECT_EQ(s.label("m_docsRequired")->text(), required(c.docs));
        EXPECT_EQ(s.label("m_docsAvailable")->text(), available(dfAvailable(docsRoot)));
        EXPECT_EQ(warns(s, "m_docsAvailableWrn", "m_docsAvailable"), c.docs >= dfAvailable(docsRoot));
    }
    EXPECT_TRUE(s.wizard.log.contains(QStringLiteral("Documents location mount point '%1'").arg(c.sameMount ? volume.path() : docsRoot)));
}

const RowsCase kRowsCases[] = {
    {"SeparateMounts", false, 300000, 200000, 50000},
    {"SameMount", true, 300000, 200000, 50000},
    {"SameMountTooSmall", true, 600000, 500000, 0},
    {"DocumentsAboveTheComputer", true, 1000, 4000, 10},   // the computer's row does not wrap
};

// The case names become part of the test names, so they must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Cases, DestinationRows, testing::ValuesIn(kRowsCases),
                         [](const testing::TestParamInfo<RowsCase>& info) { return std::string(info.param.name); });

TEST(DestinationSpace, RunningCalculationsHoldBackRefreshAndNext)
{
    SmallVolume volume;
    SKIP_WITHOUT(volume);
    DestinationPageSession s(WizardSide::Client, 0,
                             spaceScenario(volume.path(), 1000, volume.path(), QByteArray(),
                                           R"("notify": {"ZlvZRVMigration_CollectUserInfo": [[18, "0x8000000", 100]],
                                                         "ZlvZRVMigration_InitializeComputer": [[5, "0x8000000", 300]]})"),
                             MT_P2V_WITHIN_NET);
    ASSERT_TRUE(s.ready());
    s.migrateDocuments();
    s.enter();
    // Entering the page starts only the documents' calculation; the computer's figures are already
    // there, so its flag appears only after Refresh.
    EXPECT_EQ(s.page->PendingRequirements(), CWPDestinationPath::REQ_DOCS);
    EXPECT_FALSE(s.page->IsBackEnabled());
    EXPECT_FALSE(s.button("m_pbRefresh")->isEnabled());
    EXPECT_EQ(s.label("m_docsRequired")->text(), "Required: <b>calculating...</b>");
    ASSERT_TRUE(settle([&] { return s.page->PendingRequirements() == 0; }, kWaitMs));
    EXPECT_TRUE(s.button("m_pbRefresh")->isEnabled());
    EXPECT_TRUE(s.page->IsBackEnabled());
    EXPECT_TRUE(s.page->isComplete());

    s.button("m_pbRefresh")->click();
    EXPECT_EQ(s.page->PendingRequirements(), CWPDestinationPath::REQ_VM_DATA | CWPDestinationPath::REQ_DOCS);
    EXPECT_FALSE(s.page->IsBackEnabled());
    EXPECT_FALSE(s.page->isComplete());
    EXPECT_FALSE(s.button("m_pbRefresh")->isEnabled());
    EXPECT_EQ(s.label("m_vmRequired")->text(), "Required: <b>calculating...</b>");
    // The documents lie on the same volume here, so the total row is the one that shows the free
    // space.
    EXPECT_EQ(s.label("m_totalAvailable")->text(), available(dfAvailable(volume.path()))) << "free space still shown";
    ASSERT_TRUE(settle([&] { return s.page->PendingRequirements() == 0; }, kWaitMs));
    EXPECT_TRUE(s.page->isComplete());
    // The counts cover the whole session: the computer is read only by Refresh, the documents are
    // collected on entry and again after Refresh.
    EXPECT_EQ(s.calls("ZlvZRVMigration_InitializeComputer").size(), 1);
    EXPECT_EQ(s.calls("ZlvZRVMigration_CollectUserInfo").size(), 2);
    // The computer has to be read before its layouts are captured.
    EXPECT_LT(s.firstCall("ZlvZRVMigration_InitializeComputer"),
              s.firstCall("ZlvZRVMigration_CaptureAllSupportedLayouts"));
}

// Refresh turns itself off while the computer is read again, and Qt hands its focus on to
// Customize: the focus comes back once the reading is over, and the trace log says so, unless the
// user moved it meanwhile, or pressed Customize and closed its dialog with Escape after the reading
// ended.
TEST(DestinationSpace, TheFocusComesBackToRefresh)
{
    SmallVolume volume;
    SKIP_WITHOUT(volume);
    enum class User { Waits, MovesOn, UsesCustomize };
    for (const User user : {User::Waits, User::MovesOn, User::UsesCustomize}) {
        SCOPED_TRACE(int(user));
        DestinationPageSession s(WizardSide::Client, 0,
                                 spaceScenario(volume.path(), 1000, QString(), QByteArray(),
                                               R"("notify": {"ZlvZRVMigration_InitializeComputer": [[5, "0x8000000", 300]]})"),
                                 MT_P2V_WITHIN_NET);
        ASSERT_TRUE(s.ready());
        s.enter();
        QWidget* page = s.page->sourcePage();
        page->show();
        QPushButton* refresh = s.button("m_pbRefresh");
        QPushButton* customize = s.button("m_customizeButton");
        refresh->setFocus();
        // Asks the page which of its children has the focus, which does not require its window to
        // be the active one.
        ASSERT_EQ(page->focusWidget(), refresh);
        QTest::keyClick(refresh, Qt::Key_Space);
        ASSERT_FALSE(refresh->isEnabled());
        EXPECT_EQ(page->focusWidget(), customize);
        QWidget* expected = refresh;
        if (user == User::MovesOn) {
            s.name()->setFocus();
            expected = s.name();
        } else if (user == User::UsesCustomize) {
            bool readWhileOpen = false;
            // Has to be set up before the key click, which returns only once the modal dialog has
            // closed. The callback keeps the dialog open until the reading is over and then
            // presses Escape, so the reading ends while the focus is inside the dialog.
            whenModalShown([&](QWidget* dialog) {
                readWhileOpen = settle([&] { return s.page->PendingRequirements() == 0; }, kWaitMs);
                QTest::keyClick(dialog, Qt::Key_Escape);
            });
            QTest::keyClick(customize, Qt::Key_Space);
            EXPECT_TRUE(readWhileOpen);
            expected = customize;
        }
        ASSERT_TRUE(settle([&] { return s.page->PendingRequirements() == 0; }, kWaitMs));
        EXPECT_TRUE(refresh->isEnabled());
        EXPECT_EQ(page->focusWidget(), expected);
        // The trace log's word on the focus follows it back.
        EXPECT_EQ(s.wizard.log.count("Keyboard focus on 'm_pbRefresh'"), user == User::Waits ? 1 : 0);
        page->hide();
    }
}

// Several accounts on the source: one question per collection started through the page's event;
// the collection that follows a new reading of the computer asks nothing.
TEST(DestinationSpace, SeveralAccountsAskOncePerCollection)
{
    SmallVolume volume;
    SKIP_WITHOUT(volume);
    const struct {
        int answer;
        // Closing the box without an answer counts as the second button: only the current user's
        // documents are taken.
        int mode;
    } cases[] = {{MBB_FIRST, DMM_ALL_USERS}, {MBB_SECOND, DMM_CURRENT_USER}, {MBB_NONE, DMM_CURRENT_USER}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        DestinationPageSession s(WizardSide::Client, 0, spaceScenario(volume.path(), 1000, volume.path(), R"("accounts": 2)"),
                                 MT_P2V_WITHIN_NET);
        ASSERT_TRUE(s.ready());
        s.migrateDocuments();
        // In place before the page is entered, so that it is there when the question comes.
        MessageBoxResponder responder;
        responder.answer(c.answer);
        s.enter();
        // enter() must return before the box opens; the question appears only when settle() lets
        // events run.
        EXPECT_TRUE(responder.boxes().isEmpty()) << "asked after the entry has been handled";
        ASSERT_TRUE(settle([&] { return s.page->PendingRequirements() == 0; }, kWaitMs));
        ASSERT_EQ(responder.boxes().size(), 1);
        EXPECT_EQ(responder.boxes()[0].buttons, (QStringList{"Transfer", "Skip"}));
        // The logic's default and the test's choice come first.
        EXPECT_EQ(s.args("ZlvZRVMigration_SetDocsMigrationMode", 1).mid(2), QStringList{QString::number(c.mode)});

        s.button("m_pbRefresh")->click();
        ASSERT_TRUE(settle([&] { return s.page->PendingRequirements() == 0; }, kWaitMs));
        EXPECT_EQ(responder.boxes().size(), 1);
        EXPECT_EQ(s.calls("ZlvZRVMigration_CollectUserInfo").size(), 2);
    }
}

// A failed collection: the message once the notification has been handled, then one page back.
TEST(DestinationSpace, FailedCollectionGoesBackAfterTheMessage)
{
    SmallVolume volume;
    SKIP_WITHOUT(volume);
    DestinationPageSession s(WizardSide::Client, 0,
                             spaceScenario(volume.path(), 1000, volume.path(), R"("migrateAsData": 1)",
                                           R"("notify": {"ZlvZRVMigration_CollectUserInfo": [[18, "0x8B17026", 0]],
                                                         "ZlvZRVMigration_ConnectComputer": [[1, "0x8000000", 0], [3, "0x8000000", 0]],
                                                         "ZlvZRVMigration_InitializeComputer": [[5, "0x8000000", 0]],
                                                         "ZlvZRVMigration_CollectDocItemsTree": [[19, "0x8000000", 0]],
                                                         "ZlvZRVMigration_CloseComputer": [[2, "0x8B15001", 0]]},
                                              "results": {"ZlvZRVMigration_SetMigrateAsData": {"rc": 0}})"));
    ASSERT_TRUE(s.ready());
    s.migrateDocuments();
    MessageBoxResponder responder;
    QElapsedTimer sinceFailure;
    // The timer starts only once the destination page has been reached, so the 250 ms count from
    // there, and the box must not come up while the loop below is still waiting.
    responder.onBox = [&](const MessageBoxResponder::Box&) {
        EXPECT_GE(sinceFailure.elapsed(), 250) << "the message waits for the notification to be handled";
    };
    // Migration method, network connection (to an address; the source stays data disks), destination.
    s.wizard.ctrl()->start();
    // Each value is the page expected after goNext(). The address has to be in place before the
    // second step leaves the network page; the cast gives null, and nothing is set, if that page
    // does not exist yet.
    for (const int next : {WP_CONNECT_VIA_NETWORK, WP_DESTINATION_PATH}) {
        if (auto* network = qobject_cast<CWPConnectViaNetwork*>(s.wizard.model->page(WP_CONNECT_VIA_NETWORK)))
            network->onAgentChanged(QStringLiteral("192.0.2.7"));
        s.wizard.ctrl()->goNext();
        ASSERT_TRUE(settle([&] { return s.wizard.ctrl()->currentPageId() == next; }, kWaitMs)) << next;
    }
    sinceFailure.start();
    ASSERT_TRUE(settle([&] { return !responder.boxes().isEmpty(); }, kWaitMs));
    EXPECT_EQ(responder.boxes()[0].message, "An unknown error has occurred.");
    // The scenario's seven-digit code appears in the log padded to eight digits.
    EXPECT_TRUE(s.wizard.log.contains("Collect user data failed with 0x08B17026"));
    // Waits for both conditions: the rollback has ended, and it ended on the page just before the
    // destination.
    ASSERT_TRUE(settle([&] { return !s.wizard.ctrl()->isRollingBack() &&
                                    s.wizard.ctrl()->currentPageId() == WP_CONNECT_VIA_NETWORK; }, kWaitMs));
}

// A reading of the computer that fails still redraws the rows and lets the documents go on.
TEST(DestinationSpace, FailedReadingReleasesTheButtons)
{
    SmallVolume volume;
    SKIP_WITHOUT(volume);
    DestinationPageSession s(WizardSide::Client, 0,
                             spaceScenario(volume.path(), 1000, volume.path(), QByteArray(),
                                           R"("notify": {"ZlvZRVMigration_CollectUserInfo": [[18, "0x8000000", 0]],
                                                         "ZlvZRVMigration_InitializeComputer": [[5, "0x8B17026", 0]]})"),
                             MT_P2V_WITHIN_NET);
    ASSERT_TRUE(s.ready());
    s.migrateDocuments();
    s.enter();
    ASSERT_TRUE(settle([&] { return s.page->PendingRequirements() == 0; }, kWaitMs));
    // The computer is not read on entry, so the failing notification comes into play only with
    // this click.
    s.button("m_pbRefresh")->click();
    ASSERT_TRUE(settle([&] { return s.page->PendingRequirements() == 0; }, kWaitMs));
    EXPECT_TRUE(s.button("m_pbRefresh")->isEnabled());
    EXPECT_NE(s.label("m_vmRequired")->text(), "Required: <b>calculating...</b>");
    EXPECT_TRUE(s.page->isComplete());
    // No layouts may be captured from a computer that could not be read; the list being empty
    // shows that entering the page does not capture them either.
    EXPECT_TRUE(s.calls("ZlvZRVMigration_CaptureAllSupportedLayouts").isEmpty());
    EXPECT_TRUE(s.calls("ZlvZRVMigration_SetMigrateAsData").isEmpty()) << "no selection restored";
}

} // namespace

namespace {

// On the agent the folders offered are the writable volumes of disks that are not migrated: an
// ext4 file system on a loop device is offered and chosen for its free space; named among the
// migrated disks, it is not.
TEST(DestinationSpace, AgentOffersVolumesOfDisksNotMigrated)
{
    QTemporaryDir dir;
    const QString mountPoint = dir.filePath("external");
    QDir().mkpath(mountPoint);
    PrivateLoopMount external(dir.filePath("external.img"), QFile::encodeName(mountPoint), 64);
    SKIP_WITHOUT(external);
    QStringList folders = Utils::ListDestinationFolders({});
    // Without this the case of the migrated disk would pass even if the volume were never offered
    // at all.
    ASSERT_TRUE(folders.contains(mountPoint)) << folders.join(' ').toStdString();
    for (const bool migrated : {false, true}) {
        SCOPED_TRACE(migrated);
        EnvGuard env;
        if (migrated) {
            env.set("ZLV_KESTRUNE_DISKS", QFile::encodeName(external.device()));
            // The list is changed for good, which works only because the migrated case comes last.
            // The variable is set before the session is made, so that the page finds it when it
            // lists the folders.
            folders.removeAll(mountPoint);
        }
        DestinationPageSession s(WizardSide::Agent, WizardFlags::AgentDefaults, scenarioWith(""));
        ASSERT_TRUE(s.ready());
        s.enter();
        // The machine's other volumes may win, so the expected folder is worked out from the list
        // with the page's own function. This checks which folders are considered, not how the
        // function chooses.
        EXPECT_EQ(s.location()->path(), CWPDestinationPath::GetMaxFreeSpacePath(folders));
        if (migrated) {
            EXPECT_NE(s.location()->path(), mountPoint);
        }
    }
}

// A volume whose file system an error turned read-only (errors=remount-ro: its mount stays "rw")
// is offered no more when the page is entered again, even when it was the only one, and no longer
// chosen.
TEST(DestinationSpace, AgentNoLongerOffersAVolumeThatTurnedReadOnly)
{
    QTemporaryDir dir;
    const QString mountPoint = dir.filePath("external");
    QDir().mkpath(mountPoint);
    // The remount-ro setting is what makes the error provoked below stop all writing; a file
    // system told to continue after errors would stay writable.
    PrivateLoopMount external(dir.filePath("external.img"), QFile::encodeName(mountPoint), 64, "ext4", false,
                              {"-e", "remount-ro"});
    SKIP_WITHOUT(external);
    DestinationPageSession s(WizardSide::Agent, WizardFlags::AgentDefaults, scenarioWith(""));
    ASSERT_TRUE(s.ready());
    s.enter();
    ASSERT_TRUE(s.location()->pathList().contains(mountPoint));
    // Chosen explicitly, as another volume of the machine may have more free space; only then does
    // the last check show that the choice is dropped.
    s.location()->setPath(mountPoint);

    // The kernel names this folder after the bare device, so /dev/loop3 is found under loop3.
    // Writing to the file makes ext4 report an error on that file system.
    ASSERT_TRUE(writeFile("/sys/fs/ext4/" + QFileInfo(external.device()).fileName() + "/trigger_fs_error", "test"));
    // Confirms that the error took effect; on a volume still writable the checks below would prove
    // nothing.
    ASSERT_FALSE(writeFile(mountPoint + "/new", "x")) << "the file system still writes";
    // Rolled back, the page is entered again at once, as after a failed migration.
    s.page->rollBackPage();
    // Checked without waiting: the page must have been entered again within the rollback call
    // itself.
    ASSERT_EQ(s.page->GetPageState(), PS_EXECUTING);
    EXPECT_FALSE(s.location()->pathList().contains(mountPoint)) << s.location()->pathList().join(' ').toStdString();
    EXPECT_NE(s.location()->path(), mountPoint);
}

} // namespace
