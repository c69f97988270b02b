// The preparation page base over the scenario backend: which preparation the library runs, the
// messages of its failures, the battery check of the source on the client side, and the warning
// about password-protected documents.

#include "WizardSession.h"

#include "RelocorGUI/WPPrepareForMigrate.h"
#include "RelocorGUI/WizardPageId.h"

#include "agent/app/kit/MessageBoxes.h"
#include "platform/zlvgui/WizardTypes.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Compared with the box's message character for character, so a change to the page's wording has
// to be made here as well.
const char kEncryptedDocs[] = "Some of your documents are protected by password and cannot be transferred to Mac OS.";
// An upper limit only: the waits that use it return as soon as their condition holds.
const int kWaitMs = 20000;

// The smallest concrete page over the base. Each test declares it after its WizardSession, so it
// is destroyed before the model it refers to.
class PreparePage : public IWPPrepareForMigrate {
public:
    explicit PreparePage(CAbstractWizardModel& model) : IWPPrepareForMigrate(model, WP_DESTINATION_PATH, &model)
    {
        setTitle(QStringLiteral("Prepare"));
    }
    int GetDefNextPageId() override { return WP_PROGRESS; }
};

// The logic starts the migration without a type; the connection pages set it.
void setMigrationType(WizardSession& wizard, ZLV_INT32 type)
{
    // A failed ASSERT in a helper returns from the helper alone; the calling test goes on and
    // reports its own failures too.
    ASSERT_EQ(ZRV_S_OK, ZlvZRVMigration_SetType(wizard.logic()->GetMigrationHandle(), type));
}

// One row of the table: the first members set up the session and its source computer, the rest say
// what must be seen after validatePage().
struct PrepareCase {
    const char* name;
    int side;
    quint32 flags;
    ZLV_INT32 type;
    const char* computer;   // members of the source computer
    const char* rest;       // further members of the scenario
    // Name of the one library call that must be recorded exactly once, whether it succeeds or
    // fails.
    const char* preparation;
    bool committed;
    int boxKind;            // -1: no box
    const char* boxMessage;
    // Must not be null, since the test reads its first character to tell whether a line is
    // expected.
    const char* logLine;    // empty: none expected
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PrepareCase; without it a failing case is printed as raw bytes.
void PrintTo(const PrepareCase& c, std::ostream* os)
{
    *os << c.name;
}

class PrepareForMigrateCommit : public testing::TestWithParam<PrepareCase> {};

TEST_P(PrepareForMigrateCommit, PreparesAndReports)
{
    const PrepareCase& c = GetParam();
    WizardSession wizard(c.side, c.flags, scenarioWith(c.computer, c.rest));
    ASSERT_EQ(0, wizard.initResult);
    // Set before validatePage(), because the type helps to choose the call: on the client
    // MT_P2V_WITHIN_EXTSTOR leads to PrepareToCopy, MT_P2V_WITHIN_NET to PrepareToMigrate.
    setMigrationType(wizard, c.type);
    PreparePage page(*wizard.model);
    // Has to exist before validatePage(), which may open a message box within the call.
    MessageBoxResponder responder;
    page.enterPage(GUI::ForwardDirection);

    EXPECT_EQ(c.committed, page.validatePage());
    // A refused preparation leaves the page in PS_EXECUTING, the same state as one that is still
    // waiting.
    EXPECT_EQ(c.committed ? PS_COMPLETED : PS_EXECUTING, page.GetPageState());
    EXPECT_EQ(1, wizard.scenario().calls(c.preparation).size());
    const QList<MessageBoxResponder::Box> boxes = responder.boxes();
    if (c.boxKind < 0) {
        EXPECT_TRUE(boxes.isEmpty()) << boxes.value(0).message.toStdString();
    } else {
        // ASSERT and not EXPECT, as the lines below index the first box.
        ASSERT_EQ(1, boxes.size());
        EXPECT_EQ(c.boxKind, boxes[0].kind);
        EXPECT_EQ(c.boxMessage, boxes[0].message);
        EXPECT_EQ(QCoreApplication::applicationName(), boxes[0].title);
    }
    if (*c.logLine) {
        EXPECT_TRUE(wizard.log.contains(c.logLine)) << wizard.log.text().toStdString();
    }
    // Holds for the whole table: the rows are on the agent, copy to an external storage, switch
    // batteryCheck off, or cannot read the compatibility info that holds it.
    EXPECT_TRUE(wizard.scenario().calls("ZlvZRVMigration_CheckBattery").isEmpty());
}

// The statuses are written in upper-case hex in the scenario but logged in lower case: 0x8B52003
// is expected as 0x8b52003. In CallFailsOutright the call itself returns 0x80000001, yet the line
// ends in 0x0, because it shows the preparation's status and not the return code.
// CompatibilityUnreadable refuses after the preparation was called, with a log line and no box.
const PrepareCase kPrepareCases[] = {
    {"AgentWarnsAboutEncryptedDocs", WizardSide::Agent, WizardFlags::AgentDefaults, MT_UNKNOWN,
     R"("docsMigrationEnabled": 1, "docsEncryptedFiles": 1)", "", "ZlvZRVMigration_PrepareToMigrate", true,
     MBK_INFORMATION, kEncryptedDocs, ""},
    {"AgentWithoutEncryptedDocs", WizardSide::Agent, WizardFlags::AgentDefaults, MT_UNKNOWN,
     R"("docsMigrationEnabled": 1)", "", "ZlvZRVMigration_PrepareToMigrate", true, -1, "", ""},
    {"ExtStorageOnClientCopies", WizardSide::Client, 0, MT_P2V_WITHIN_EXTSTOR,
     R"("docsMigrationEnabled": 1, "docsEncryptedFiles": 1)", "", "ZlvZRVMigration_PrepareToCopy", true, MBK_INFORMATION,
     kEncryptedDocs, ""},
    {"ClientWithoutBatteryCheck", WizardSide::Client, 0, MT_P2V_WITHIN_NET,
     R"("compatibility": {"batteryCheck": 0}, "docsMigrationEnabled": 1, "docsEncryptedFiles": 1)", "",
     "ZlvZRVMigration_PrepareToMigrate", true, MBK_INFORMATION, kEncryptedDocs, ""},
    {"DestinationFolder", WizardSide::Agent, WizardFlags::AgentDefaults, MT_UNKNOWN,
     R"("prepareToMigrateStatus": "0x8B52003")", "", "ZlvZRVMigration_PrepareToMigrate", false, MBK_ERROR,
     "The destination folder for the resulting virtual machine cannot be created.",
     "Failed to prepare for the migration, 0x8b52003"},
    {"OtherStatus", WizardSide::Client, 0, MT_P2V_WITHIN_EXTSTOR, R"("prepareToCopyStatus": "0x8B17026")", "",
     "ZlvZRVMigration_PrepareToCopy", false, MBK_ERROR, "Unable to start the migration process. Please try again.",
     "Failed to prepare for the migration, 0x8b17026"},
    {"CallFailsOutright", WizardSide::Agent, WizardFlags::AgentDefaults, MT_UNKNOWN, "",
     R"("results": {"ZlvZRVMigration_PrepareToMigrate": {"rc": "0x80000001"}})", "ZlvZRVMigration_PrepareToMigrate",
     false, MBK_ERROR, "Unable to start the migration process. Please try again.",
     "Failed to prepare for the migration, 0x0"},
    {"CompatibilityUnreadable", WizardSide::Client, 0, MT_P2V_WITHIN_NET, R"("docsEncryptedFiles": 1)",
     R"("results": {"ZlvZRVMigration_GetCompatibilityInfo": {"rc": "0x80000001"}})", "ZlvZRVMigration_PrepareToMigrate",
     false, -1, "", "Error: Unable to get compatibility info. error 0x80000001"},
};

// The row's name becomes part of the test's name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PrepareForMigrateCommit, testing::ValuesIn(kPrepareCases),
                         [](const testing::TestParamInfo<PrepareCase>& info) { return std::string(info.param.name); });

// The application lists are updated except in the app-store edition.
TEST(PrepareForMigrate, AppListsUpdateFollowsTheEdition)
{
    // The two passes differ in the AppStoreEdition bit alone, so a different argument can come
    // only from the edition.
    for (const quint32 flags : {quint32(WizardFlags::AgentDefaults), quint32(WizardFlags::AgentDefaults | WizardFlags::AppStoreEdition)}) {
        WizardSession wizard(WizardSide::Agent, flags);
        ASSERT_EQ(0, wizard.initResult);
        PreparePage page(*wizard.model);
        MessageBoxResponder responder;
        page.enterPage(GUI::ForwardDirection);
        EXPECT_TRUE(page.validatePage());
        const QList<QJsonObject> calls = wizard.scenario().calls("ZlvZRVMigration_TurnAppListsUpdate");
        ASSERT_EQ(1, calls.size());
        const bool appStore = flags & WizardFlags::AppStoreEdition;
        // The second argument of the call is the switch: 0 with the AppStoreEdition bit, 1 without
        // it.
        EXPECT_EQ(appStore ? 0 : 1, calls[0].value("args").toArray().at(1).toInt());
    }
}

// On the client, a network migration waits for the source's battery: the page stays until the
// check completes, then warns and completes.
TEST(PrepareForMigrate, ClientWaitsForTheSourceBattery)
{
    // The scenario answers the CheckBattery call with notification 20 and a success status; the
    // docs members make the warning due once that has arrived.
    WizardSession wizard(WizardSide::Client, 0,
                         scenarioWith(R"("docsMigrationEnabled": 1, "docsEncryptedFiles": 1)",
                                      R"("notify": {"ZlvZRVMigration_CheckBattery": [[20, "0x8000000", 50]]})"));
    ASSERT_EQ(0, wizard.initResult);
    setMigrationType(wizard, MT_P2V_WITHIN_NET);
    wizard.logic()->TurnClientNotifications(true);
    PreparePage page(*wizard.model);
    // Connected before the check starts, so that no emission of pageFinished is missed.
    QSignalSpy finished(&page, &CAbstractWizardPage::pageFinished);
    MessageBoxResponder responder;
    page.enterPage(GUI::ForwardDirection);

    // False is no failure here: the battery check has been started and the page completes later
    // through pageFinished.
    EXPECT_FALSE(page.validatePage());
    EXPECT_EQ(PS_EXECUTING, page.GetPageState());
    EXPECT_TRUE(responder.boxes().isEmpty()) << "the warning came before the battery check";
    // Runs the event loop, in which the notification reaches the page; nothing before this line
    // gives it the chance.
    ASSERT_TRUE(finished.wait(kWaitMs));
    EXPECT_EQ(PS_COMPLETED, page.GetPageState());
    EXPECT_EQ(1, wizard.scenario().calls("ZlvZRVMigration_CheckBattery").size());
    ASSERT_EQ(1, responder.boxes().size());
    EXPECT_EQ(kEncryptedDocs, responder.boxes()[0].message);
    wizard.logic()->TurnClientNotifications(false);
}

// A page of its own that declares the slot receives the end of the check in place of the base.
class OwnSlotPage : public PreparePage {
    Q_OBJECT
public:
    using PreparePage::PreparePage;
    // A counter and not a flag, so that a second delivery would show.
    int received = 0;

public slots:
    // Has to stay under "slots" with this exact name, since it is found by name. It does not call
    // the base, so nothing completes the page.
    void OnBatteryCheckCompleted() { ++received; }
};

TEST(PrepareForMigrate, ADerivedPageReceivesTheCheckByName)
{
    WizardSession wizard(WizardSide::Client, 0,
                         scenarioWith("", R"("notify": {"ZlvZRVMigration_CheckBattery": [[20, "0x8000000", 0]]})"));
    ASSERT_EQ(0, wizard.initResult);
    setMigrationType(wizard, MT_P2V_WITHIN_NET);
    wizard.logic()->TurnClientNotifications(true);
    OwnSlotPage page(*wizard.model);
    page.enterPage(GUI::ForwardDirection);
    EXPECT_FALSE(page.validatePage());
    ASSERT_TRUE(QTest::qWaitFor([&page] { return page.received > 0; }, kWaitMs));
    // Leaves time for a duplicate delivery; without the pause the count would be read right after
    // the first one.
    QTest::qWait(100);
    EXPECT_EQ(1, page.received);
    // Still executing, which shows that the base's own handling of the check did not run as well.
    EXPECT_EQ(PS_EXECUTING, page.GetPageState());
    wizard.logic()->TurnClientNotifications(false);
}

} // namespace

#include "WPPrepareForMigrateTest.moc"
