// The USB cable connection page over the scenario backend and the hardware monitor: the cable
// state after each start of the check, the migration notifications in each page state, the
// initialisation errors, Back while connected or not, the low-speed warning and the texts.

#include "WizardSession.h"

#include "RelocorGUI/WPConnectViaUSB.h"
#include "RelocorGUI/WizardPageId.h"

#include "agent/app/kit/MessageBoxes.h"
#include "platform/zlvgui/CProgressIndicator.h"

#include <QLabel>
#include <QSignalSpy>
#include <QWizardPage>

#include <gtest/gtest.h>

namespace {

// Both texts are compared whole with what the indicator shows, so a change of wording in the page
// has to be repeated here.
const char kUnplugged[] = "Zolvane USB cable is unplugged";
const char kCollecting[] = "Collecting information about the source computer";
// The status the tests send for a step that succeeded. It is not zero, so it cannot be swapped
// with the 0 that initResult is compared with.
const err_status_t kOk = 0x8000000;

// Opens the page to the tests: it sets the protected port speed and reads the state indicator from
// the form.
class UsbPage : public CWPConnectViaUSB {
public:
    explicit UsbPage(CAbstractWizardModel& model, bool highSpeed = true)
        : CWPConnectViaUSB(model, WP_CONNECT_VIA_USB, &model)
    {
        // Assigned after the base constructor has run, so this value replaces the one set there
        // and a test can choose the port's speed.
        m_bHighSpeedPort = highSpeed;
    }
    // The lookup goes by widget type and object name, so the form has to keep both. Otherwise
    // findChild gives null, which the callers dereference.
    CProgressIndicator* state() const { return sourcePage()->findChild<CProgressIndicator*>("m_lblState"); }
    // isVisibleTo tells whether the indicator would show if the source page did, so the tests need
    // no window on screen. A hidden indicator reads as an empty string.
    QString shownState() const { return state()->isVisibleTo(sourcePage()) ? state()->text() : QString(); }
};

// A client-side session set to the USB migration type, with one page over its model. Tests play
// the backend by calling OnClientNotification themselves and then look at the page, the log and
// the recorded library calls.
class UsbConnection : public testing::Test {
protected:
    // The scenario is a parameter so that a derived fixture can change the backend's answers
    // before the session is built.
    explicit UsbConnection(const QByteArray& scenario = scenarioWith({})) : wizard(WizardSide::Client, 0, scenario) {}

    void SetUp() override
    {
        // A fatal failure in SetUp keeps gtest from running the test body, so no test works on a
        // session that did not initialise.
        ASSERT_EQ(0, wizard.initResult);
        ASSERT_EQ(ZRV_S_OK, ZlvZRVMigration_SetType(wizard.logic()->GetMigrationHandle(), MT_P2V_WITHIN_USB));
    }
    // Enters the page; true once the monitor's first report put up the unplugged state.
    bool enter()
    {
        page.enterPage(GUI::ForwardDirection);
        // The monitor's report arrives through the event loop, so the state cannot be read
        // straight after enterPage and has to be waited for.
        return settle([&] { return page.shownState() == kUnplugged; });
    }
    // Counts over the whole log of the session. A test that causes a further check compares with a
    // count taken earlier.
    int checksStopped() const { return wizard.log.count("Usb cable check is stopped"); }

    // Members are built in this order and destroyed in reverse. The page takes its model from the
    // wizard, so the wizard has to stay above it.
    WizardSession wizard;
    UsbPage page{*wizard.model};
    MessageBoxResponder responder;
};

TEST_F(UsbConnection, EntryShowsTheCableUnpluggedOneTurnLaterAndStopsTheCheck)
{
    page.enterPage(GUI::ForwardDirection);
    EXPECT_EQ(QString(), page.shownState()) << "the report is queued";
    EXPECT_TRUE(wizard.log.contains("Usb cable check is started"));
    // A single pass of the event loop instead of settle(), since the test is about the report
    // needing just one turn.
    QCoreApplication::processEvents();
    EXPECT_EQ(kUnplugged, page.shownState());
    EXPECT_TRUE(page.state()->isAnimating());
    EXPECT_EQ(1, checksStopped());
    EXPECT_FALSE(page.isComplete()) << "the page is never complete";
}

// Walks the whole chain: the handshake starts the initialisation, its success starts the
// collection of the documents tree, and the tree's notification completes the page.
TEST_F(UsbConnection, HandshakeInitialisationAndDocumentsTreeComplete)
{
    ASSERT_TRUE(enter());
    QSignalSpy finished(&page, &CAbstractWizardPage::pageFinished);
    page.OnClientNotification(MN_CONNECT, kOk);
    EXPECT_EQ(kUnplugged, page.shownState()) << "a connection alone changes nothing";
    page.OnClientNotification(MN_HANDSHAKE, kOk);
    EXPECT_EQ(kCollecting, page.shownState());
    EXPECT_EQ(1, wizard.scenario().calls("ZlvZRVMigration_InitializeComputer").size());
    page.OnClientNotification(MN_INITIALIZE_COMPUTER, kOk);
    // value(0) gives a default box when the list is empty, so building the failure text does not
    // index out of range.
    EXPECT_TRUE(responder.boxes().isEmpty()) << responder.boxes().value(0).message.toStdString();
    EXPECT_EQ(1, wizard.scenario().calls("ZlvZRVMigration_CollectDocItemsTree").size());
    EXPECT_EQ(kCollecting, page.shownState());
    EXPECT_EQ(PS_EXECUTING, page.GetPageState());
    // The tree's status does not matter.
    page.OnClientNotification(MN_COLLECT_DOC_ITEMS_TREE, 0x8B17001);
    EXPECT_EQ(PS_COMPLETED, page.GetPageState());
    EXPECT_EQ(1, finished.count());
    EXPECT_EQ(QString(), page.shownState());
    EXPECT_TRUE(wizard.log.contains("'Collect doc items tree' result 0x8B17001"));
}

TEST_F(UsbConnection, AFailedConnectionOrADisconnectWaitsForTheCableAgain)
{
    for (const auto& [type, error] : {std::pair{MN_CONNECT, err_status_t(0x8B17002)}, std::pair{MN_DISCONNECT, kOk}}) {
        // In the second round the page is still executing from the first, which counts as entered
        // as well.
        ASSERT_TRUE(enter() || page.GetPageState() == PS_EXECUTING);
        page.OnClientNotification(MN_HANDSHAKE, kOk);
        ASSERT_EQ(kCollecting, page.shownState());
        const int stopped = checksStopped();
        page.OnClientNotification(type, error);
        // The collecting text goes at once, while the unplugged state returns only with the report
        // of a new check. That is why the next line waits.
        EXPECT_EQ(QString(), page.shownState()) << type;
        ASSERT_TRUE(settle([&] { return page.shownState() == kUnplugged; })) << type;
        EXPECT_EQ(stopped + 1, checksStopped());
    }
}

// One status of a failed initialisation with the two texts its message box must carry.
struct InitErrorCase {
    err_status_t status;
    const char* message;
    const char* description;
};

// The errors are sent one after another to the same page after a single handshake, which also
// shows that a failure leaves it ready for the next initialisation result.
TEST_F(UsbConnection, InitialisationErrorsAreShownAndThePageStays)
{
    const char kSourceError[] = "An error occurred while collecting the information about the source computer.";
    const InitErrorCase cases[] = {
        {0x8B1703C, kSourceError,
         "Zolvane Relocor Agent cannot access the required libraries. Reinstall Zolvane Relocor Agent and try again."},
        {0x8B17037, kSourceError,
         "The necessary drivers for Zolvane Relocor Agent could not be found. Reinstall Zolvane Relocor Agent and try "
         "again."},
        {0x8B1703A, kSourceError,
         "Unable to collect system data on the source computer because some partitioning software is running on it. "
         "Quit the partitioning software and try again."},
        {0x8B17001, "An error occurred while collecting information about the computer.",
         "Please contact the Zolvane support team for assistance."},
    };
    ASSERT_TRUE(enter());
    page.OnClientNotification(MN_HANDSHAKE, kOk);
    for (const InitErrorCase& c : cases) {
        page.OnClientNotification(MN_INITIALIZE_COMPUTER, c.status);
        // Boxes add up over the loop, so last() is the one of this case. If a case showed none,
        // the previous box would be last and its different description would fail the comparison.
        ASSERT_FALSE(responder.boxes().isEmpty());
        EXPECT_EQ(MBK_ERROR, responder.boxes().last().kind);
        EXPECT_EQ(c.message, responder.boxes().last().message) << std::hex << c.status;
        EXPECT_EQ(c.description, responder.boxes().last().description) << std::hex << c.status;
        EXPECT_EQ(PS_EXECUTING, page.GetPageState());
        EXPECT_EQ(kCollecting, page.shownState());
    }
    EXPECT_TRUE(wizard.scenario().calls("ZlvZRVMigration_CollectDocItemsTree").isEmpty());
}

// Here the library reports a connected computer, so Back has to disconnect first instead of
// finishing at once.
class UsbConnectedRevert : public UsbConnection {
protected:
    UsbConnectedRevert()
        : UsbConnection(scenarioWith({}, R"("results": {"ZlvZRVMigration_IsComputerConnected": {"out": 1}})"))
    {
    }
};

TEST_F(UsbConnectedRevert, WaitsForTheConnectionLost)
{
    ASSERT_TRUE(enter());
    QSignalSpy rolledBack(&page, &CAbstractWizardPage::pageRolledBack);
    page.RevertPage();
    // RevertPage returns with the page still reverting. Only the disconnect notification below
    // brings it to idle and emits pageRolledBack.
    EXPECT_EQ(PS_REVERTING, page.GetPageState());
    EXPECT_EQ(1, wizard.scenario().calls("ZlvZRVMigration_CloseComputer").size());
    EXPECT_TRUE(wizard.log.contains("Disconnect from the remote agent."));
    // A late handshake or initialisation asks again and still waits.
    page.OnClientNotification(MN_INITIALIZE_COMPUTER, kOk);
    EXPECT_EQ(PS_REVERTING, page.GetPageState());
    EXPECT_TRUE(responder.boxes().isEmpty());
    page.OnClientNotification(MN_DISCONNECT, kOk);
    EXPECT_EQ(PS_IDLE, page.GetPageState());
    EXPECT_EQ(1, rolledBack.count());
}

// The counterpart of the connected case: without a connection there is no notification to wait
// for, so the page is idle when RevertPage returns.
TEST_F(UsbConnection, BackWithNothingConnectedCompletesAtOnce)
{
    ASSERT_TRUE(enter());
    page.RevertPage();
    EXPECT_EQ(PS_IDLE, page.GetPageState());
    EXPECT_TRUE(wizard.log.contains("Not connected to the remote agent."));
    EXPECT_TRUE(wizard.scenario().calls("ZlvZRVMigration_CloseComputer").isEmpty());
}

// An hour moves 3600 MiB and the result is rounded down: 5 GiB is 5120 MiB, 1.4 hours, giving 1;
// 10 GiB is 10240 MiB, 2.8 hours, giving 2; 14400 GiB gives exactly 4096. Zero bytes are raised to
// 1.
TEST(UsbLowSpeed, HoursAtOneMebibytePerSecondAtLeastOne)
{
    // The 64-bit type matters: 14400 GiB does not fit in 32 bits.
    const quint64 GiB = quint64(1) << 30;
    EXPECT_EQ(1u, CWPConnectViaUSB::lowSpeedHours(0));
    EXPECT_EQ(1u, CWPConnectViaUSB::lowSpeedHours(5 * GiB));
    EXPECT_EQ(2u, CWPConnectViaUSB::lowSpeedHours(10 * GiB));
    EXPECT_EQ(4096u, CWPConnectViaUSB::lowSpeedHours(14400 * GiB));
}

TEST(UsbLowSpeed, NextWarnsOnlyOnASlowPort)
{
    for (const bool highSpeed : {true, false}) {
        // 10737418240 bytes are 10 GiB, which makes the 2 hours expected in the warning.
        WizardSession wizard(WizardSide::Client, 0, scenarioWith(R"("diskSpaceRequired": 10737418240)"));
        ASSERT_EQ(0, wizard.initResult);
        UsbPage page(*wizard.model, highSpeed);
        MessageBoxResponder responder;
        page.enterPage(GUI::ForwardDirection);
        // Next succeeds on both ports: the warning informs but does not hold the user on the page.
        EXPECT_TRUE(page.CommitPage());
        if (highSpeed) {
            EXPECT_TRUE(responder.boxes().isEmpty());
            EXPECT_TRUE(wizard.scenario().calls("ZlvZRVMigration_GetDiskSpaceRequired").isEmpty());
            continue;
        }
        ASSERT_EQ(1, responder.boxes().size());
        EXPECT_EQ(MBK_WARNING, responder.boxes()[0].kind);
        EXPECT_EQ(QStringLiteral("The USB migration cable is plugged into a low speed USB 1.1 port on the Windows side."),
                  responder.boxes()[0].message);
        EXPECT_TRUE(responder.boxes()[0].description.startsWith("Migrating data through this port will take about 2 hours"))
            << responder.boxes()[0].description.toStdString();
        EXPECT_EQ(1, wizard.scenario().calls("ZlvZRVMigration_CaptureAllSupportedLayouts").size());
    }
}

TEST(UsbTexts, InstallTextByEditionTitleAndHelp)
{
    const struct {
        quint32 flags;
        const char* start;
        const char* link;
        int help;
    } rows[] = {{WizardFlags::AppStoreEdition, "Please install Zolvane Relocor Agent on your PC from <a href=\"file://",
                 "/download/relocor-agent/", 29393},
                {0, "Please install Zolvane Relocor Agent on your PC. The installation files can be found on",
                 "/download/relocor/", 33151}};
    for (const auto& row : rows) {
        WizardSession wizard(WizardSide::Client, row.flags);
        ASSERT_EQ(0, wizard.initResult);
        UsbPage page(*wizard.model);
        const QString title = page.sourcePage()->findChild<QLabel*>("m_lblTitle")->text();
        EXPECT_TRUE(title.startsWith(row.start)) << title.toStdString();
        // The link holds the locale name directly before the path, for example
        // en_US/download/relocor/ under an en_US locale.
        EXPECT_TRUE(title.contains(QLocale().name() + row.link)) << title.toStdString();
        EXPECT_TRUE(title.endsWith("<br><br>Then use Zolvane USB cable to connect the PC to your Mac."));
        EXPECT_EQ(row.help, page.getHelpTopicId());
        EXPECT_EQ(QStringLiteral("Connect the Source Computer to Your Mac"), page.title());
        QString name;
        EXPECT_TRUE(page.IsPresentInTOC(name));
        EXPECT_EQ(QStringLiteral("Connecting"), name);
    }
}

} // namespace
