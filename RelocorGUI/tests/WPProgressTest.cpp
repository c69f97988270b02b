// The migration progress page over the scenario backend: the wizard walked to it, the library's
// notifications posted as the library would, the user's answers given to the message boxes.

#include "WizardSession.h"

#include "RelocorGUI/CRelocorWizardPageFactory.h"
#include "RelocorGUI/CRelocorWizardPageStateController.h"
#include "RelocorGUI/CStatusCheckMessageBox.h"
#include "RelocorGUI/CTransferProgressOperation.h"
#include "RelocorGUI/WPProgressDarkQml.h"
#include "RelocorGUI/WizardPageId.h"
#include "RelocorGUI/ZRVCallUtils.h"

#include "agent/app/kit/MessageBoxes.h"
#include "platform/zlvgui/CMessageBox.h"
#include "common/ErrStatus.h"
#include "platform/zlvgui/WizardTypes.h"
#include "testsupport/ModalDialogs.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// The scenarios write the same success status as the string "0x8000000".
const err_status_t kOk = 0x8000000;
const err_status_t kConnectionLost = 0x8B15001;
const err_status_t kInterrupted = 0x8B17026;
const err_status_t kBrowserRunning = 0x8B6600E;
const char kCancelQuestion[] = "Do you want to cancel the operation?";
const char kGeneralError[] = "The migration could not be completed.";

// Global because recordReport is a free function with no object to keep the list in. The
// ProgressWizard constructor clears it, so the list covers one wizard.
QList<bool> g_reports;
void recordReport(bool commonLogsOnly)
{
    g_reports << commonLogsOnly;
}

// Stands for the pages around the progress page, so that the test needs no source computer to
// reach it: the first page of either side leads to 11, 11 to the progress page, 14 ends.
class LeadPage : public CRelocorWizardPageLogicWrap {
public:
    LeadPage(CAbstractWizardModel& model, int id) : CRelocorWizardPageLogicWrap(model, id, &model) {}
    int GetDefNextPageId() override
    {
        // Both sides are served by one switch: the client and the agent start on different pages
        // but meet at WP_DESTINATION_PATH, the page the roll-back tests expect to return to.
        switch (pageId()) {
        case WP_MIGRATION_MODE:
        case WP_AGENT_INTRO:
            return WP_DESTINATION_PATH;
        case WP_DESTINATION_PATH:
            return WP_PROGRESS;
        }
        return WP_NONE;
    }
};

// Leaves the progress page to the real factory and puts a LeadPage in the place of any other page.
class StubbedFactory : public CRelocorWizardPageFactory {
public:
    CAbstractWizardPage* createPage(int id, CAbstractWizardModel& model) override
    {
        if (id == WP_PROGRESS)
            return CRelocorWizardPageFactory::createPage(id, model);
        auto* page = new LeadPage(model, id);
        // The base factory is bypassed for this page, so the state controller has to be told of it
        // here. A model of another class, or one without a controller, is left alone.
        if (auto* zrModel = qobject_cast<CRelocorWizardModel*>(&model); zrModel && zrModel->getPageStateController())
            zrModel->getPageStateController()->onPageCreated(page);
        return page;
    }
};

// The wizard on the progress page: 6 (or 2) -> 11 -> 13.
class ProgressWizard : public WizardSession {
public:
    ProgressWizard(int side, quint32 flags, const QByteArray& scenario) : WizardSession(side, flags, scenario)
    {
        model->setPageFactory(new StubbedFactory);
        g_reports.clear();
        CWPProgress::setProblemReportDialog(recordReport);
    }
    ~ProgressWizard() { CWPProgress::setProblemReportDialog(nullptr); }

    // Two steps are enough from either first page; the limit of 12 turns a page that refuses to go
    // on into a false result instead of an endless loop.
    bool walkToProgress()
    {
        ctrl()->start();
        for (int i = 0; i < 12 && ctrl()->currentPageId() != WP_PROGRESS; ++i)
            ctrl()->goNext();
        return ctrl()->currentPageId() == WP_PROGRESS;
    }
    // Null as long as the model has no progress page, or if that page is of another class.
    CWPProgressDarkQml* progress() const { return qobject_cast<CWPProgressDarkQml*>(model->page(WP_PROGRESS)); }

    // An event of the library from its own thread, as the library delivers it.
    void post(ZLV_INT32 type, std::vector<ZLV_UINT64> params)
    {
        // The handle stays owned here: posting does not take it over, and it is freed afterwards.
        // A failed ASSERT leaves only this helper, not the test.
        ZRV_HANDLE event = 0;
        ASSERT_EQ(zragent_test_make_event(type, params.data(), ZLV_UINT32(params.size()), &event), ZRV_S_OK);
        ASSERT_EQ(zragent_test_post_event(logic()->GetMigrationHandle(), event, 0), ZRV_S_OK);
        ZlvZRVHandle_Free(event);
    }
    // The parameters go in the order the page's handler expects: the notification type, then its
    // status.
    void notify(MigrationNotification type, err_status_t status) { post(ZRV_EVENT_MIGRATION_NOTIFY, {ZLV_UINT64(type), status}); }
    int callCount(const char* name) { return scenario().calls(name).size(); }
    // The texts the page saved as the migration's statistic, in order.
    QStringList statistics()
    {
        // The text is the second argument of the recorded call.
        QStringList texts;
        for (const QJsonObject& call : scenario().calls("ZlvZRVMigration_SaveMigrationStatistic"))
            texts << call.value("args").toArray().at(1).toString();
        return texts;
    }
    // The page id alone is not enough, since the wizard may show the page while its roll-back is
    // still in progress.
    bool backAt(int id)
    {
        return settle([&] { return ctrl()->currentPageId() == id && !ctrl()->isRollingBack(); });
    }
    void setType(ZLV_INT32 type) { ZlvZRVMigration_SetType(logic()->GetMigrationHandle(), type); }
};

// `computer` must not be empty, or the comma after migrateAsData is left without a member behind
// it. `more` may be empty and brings no comma of its own. The default `migrate` reports a
// successful start and no end, so the migration keeps running until the test posts something.
QByteArray agentScenario(const QByteArray& computer = R"("migrationState": 1)", const QByteArray& migrate = R"([[13, "0x8000000", 0]])",
                         const QByteArray& more = QByteArray())
{
    return scenarioWith(R"("migrateAsData": 1, )" + computer,
                        R"("notify": {"ZlvZRVMigration_Migrate": )" + migrate + (more.isEmpty() ? "" : ", " + more) + "}");
}

// Tests for the page first, as progress() may still be null while waiting.
bool running(ProgressWizard& w)
{
    return settle([&] { return w.progress() && w.progress()->migrationState() == CWPProgress::Running; });
}

// A migration that starts, and whose cancel the library reports done.
QByteArray cancellableScenario(const QByteArray& computer = R"("migrationState": 1)")
{
    return agentScenario(computer, R"([[13, "0x8000000", 0]])", R"("ZlvZRVMigration_Cancel": [[15, "0x8000000", 0]])");
}

// A migration into `folder` that starts; `more` gives the notifications of other calls.
QByteArray migrationInto(const QString& folder, const QByteArray& more)
{
    // The folder goes into the JSON text without escaping, so its path must hold no quotes or
    // backslashes.
    return agentScenario(R"("migrationState": 1, "destinationDir": ")" + folder.toUtf8() + '"', R"([[13, "0x8000000", 0]])",
                         more);
}

// A migration into `folder` whose cancel the library reports with the notifications `cancel`.
QByteArray cancelledInto(const QString& folder, const QByteArray& cancel)
{
    // The outer brackets are added here: `cancel` is one or more bracketed notifications separated
    // by commas, and they are delivered in that order.
    return migrationInto(folder, R"("ZlvZRVMigration_Cancel": [)" + cancel + "]");
}

// The wizard made, on the progress page, the migration running.
bool startedRunning(ProgressWizard& w)
{
    // The order matters: walking needs an initialised session, and the running state can be read
    // only once the progress page exists.
    return w.initResult == 0 && w.walkToProgress() && running(w);
}

// The scenario plays the whole run by itself: a start (13), one progress event with the values 6,
// 10 and 25, and the successful end (9), after which the page moves the wizard on without any
// input.
TEST(MigrationProgressPage, RunsToTheSummaryShowingProgress)
{
    ProgressWizard w(WizardSide::Agent, WizardFlags::AgentDefaults,
                     agentScenario(R"("migrationState": 1)",
                                   R"([[13, "0x8000000", 0], {"event": 13, "params": [6, 10, 25], "delay_ms": 10},
                                       [9, "0x8000000", 300]])"));
    ASSERT_EQ(w.initResult, 0);
    ASSERT_TRUE(w.walkToProgress());
    CWPProgressDarkQml* page = w.progress();
    ASSERT_NE(page->operation(), nullptr);
    // The transfer takes the whole bar here; the client test below, which has a VM to create,
    // expects 50.
    EXPECT_EQ(page->operation()->weight(), 100) << "no VM to create";
    EXPECT_FALSE(page->IsInteractive());
    EXPECT_FALSE(page->IsBackEnabled());
    // The request is refused without a question, and the migration is not disturbed by it.
    EXPECT_FALSE(w.ctrl()->requestClose()) << "closing is ignored while the migration runs";
    EXPECT_EQ(page->GetPageState(), PS_EXECUTING);

    ASSERT_TRUE(settle([&] { return w.ctrl()->currentPageId() == WP_SUMMARY; })) << qPrintable(w.log.text());
    EXPECT_EQ(w.log.count("Migration progress notify 6, 10, 25"), 1);
    // The last value of the event 6, 10, 25 is the percentage; with a weight of 100 it is shown
    // unchanged.
    EXPECT_EQ(page->operation()->progress(), 25);
    EXPECT_EQ(page->operation()->description(), QStringLiteral("Transferring the data..."));
    EXPECT_EQ(page->GetPageState(), PS_COMPLETED);
    // Comparing the whole list also proves that the statistic was saved just once.
    EXPECT_EQ(w.statistics(), QStringList{"migration successfully done"});
    EXPECT_EQ(w.logic()->getMigrationResult(), kOk);
    EXPECT_EQ(w.callCount("ZlvZRVMigration_CloseComputer"), 0) << "the agent closes only an external storage";
}

TEST(MigrationProgressPage, ClientWithAVmAndFlag8EndsTheWizard)
{
    ProgressWizard w(WizardSide::Client, WizardFlags::AgentDefaults,
                     scenarioWith(R"("destinationDir": "/vms/PC1", "extStorModeOnClient": 0)",
                                  R"("notify": {"ZlvZRVMigration_Migrate": [[13, "0x8000000", 0], [9, "0x8000000", 50]]})"));
    ASSERT_EQ(w.initResult, 0);
    // Made before the walk, so that the end of the wizard is counted whenever it comes.
    QSignalSpy finished(w.model.get(), &CAbstractWizardModel::finished);
    ASSERT_TRUE(w.walkToProgress()) << w.ctrl()->currentPageId();
    EXPECT_EQ(w.progress()->operation()->weight(), 50);
    // No page follows, so the end of the migration finishes the wizard where the agent's run goes
    // to the summary.
    EXPECT_EQ(w.progress()->GetDefNextPageId(), WP_NONE);
    ASSERT_TRUE(settle([&] { return finished.count() == 1; })) << qPrintable(w.log.text());
    // The destinationDir of the scenario comes back as the path of the VM.
    EXPECT_EQ(w.logic()->getVmPath(), QStringLiteral("/vms/PC1"));
    EXPECT_EQ(w.callCount("ZlvZRVMigration_CloseComputer"), 1);
}

TEST(MigrationProgressPage, LostConnectionOffersRetryWithTheMigrationsTexts)
{
    const struct {
        ZLV_INT32 type;
        // Chooses a button by its place: MBB_FIRST is Retry and MBB_SECOND is Cancel in this box.
        int answer;
        const char* message;
    } rows[] = {
        {MT_P2V_WITHIN_NET, MBB_FIRST, "The connection was closed due to a network problem or power outage."},
        {MT_P2V_WITHIN_USB, MBB_SECOND, "The connection was closed."},
    };
    for (const auto& row : rows) {
        ProgressWizard w(WizardSide::Agent, WizardFlags::AgentDefaults, agentScenario());
        ASSERT_EQ(w.initResult, 0);
        ASSERT_TRUE(w.walkToProgress());
        ASSERT_TRUE(running(w));
        // The wizard came here without a type. It has to be set before the notification, because
        // the page picks the text by the type when the error arrives.
        w.setType(row.type);
        MessageBoxResponder responder;
        responder.answer(row.answer);
        // Reaching the page may already have connected, so only the increase is compared: one more
        // call for either answer.
        const int connects = w.callCount("ZlvZRVMigration_ConnectComputer");
        w.notify(MN_MIGRATE_DATA, kConnectionLost);
        ASSERT_TRUE(settle([&] { return !responder.boxes().isEmpty(); }));
        const MessageBoxResponder::Box box = responder.boxes().first();
        EXPECT_EQ(box.kind, MBK_QUESTION);
        EXPECT_EQ(box.message, QString::fromUtf8(row.message));
        EXPECT_EQ(box.buttons, QStringList({"Retry", "Cancel"}));
        EXPECT_EQ(w.progress()->migrationState(), CWPProgress::Interrupted);
        // Retry connects again; Cancel rolls back, and the revert connects to cancel there.
        EXPECT_EQ(w.callCount("ZlvZRVMigration_ConnectComputer"), connects + 1);
        // The row that cancels stays in PS_REVERTING, because this scenario has no notification
        // that would end the cancel.
        EXPECT_EQ(w.progress()->GetPageState(), row.answer == MBB_FIRST ? PS_EXECUTING : PS_REVERTING);
    }
}

TEST(MigrationProgressPage, CancelAsksFirstAndCompletesWhenTheLibraryHasCancelled)
{
    const struct {
        int answer;
        bool cancels;
    } rows[] = {{MBB_FIRST, true}, {MBB_NONE, false}, {MBB_SECOND, false}};
    // MBB_NONE stands for a box closed without a choice and has to count as No.
    for (const auto& row : rows) {
        ProgressWizard w(WizardSide::Agent, WizardFlags::AgentDefaults, cancellableScenario());
        ASSERT_TRUE(startedRunning(w)) << qPrintable(w.log.text());
        MessageBoxResponder responder;
        responder.answer(row.answer);
        w.ctrl()->triggerAction(WizardActions::ActionCancel);
        // No waiting is needed: the question is asked and answered inside triggerAction().
        ASSERT_EQ(responder.boxes().size(), 1);
        EXPECT_EQ(responder.boxes()[0].message, QString::fromUtf8(kCancelQuestion));
        EXPECT_EQ(responder.boxes()[0].buttons, QStringList({"Yes", "No"}));
        if (!row.cancels) {
            EXPECT_EQ(w.progress()->GetPageState(), PS_EXECUTING);
            // A cancel that was not confirmed must not reach the library at all.
            EXPECT_EQ(w.callCount("ZlvZRVMigration_Cancel"), 0);
            continue;
        }
        ASSERT_TRUE(w.backAt(WP_DESTINATION_PATH)) << row.answer << qPrintable(w.log.text());
        EXPECT_EQ(w.callCount("ZlvZRVMigration_Cancel"), 1);
        EXPECT_EQ(w.statistics(), QStringList{"migration was cancelled"});
        EXPECT_EQ(w.log.count("Migration canceling has been completed"), 1);
        // Once rolled back the page is idle again, neither completed nor left reverting.
        EXPECT_EQ(w.progress()->GetPageState(), PS_IDLE);
    }
}

// The cancel question as the user meets it: Yes stays the default button, so Return cancels, but
// Escape, like closing the box, means "don't": the migration goes on to its end.
TEST(MigrationProgressPage, EscapeOnTheCancelQuestionLetsTheMigrationGoOn)
{
    const struct {
        const char* what;
        // Acts on the real box the way a user would, instead of handing over a ready answer as
        // MessageBoxResponder does.
        std::function<void(CMessageBox*)> act;
        bool cancels;
    } rows[] = {
        {"Escape", [](CMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, false},
        {"closed", [](CMessageBox* box) { box->close(); }, false},
        {"Return", [](CMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ProgressWizard w(WizardSide::Agent, WizardFlags::AgentDefaults, cancellableScenario());
        ASSERT_TRUE(startedRunning(w)) << qPrintable(w.log.text());
        QString asked;
        int defaultButton = 0;
        // Has to be set up before triggerAction(), which does not return until the modal box is
        // closed. The lambda captures by reference; that works because it runs within this pass of
        // the loop.
        whenModalShown([&](QWidget* widget) {
            auto* box = qobject_cast<CMessageBox*>(widget);
            ASSERT_NE(box, nullptr);
            // The label is found by its object name, so renaming it in the box breaks this line.
            asked = box->findChild<QLabel*>(QStringLiteral("m_message"))->text();
            defaultButton = box->defaultButton();
            row.act(box);
        });
        w.ctrl()->triggerAction(WizardActions::ActionCancel);
        EXPECT_EQ(asked, QString::fromUtf8(kCancelQuestion));
        // The box numbers its buttons from 1, in the order Yes, No.
        EXPECT_EQ(defaultButton, 1) << "Yes is the default button";
        if (row.cancels) {
            ASSERT_TRUE(w.backAt(WP_DESTINATION_PATH)) << qPrintable(w.log.text());
            EXPECT_EQ(w.callCount("ZlvZRVMigration_Cancel"), 1);
            continue;
        }
        EXPECT_EQ(w.progress()->GetPageState(), PS_EXECUTING);
        // The scenario only starts the migration, so its end is posted by hand; reaching the
        // summary shows that the declined cancel left nothing behind that holds the page.
        w.notify(MN_MIGRATION_FINISHED, kOk);
        ASSERT_TRUE(settle([&] { return w.ctrl()->currentPageId() == WP_SUMMARY; })) << qPrintable(w.log.text());
        EXPECT_EQ(w.callCount("ZlvZRVMigration_Cancel"), 0);
        EXPECT_EQ(w.callCount("ZlvZRVMigration_RemoveCreatedData"), 0);
        EXPECT_EQ(w.statistics(), QStringList{"migration successfully done"});
    }
}

// The box of a cancel that left its copy behind: the folder named.
const char kCancelLeft[] = "The migration was cancelled, but what it copied may be left at the destination.";
// The description that goes with kCancelLeft; the folder stands in double quotes, and the tests
// compare the full sentence.
QString cancelLeftIn(const QString& folder)
{
    return "What was copied before the cancel is left in \"" + folder + "\": delete it before you try again.";
}

// The user confirms the cancel while the last stage runs (state 3: nothing to cancel yet) and the
// migration ends meanwhile: the wizard does not hang on the page, nor does it show a finished
// migration; what was made is removed and the wizard is back before the progress page. A removal
// that the library could not make for good ends the revert too, with a box that names the folder.
TEST(MigrationProgressPage, ACancelThatTheEndOvertookRemovesWhatWasMade)
{
    QTemporaryDir storage;
    ASSERT_TRUE(storage.isValid());
    // The test does not create this folder, so the second box of the other pass follows from the
    // reported status and not from what is on the disk.
    const QString folder = storage.filePath("Disk1.zmigrated");
    // The first status counts as removed; the second makes the page warn about the folder.
    for (const char* removal : {"0x8000005", "0x8000001"}) {
        SCOPED_TRACE(removal);
        const bool removed = QByteArray(removal) == "0x8000005";
        ProgressWizard w(WizardSide::Agent, WizardFlags::AgentDefaults,
                         migrationInto(folder, R"("ZlvZRVMigration_RemoveCreatedData": [[22, ")" + QByteArray(removal) +
                                                   R"(", 0]])"));
        ASSERT_EQ(w.initResult, 0);
        ASSERT_TRUE(w.walkToProgress());
        ASSERT_TRUE(running(w));
        w.post(ZRV_EVENT_MIGRATION_STATE, {3});
        // The event is delivered asynchronously. Cancelling before the library reads state 3 would
        // meet the earlier state 1, in which a revert is possible at once, and the test would miss
        // its case.
        ASSERT_TRUE(settle([&] { return GetVal(ZlvZRVMigration_GetMigrationState, w.logic()->GetMigrationHandle(), 0) == 3; }));
        MessageBoxResponder responder;
        w.ctrl()->triggerAction(WizardActions::ActionCancel);
        ASSERT_EQ(responder.boxes().size(), 1);
        // The cancel is accepted but has to wait: the page is reverting although the library has
        // not been asked for anything yet.
        EXPECT_EQ(w.progress()->GetPageState(), PS_REVERTING);
        w.post(ZRV_EVENT_MIGRATION_STATE, {4});
        w.notify(MN_MIGRATION_FINISHED, kOk);
        ASSERT_TRUE(w.backAt(WP_DESTINATION_PATH)) << qPrintable(w.log.text());
        // The migration is already over, so there is nothing to cancel; the revert goes through
        // RemoveCreatedData alone.
        EXPECT_EQ(w.callCount("ZlvZRVMigration_Cancel"), 0);
        EXPECT_EQ(w.callCount("ZlvZRVMigration_RemoveCreatedData"), 1);
        // The success that arrived in the meantime is not recorded: the user's cancel decides the
        // statistic.
        EXPECT_EQ(w.statistics(), QStringList{"migration was cancelled"});
        EXPECT_EQ(w.progress()->GetPageState(), PS_IDLE);
        // The first box is the cancel question itself; a second one appears only when the removal
        // failed.
        ASSERT_EQ(responder.boxes().size(), removed ? 1 : 2);
        if (!removed) {
            EXPECT_EQ(responder.boxes()[1].message, QString::fromUtf8(kCancelLeft));
            EXPECT_EQ(responder.boxes()[1].description, cancelLeftIn(folder));
        }
    }
}

// A cancel whose roll-back could not remove the migration's folder, or could not make its removal
// last (the library says so before the cancel ends), names the folder in a box once the cancel
// has ended, and the log names it too; a cancel whose folder is gone for good says nothing more.
// Cancel after a lost connection is a cancel as well.
TEST(MigrationProgressPage, ACancelNamesTheFolderItCouldNotRemove)
{
    QTemporaryDir storage;
    ASSERT_TRUE(storage.isValid());
    // Only the first folder is really created, so the page finds it still there after the cancel;
    // the second is missing from the start and looks removed.
    const QString left = storage.filePath("Left.zmigrated"), gone = storage.filePath("Gone.zmigrated");
    ASSERT_TRUE(QDir().mkpath(left));
    const QByteArray cancelled = R"([15, "0x8000000", 0])";
    // The failed removal (22) comes before the end of the cancel (15), because the box is composed
    // when the cancel ends and must know of the failure by then.
    const QByteArray removalFailed = R"([22, "0x8000001", 0], )" + cancelled;
    // The user is told if either sign is present: the folder still exists, or the library reported
    // a failed removal. "not for good" has only the second sign, "still there" only the first.
    const struct {
        const char* name;
        QString folder;
        QByteArray cancel;       // the notifications of the library's cancel
        bool afterLostConnection;
        bool told;
    } rows[] = {
        {"removed", gone, cancelled, false, false},
        {"still there", left, cancelled, false, true},
        {"refused", left, removalFailed, false, true},
        {"not for good", gone, removalFailed, false, true},
        {"lost connection, removed", gone, cancelled, true, false},
        {"lost connection, refused", left, removalFailed, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ProgressWizard w(WizardSide::Agent, WizardFlags::AgentDefaults, cancelledInto(row.folder, row.cancel));
        ASSERT_TRUE(startedRunning(w)) << qPrintable(w.log.text());
        w.notify(MN_CONNECT, kOk);
        MessageBoxResponder responder;
        if (row.afterLostConnection) {
            // Different buttons for the same outcome: Cancel is second in the Retry/Cancel box,
            // while Yes is first in the cancel question. Either answer must be set before the box
            // can open.
            responder.answer(MBB_SECOND);
            w.notify(MN_MIGRATE_DATA, kConnectionLost);
        } else {
            responder.answer(MBB_FIRST);
            w.ctrl()->triggerAction(WizardActions::ActionCancel);
        }
        ASSERT_TRUE(w.backAt(WP_DESTINATION_PATH)) << qPrintable(w.log.text());
        EXPECT_EQ(w.callCount("ZlvZRVMigration_Cancel"), 1);
        EXPECT_EQ(w.progress()->GetPageState(), PS_IDLE);
        // The first box is the one the user answered, so a row that tells about the folder has
        // two.
        ASSERT_EQ(responder.boxes().size(), row.told ? 2 : 1) << qPrintable(w.log.text());
        // For a folder X the log must hold exactly one of "The destination 'X' may be left on the
        // storage" and "The destination 'X' was removed", according to the row.
        EXPECT_EQ(w.log.count("The destination '" + row.folder + (row.told ? "' may be left on the storage" : "' was removed")), 1)
            << qPrintable(w.log.text());
        if (!row.told)
            continue;
        const MessageBoxResponder::Box box = responder.boxes()[1];
        EXPECT_EQ(box.kind, MBK_WARNING);
        EXPECT_EQ(box.message, QString::fromUtf8(kCancelLeft));
        EXPECT_EQ(box.description, cancelLeftIn(row.folder));
    }
}

// The library answers the cancel with an interrupted data migration (6 with 0x8B17026) instead of
// notification 15, and the revert has to end on that too.
TEST(MigrationProgressPage, InterruptedDataMigrationFinishesTheRevert)
{
    ProgressWizard w(WizardSide::Agent, WizardFlags::AgentDefaults,
                     agentScenario(R"("migrationState": 1)", R"([[13, "0x8000000", 0]])",
                                   R"("ZlvZRVMigration_Cancel": [[6, "0x8B17026", 0]])"));
    ASSERT_EQ(w.initResult, 0);
    ASSERT_TRUE(w.walkToProgress());
    ASSERT_TRUE(running(w));
    MessageBoxResponder responder;
    w.ctrl()->triggerAction(WizardActions::ActionCancel);
    ASSERT_TRUE(w.backAt(WP_DESTINATION_PATH)) << qPrintable(w.log.text());
    EXPECT_EQ(w.progress()->migrationState(), CWPProgress::NotStarted);
    // No statistic is saved on this path, unlike a cancel that ends with notification 15.
    EXPECT_EQ(w.statistics(), QStringList());
}

TEST(MigrationProgressPage, AnUnknownDataErrorOffersAProblemReport)
{
    // Lives across the rows, so each pass has to show or hide it explicitly.
    QWidget window;
    const struct {
        int answer;
        bool activeWindow;
        // The values passed to the report dialog: true when the application has an active window,
        // false when it has none, and no call at all if the user picks OK.
        QList<bool> reports;
    } rows[] = {{MBB_FIRST, false, {false}}, {MBB_FIRST, true, {true}}, {MBB_SECOND, true, {}}};
    for (const auto& row : rows) {
        ProgressWizard w(WizardSide::Agent, WizardFlags::AgentDefaults, agentScenario());
        ASSERT_EQ(w.initResult, 0);
        ASSERT_TRUE(w.walkToProgress());
        ASSERT_TRUE(running(w));
        if (row.activeWindow) {
            window.show();
            QApplication::setActiveWindow(&window);
        } else {
            window.hide();
            QApplication::setActiveWindow(nullptr);
        }
        MessageBoxResponder responder;
        responder.answer(row.answer);
        // A status the page has no text of its own for, so it falls back to the general message
        // and logs the code.
        w.notify(MN_MIGRATE_DATA_NEXT, 0x8B00001);
        ASSERT_TRUE(settle([&] { return !responder.boxes().isEmpty(); }));
        const MessageBoxResponder::Box box = responder.boxes().first();
        EXPECT_EQ(box.kind, MBK_ERROR);
        EXPECT_EQ(box.message, QString::fromUtf8(kGeneralError));
        EXPECT_EQ(box.description, QStringLiteral("An error occurred while migrating the disks."));
        EXPECT_EQ(box.buttons, QStringList({"Report a Problem...", "&OK"}));
        EXPECT_EQ(w.log.count("Unknown migrating data error, 0x8b00001"), 1);
        EXPECT_EQ(g_reports, row.reports);
        // Going back cancels the running migration.
        EXPECT_EQ(w.progress()->GetPageState(), PS_REVERTING);
        // Checked while still reverting: this scenario does not report the cancel as done, so the
        // roll-back has no end to wait for.
        EXPECT_EQ(w.callCount("ZlvZRVMigration_Cancel"), 1);
    }
}

// The destination filled, its device ran out of space below a file system with room, or it failed:
// the wizard goes back, and once the roll-back has removed what it could the box says what
// happened and what is left where. Only a file system that filled is said to have become full. A
// folder no longer seen is not said to be removed when the roll-back said its removal failed, or
// did not reach the disk.
TEST(MigrationProgressPage, ADestinationFailureIsToldWithWhatIsLeftWhere)
{
    QTemporaryDir storage;
    ASSERT_TRUE(storage.isValid());
    const QString left = storage.filePath("Left.zmigrated"), removed = storage.filePath("Removed.zmigrated");
    ASSERT_TRUE(QDir().mkpath(left));
    const QString noSpace = "There is not enough free space at the destination.";
    const QString writeFailed = "The migration could not be completed: the destination could not be written.";
    // Shared by two rows that differ only in how the roll-back ended, which changes the closing
    // sentence and nothing else.
    const QString ioError = "The destination storage device reported an error while the disks were copied to it; it "
                            "may be faulty or no longer connected.";
    // Begins with a space because it is appended to a finished sentence, as is `gone` below.
    const auto leftIn = [](const QString& folder) {
        return " What was copied before the error is left in \"" + folder + "\": delete it before you try again.";
    };
    const QString gone = " What was copied before the error has been removed.";
    const QByteArray cancelled = R"([15, "0x8000000", 0])";
    const QByteArray removalFailed = R"([22, "0x8000001", 0], )" + cancelled;
    // The status selects the message and the first part of the description; the folder and the
    // roll-back's notifications select the ending. The last row has no folder on the disk but a
    // failed removal, and therefore must not claim that the copy was removed.
    const struct {
        err_status_t status;
        QString folder;
        QByteArray cancel;   // the notifications of the roll-back's cancel
        QString message, description;
    } rows[] = {
        {Global::ErrDestinationFull, removed, cancelled, noSpace,
         "The destination disk became full while the disks were migrated. Free some space on it or choose another "
         "location, and try again." + gone},
        {Global::ErrDestinationDeviceFull, left, cancelled, noSpace,
         "The destination storage device ran out of space while the disks were copied to it, although its file "
         "system still had free space, as a thin volume or a virtual disk does when the storage behind it is full. "
         "Free space behind the device or choose another location, and try again." + leftIn(left)},
        {Global::ErrDestinationWriteFailed, left, cancelled, writeFailed, ioError + leftIn(left)},
        {Global::ErrDestinationWriteFailed, removed, removalFailed, writeFailed, ioError + leftIn(removed)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        // Traced besides the status, since the last two rows have the same status.
        SCOPED_TRACE(row.cancel.constData());
        ProgressWizard w(WizardSide::Agent, WizardFlags::AgentDefaults, cancelledInto(row.folder, row.cancel));
        ASSERT_TRUE(startedRunning(w)) << qPrintable(w.log.text());
        w.notify(MN_CONNECT, kOk);
        MessageBoxResponder responder;
        w.notify(MN_MIGRATION_ERROR, row.status);
        // Waiting for the roll-back comes first: the box is shown only when it is known what was
        // left behind.
        ASSERT_TRUE(w.backAt(WP_DESTINATION_PATH)) << qPrintable(w.log.text());
        // One box in all: the page goes back on its own and asks no cancel question.
        ASSERT_EQ(responder.boxes().size(), 1);
        const MessageBoxResponder::Box box = responder.boxes().first();
        EXPECT_EQ(box.kind, MBK_ERROR);
        EXPECT_EQ(box.message, row.message);
        EXPECT_EQ(box.description, row.description);
        EXPECT_EQ(w.callCount("ZlvZRVMigration_Cancel"), 1) << "the roll-back cancels the migration first";
        EXPECT_EQ(w.statistics(), QStringList{"migration was cancelled"});
    }
}

TEST(MigrationProgressPage, ARunningBrowserShowsOneBoxUntilAnotherState)
{
    ProgressWizard w(WizardSide::Agent, WizardFlags::AgentDefaults, agentScenario());
    ASSERT_EQ(w.initResult, 0);
    ASSERT_TRUE(w.walkToProgress());
    // Looks through the top-level widgets, hidden ones included, so an empty list means that the
    // box is destroyed and not just out of sight.
    auto boxes = [] {
        QList<CStatusCheckMessageBox*> found;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<CStatusCheckMessageBox*>(widget))
                found << box;
        return found;
    };
    w.notify(MN_BROWSER_STATE, kBrowserRunning);
    w.notify(MN_BROWSER_STATE, kBrowserRunning);
    // Both notifications must have been handled before the boxes are counted; otherwise a single
    // box would prove nothing about the second one.
    ASSERT_TRUE(settle([&] { return w.log.count("Migration notification 21") == 2; }));
    ASSERT_EQ(boxes().size(), 1);
    CStatusCheckMessageBox* box = boxes().first();
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->messageText(), QStringLiteral("To transfer your Internet bookmarks, please quit the Internet browser."));
    // Emitting the signal stands for the click, so the test does not depend on the box's layout.
    emit box->button1Clicked(); // "Continue anyway"
    EXPECT_EQ(w.callCount("ZlvZRVMigration_SkipBrowserSettingsMigration"), 1);
    // Any duplicate of the running state keeps the one box; a different state takes it away
    // without the user.
    w.notify(MN_BROWSER_STATE, kOk);
    EXPECT_TRUE(settle([&] { return boxes().isEmpty(); }));
}

TEST(MigrationProgressPage, RevertWaitsForARevertableLibraryState)
{
    // State 2 cannot be reverted, and the empty list means that the library never reports a start,
    // so the test does not wait for the running state.
    ProgressWizard w(WizardSide::Agent, WizardFlags::AgentDefaults, agentScenario(R"("migrationState": 2)", "[]"));
    ASSERT_EQ(w.initResult, 0);
    ASSERT_TRUE(w.walkToProgress());
    MessageBoxResponder responder;
    w.ctrl()->triggerAction(WizardActions::ActionCancel);
    // The revert stays pending instead of failing, and the log line below shows that it is waiting
    // for the stage to finish.
    EXPECT_EQ(w.progress()->GetPageState(), PS_REVERTING);
    EXPECT_EQ(w.log.count("The migration cannot be reverted .Wait for the stage finish"), 1);
    // Nothing may be removed while the library is still in the middle of a stage.
    EXPECT_EQ(w.callCount("ZlvZRVMigration_RemoveCreatedData"), 0);
    // The library's state signal retries; in state 1 a migration never started is removed.
    w.post(ZRV_EVENT_MIGRATION_STATE, {1});
    ASSERT_TRUE(w.backAt(WP_DESTINATION_PATH)) << qPrintable(w.log.text());
    // One call in total: the first, postponed attempt made none, and the retry made it once.
    EXPECT_EQ(w.callCount("ZlvZRVMigration_RemoveCreatedData"), 1);
}

} // namespace
