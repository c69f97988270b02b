// The agent introduction page over the scenario backend, with its real local server in a private
// network namespace: the chain from Next to the completed page, its failures and their messages,
// and the revert that closes, clears and stops everything again.

#include "WizardSession.h"

#include "RelocorGUI/CRelocorWizardActionStateProvider.h"
#include "RelocorGUI/WPAgentIntro.h"
#include "RelocorGUI/WizardPageId.h"

#include "agent/app/kit/MessageBoxes.h"
#include "agent/core/ServerController.h"
#include "platform/zlvgui/CWizardController.h"
#include "platform/zlvgui/WizardTypes.h"
#include "testsupport/PrivateNetns.h"
#include "testsupport/Sandbox.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/peers/IocClientPeer.h"

#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

const char kOk[] = "0x8000000";
const QString kCollectingError = QStringLiteral("An error occurred while collecting information about the computer.");
const QString kSupport = QStringLiteral("Please contact the Zolvane support team for assistance.");
// Looked for in the log, not in a message box.
const QString kNotNow = QStringLiteral("Cannot revert now. Waiting for the computer notifications.");

// The notifications the scenario sets off, as "Function": [[type, status, delay], ...] members.
QByteArray notifying(const QByteArray& connect, const QByteArray& initialize = R"([[5, "0x8000000", 0]])",
                     const QByteArray& collect = R"([[19, "0x8000000", 0]])")
{
    // Returns one JSON member without outer braces, to be joined with others by scenarioWith.
    // CloseComputer has a fixed reply of type 2, so each revert that closes the computer gets its
    // notification.
    return R"("notify": {"ZlvZRVMigration_ConnectComputer": )" + connect +
           R"(, "ZlvZRVMigration_InitializeComputer": )" + initialize +
           R"(, "ZlvZRVMigration_CollectDocItemsTree": )" + collect +
           R"(, "ZlvZRVMigration_CloseComputer": [[2, "0x8B15001", 0]]})";
}

// The good start of the chain: type 1 for the connection, then type 3 for the handshake, both
// without delay.
const QByteArray kConnects = R"([[1, "0x8000000", 0], [3, "0x8000000", 0]])";

// Asks ss for listening TCP sockets with numeric addresses and no header. It sees any program that
// holds the port in this network namespace, not just the page's server.
bool listening()
{
    return toolOutput(QStringLiteral("ss"), {"-ltnH"}).contains(QStringLiteral("127.0.0.1:1622"));
}

// Each test calls start() with its own scenario and then drives the wizard as a user would.
// Results are read from the page, from the log and from the scenario's journal of library calls.
class AgentIntroTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZLV_SKIP_UNLESS_SANDBOX();
        // A fresh namespace keeps the fixed port 1622 apart from the machine's own programs. Its
        // loopback interface begins down, hence LoopbackUp.
        m_netns = std::make_unique<PrivateNetns>(PrivateNetns::LoopbackUp);
        ASSERT_TRUE(m_netns->error().isEmpty()) << qPrintable(m_netns->error());
    }
    void TearDown() override
    {
        // The wizard goes first, as its server lives in the namespace; the responder is still
        // there to answer a box raised on the way.
        m_wizard.reset();
        m_netns.reset();
    }

    // The wizard of the agent side on its first page.
    void start(quint32 flags, const QByteArray& computer, const QByteArray& rest)
    {
        // Replaces any earlier wizard, so a test may call start() again.
        m_wizard = std::make_unique<WizardSession>(WizardSide::Agent, flags, scenarioWith(computer, rest));
        ASSERT_EQ(0, m_wizard->initResult);
        ctrl()->start();
        ASSERT_EQ(WP_AGENT_INTRO, ctrl()->currentPageId());
        // Borrowed from the wizard's model: the pointer is good only while m_wizard lives, and
        // each start() sets it anew.
        page = qobject_cast<CWPAgentIntro*>(m_wizard->model->page(WP_AGENT_INTRO));
        ASSERT_NE(nullptr, page);
    }
    CWizardController* ctrl() const { return m_wizard->ctrl(); }
    CRelocorWizardLogic* logic() const { return m_wizard->logic(); }
    bool busy() const
    {
        return qobject_cast<CRelocorWizardActionStateProvider*>(m_wizard->model->actionStateProvider())->isBusy();
    }
    bool progressShown() const
    {
        auto* text = page->sourcePage()->findChild<QLabel*>(QStringLiteral("m_progressDescription"));
        // isHidden() tells whether the label itself was hidden; isVisible() would also be false
        // whenever a parent is not on screen.
        return text && !text->isHidden();
    }
    QString progressText() const
    {
        auto* text = page->sourcePage()->findChild<QLabel*>(QStringLiteral("m_progressDescription"));
        return text ? text->text() : QString();
    }
    // Lists the library calls in journal order, repeats included, with the prefix cut off:
    // "ZlvZRVMigration_ConnectComputer" becomes "ConnectComputer". Calls with a prefix other than
    // these three are left out.
    QStringList calls() const
    {
        QStringList names;
        for (const QJsonObject& line : m_wizard->scenario().journal()) {
            const QString call = line.value(QStringLiteral("call")).toString();
            if (call.startsWith(QLatin1String("ZlvZRVMigration_")) || call.startsWith(QLatin1String("ZlvZRAgent_")) ||
                call.startsWith(QLatin1String("ZlvZRVPeerInfo_")))
                names << call.mid(call.indexOf('_') + 1);
        }
        return names;
    }
    // True for at least the given number of matches, and a part of a line is enough.
    bool logged(const QString& line, int times = 1) const { return m_wizard->log.text().count(line) >= times; }
    // Next, with the server the page made.
    QPointer<Relocor::ServerController> next()
    {
        // The QPointer turns null when the server is deleted, which is how the tests notice the
        // end of a revert without owning the server.
        ctrl()->goNext();
        return logic()->getServerController();
    }

    std::unique_ptr<PrivateNetns> m_netns;
    std::unique_ptr<WizardSession> m_wizard;
    MessageBoxResponder responder;
    CWPAgentIntro* page = nullptr;
};

TEST_F(AgentIntroTest, NextCollectsTheComputerAndBackUndoesEverything)
{
    // All steps succeed but the last, which reports 0x8B17001.
    start(WizardFlags::AgentDefaults, {}, notifying(kConnects, R"([[5, "0x8000000", 0]])", R"([[19, "0x8B17001", 0]])"));
    EXPECT_EQ(QStringLiteral("Connecting External Storage"), page->title());
    EXPECT_EQ(29378, page->getHelpTopicId());
    QString toc;
    EXPECT_TRUE(page->IsPresentInTOC(toc));
    EXPECT_EQ(QStringLiteral("Preparation"), toc);
    EXPECT_FALSE(progressShown());

    QPointer<Relocor::ServerController> server = next();
    ASSERT_FALSE(server.isNull());
    // Checked before any events are processed, so the chain has been started but cannot have
    // completed.
    EXPECT_EQ(PS_EXECUTING, page->GetPageState()) << "the page waits for the chain";
    EXPECT_TRUE(busy());
    EXPECT_TRUE(progressShown());
    EXPECT_EQ(1u, server->GetPeerInfo().getModes());
    EXPECT_NE(quint32(ZR_PROD_APPSTORE), server->GetPeerInfo().getProductType());

    // A failed collection of the documents tree still completes the page.
    ASSERT_TRUE(settle([&] { return ctrl()->currentPageId() != WP_AGENT_INTRO; })) << qPrintable(calls().join(' '));
    EXPECT_EQ(PS_COMPLETED, page->GetPageState());
    EXPECT_FALSE(busy());
    EXPECT_FALSE(progressShown());
    EXPECT_TRUE(listening());
    EXPECT_TRUE(responder.boxes().isEmpty()) << responder.boxes().value(0).message.toStdString();
    EXPECT_TRUE(logged(QStringLiteral("'Collect doc items tree' result 0x8B17001")));
    const QStringList chain = calls();
    const QStringList expected{"SetType", "CreateComputer", "RegHandler", "ConnectComputer", "InitializeComputer",
                               "CaptureAllSupportedLayouts", "ValidateVmOs", "CollectDocItemsTree"};
    // Keeps the first occurrence of each expected call, so repeats and other calls in between do
    // not matter but the order does: SetType, ResetSession, CreateComputer, SetType is reduced to
    // SetType, CreateComputer.
    QStringList seen;
    for (const QString& call : chain)
        if (expected.contains(call) && !seen.contains(call))
            seen << call;
    EXPECT_EQ(expected, seen) << qPrintable(chain.join(' '));
    EXPECT_EQ(3, m_wizard->scenario().calls("ZlvZRVMigration_SetType").last().value("args").toArray().at(1).toInt());

    // Back to the page: the computer is closed and cleared, the server stopped and deleted.
    ctrl()->goBack();
    // Both conditions are needed, since the server's deletion and the end of the rollback are
    // separate events.
    ASSERT_TRUE(settle([&] { return server.isNull() && !ctrl()->isRollingBack(); })) << qPrintable(calls().join(' '));
    EXPECT_EQ(WP_AGENT_INTRO, ctrl()->currentPageId());
    EXPECT_EQ(PS_EXECUTING, page->GetPageState()) << "reverted and entered anew";
    EXPECT_FALSE(listening());
    EXPECT_FALSE(busy());
    for (const char* call : {"CloseComputer", "ClearComputer", "UnregHandler"})
        EXPECT_TRUE(calls().contains(call)) << call;

    // The next try makes a fresh server, which listens again.
    server = next();
    ASSERT_TRUE(settle([&] { return ctrl()->currentPageId() != WP_AGENT_INTRO; })) << qPrintable(calls().join(' '));
    EXPECT_TRUE(listening());
}

TEST_F(AgentIntroTest, AppStoreAnnouncesItsProduct)
{
    // The compatibility entry turns off the support for the documents tree, which the last check
    // of this test relies on.
    start(WizardFlags::AgentDefaults | WizardFlags::AppStoreEdition, R"("compatibility": {"docItemsTree": 0})",
          notifying(kConnects));
    EXPECT_TRUE(page->sourcePage()->findChild<QLabel*>("m_lblTitle")->text().startsWith(
        QStringLiteral("Please connect an external storage device to your PC and click Continue.<br>")));
    QPointer<Relocor::ServerController> server = next();
    EXPECT_EQ(quint32(ZR_PROD_APPSTORE), server->GetPeerInfo().getProductType());
    ASSERT_TRUE(settle([&] { return page->GetPageState() == PS_COMPLETED; })) << qPrintable(calls().join(' '));
    const QStringList chain = calls();
    const int reset = chain.indexOf("ResetSession");
    // A missing ResetSession gives index -1 and fails here, before mid() would start from a wrong
    // place.
    ASSERT_GE(reset, chain.indexOf("CreateComputer"));
    // The three calls must follow each other directly, and the next check puts them before the
    // connection, so that the peer is told the product in time.
    EXPECT_EQ(chain.mid(reset, 3), (QStringList{"ResetSession", "GetPeerInfo", "SetProductType"}));
    EXPECT_LT(reset, chain.indexOf("ConnectComputer"));
    EXPECT_EQ(ZR_PROD_APPSTORE,
              m_wizard->scenario().calls("ZlvZRVPeerInfo_SetProductType").value(0).value("args").toArray().at(1).toInt());
    EXPECT_FALSE(chain.contains("CollectDocItemsTree")) << "no documents tree without its support";
}

// The message names the port and what to do, not a failure to collect.
TEST_F(AgentIntroTest, ABusyPortLeavesThePageToTryAgain)
{
    start(WizardFlags::AgentDefaults, {}, notifying(kConnects));
    QProcess holder;
    // The child process takes the port first. With fork, socat goes on listening after it has
    // served a connection.
    holder.start(QStringLiteral("socat"), {"TCP-LISTEN:1622,bind=127.0.0.1,reuseaddr,fork", "EXEC:/bin/true"});
    ASSERT_TRUE(holder.waitForStarted(10000));
    // waitForStarted only says that the process runs; the port may be bound a little later.
    ASSERT_TRUE(settle([] { return listening(); }));

    next();
    ASSERT_TRUE(settle([&] { return !responder.boxes().isEmpty(); }));
    EXPECT_EQ(MBK_ERROR, responder.boxes()[0].kind);
    EXPECT_EQ(QStringLiteral("Unable to collect information about the computer: another program uses its network "
                             "port 1622."),
              responder.boxes()[0].message);
    EXPECT_EQ(QStringLiteral("Quit the program that uses port 1622 and click Continue again."),
              responder.boxes()[0].description);
    EXPECT_EQ(PS_EXECUTING, page->GetPageState());
    EXPECT_FALSE(busy()) << "Next can be pressed again";
    EXPECT_FALSE(progressShown());
    // The port is tried before a computer is created, so this failure leaves nothing to close or
    // clear.
    EXPECT_FALSE(calls().contains("CreateComputer"));

    holder.terminate();
    ASSERT_TRUE(holder.waitForFinished(10000));
    // The second try may start only once the port is free, or it would fail the same way.
    ASSERT_TRUE(settle([] { return !listening(); }));
    next();
    ASSERT_TRUE(settle([&] { return page->GetPageState() == PS_COMPLETED; })) << qPrintable(calls().join(' '));
    EXPECT_TRUE(listening());
    // Still the one box of the first try, so the second raised none.
    EXPECT_EQ(1, responder.boxes().size());
}

// The page's server lets in only a login that proves to be this process's user: another local
// user is refused at the handshake whoever it claims to be, and gets no answer to a request.
TEST_F(AgentIntroTest, AnotherLocalUserIsRefused)
{
    start(WizardFlags::AgentDefaults, R"("compatibility": {"docItemsTree": 0})", notifying(kConnects));
    next();
    ASSERT_TRUE(settle([&] { return page->GetPageState() == PS_COMPLETED; })) << qPrintable(calls().join(' '));
    // The client runs as user 65534 both times. The first row states that truthfully, the second
    // claims to be user 0, and each kind of refusal has its own error code.
    const struct {
        const char* claimed;
        const char* answer;
    } intruders[] = {{"65534", "0x8B1A004"}, {"0", "0x8B2200F"}};
    for (const auto& intruder : intruders) {
        const QString login = QStringLiteral(R"({"type": 54, "number": 1, "await": 1, "body": {"HandShake": {"Version": "9"},)"
                                             R"( "AuthInfo": {"AuthType": "2", "UserId": "%1"}}})")
                                  .arg(intruder.claimed);
        // The server answers on this thread: its events go on while the client runs.
        QProcess client;
        // setpriv drops user, group and extra groups before Python starts. The "-" makes Python
        // read the script from its input, so the other user needs no access to the script file.
        // The arguments hold the login and, after it, a request of type 96.
        client.start(QStringLiteral("setpriv"), {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3",
                                                 "-", "127.0.0.1", "1622", "exchange", "--wait", "10", login,
                                                 R"({"type": 96, "number": 2})"});
        ASSERT_TRUE(client.waitForStarted(10000));
        client.write(readFile(IocClientPeer::scriptPath()));
        // Python runs the script only once its input has ended.
        client.closeWriteChannel();
        ASSERT_TRUE(settle([&] { return client.state() == QProcess::NotRunning; }, 60000));
        const QString out = QString::fromUtf8(client.readAllStandardOutput());
        EXPECT_TRUE(out.contains(QStringLiteral("\"error\": \"%1\"").arg(intruder.answer))) << intruder.claimed << qPrintable(out);
        // Type 97 would be the answer to the request sent after the login.
        EXPECT_FALSE(out.contains(QStringLiteral("\"type\": 97"))) << intruder.claimed << qPrintable(out);
    }
}

// Back or Cancel while the handshake is still to come: the revert does not wait for it (a step of
// the chain, the collection of a slow or failing disk, may not end), it ends the connection, which
// ends the step, says so where the page said that it collects, and rolls everything back.
TEST_F(AgentIntroTest, BackEndsTheConnectionOfAPendingStep)
{
    const struct {
        WizardActions::ActionType action;
        int result;
    } rows[] = {{WizardActions::ActionBack, CRelocorWizardModel::kResultBackToAgent},
                {WizardActions::ActionCancel, CRelocorWizardModel::kResultClosedAfterRevert}};
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.action));
        // The type 3 notification is held back by 60000, so the handshake is still pending when
        // the revert begins.
        start(WizardFlags::AgentDefaults, {}, notifying(R"([[1, "0x8000000", 0], [3, "0x8000000", 60000]])"));
        // Created after start(), which makes the model, and before the action that leads to
        // finished().
        QSignalSpy finished(m_wizard->model.get(), &CAbstractWizardModel::finished);
        QPointer<Relocor::ServerController> server = next();
        EXPECT_EQ(progressText(), QStringLiteral("Collecting information about the computer"));
        // From here on there is a connection to end, while the handshake has not come.
        ASSERT_TRUE(settle([&] { return logged(QStringLiteral("Client computer notification, type = 1, error = 0x8000000")); }));
        ctrl()->triggerAction(row.action);
        // These checks follow with no wait, so the refusal, the new state and the new text must
        // all be in place when triggerAction returns.
        EXPECT_TRUE(logged(kNotNow));
        EXPECT_FALSE(page->notificationsSettled());
        EXPECT_EQ(PS_REVERTING, page->GetPageState());
        EXPECT_TRUE(progressShown());
        EXPECT_EQ(progressText(),
                  QStringLiteral("Cancelling: the collection of information about the computer is being stopped"));

        ASSERT_TRUE(settle([&] { return finished.size() == 1; })) << qPrintable(calls().join(' '));
        EXPECT_EQ(row.result, finished[0][0].toInt());
        EXPECT_TRUE(server.isNull());
        EXPECT_FALSE(listening());
        const QStringList chain = calls();
        // Closing is asked for once, although the revert begins while a step is still open, and it
        // comes before clearing.
        EXPECT_EQ(chain.count("CloseComputer"), 1) << qPrintable(chain.join(' '));
        EXPECT_LT(chain.indexOf("CloseComputer"), chain.indexOf("ClearComputer")) << qPrintable(chain.join(' '));
        EXPECT_FALSE(chain.contains("InitializeComputer"));
        EXPECT_FALSE(logged(QStringLiteral("Client computer notification, type = 3"))) << "the handshake was waited for";
        EXPECT_TRUE(responder.boxes().isEmpty()) << "nothing of this computer was being read";
        // Frees the port and drops the journal and log, so that the second row starts clean.
        m_wizard.reset();
    }
}

// The connect and initialize texts are JSON lists of notifications as notifying() takes them;
// message and description are what the box must show.
struct FailureCase {
    const char* name;
    const char* connect;
    const char* initialize;
    QString message;
    QString description;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

// The base already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class AgentIntroFailure : public AgentIntroTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AgentIntroFailure, ShowsItsMessageAndRollsBack)
{
    const FailureCase& c = GetParam();
    start(WizardFlags::AgentDefaults, {}, notifying(c.connect, c.initialize));
    QPointer<Relocor::ServerController> server = next();
    // The box and the deletion of the server are awaited together, as the rollback may end later
    // than the box appears.
    ASSERT_TRUE(settle([&] { return !responder.boxes().isEmpty() && server.isNull(); })) << qPrintable(calls().join(' '));
    const MessageBoxResponder::Box box = responder.boxes()[0];
    EXPECT_EQ(MBK_ERROR, box.kind);
    EXPECT_EQ(QCoreApplication::applicationName(), box.title);
    EXPECT_EQ(c.message, box.message);
    EXPECT_EQ(c.description, box.description);
    // Rolled back and entered again: Next works anew.
    ASSERT_TRUE(settle([&] { return page->GetPageState() == PS_EXECUTING && !ctrl()->isRollingBack(); }));
    EXPECT_FALSE(busy());
    EXPECT_FALSE(listening());
    EXPECT_TRUE(calls().contains("ClearComputer"));
}

const QString kSourceError = QStringLiteral("An error occurred while collecting the information about the source computer.");

// Has to stand below the strings it uses: they are set up at run time, in the order of this file.
// The constData() pointers stay good because kConnects lives as long as the program. An empty
// initialize list means that no such notification comes; in LostBeforeInitialized the connection
// ends instead, through type 2 after a delay of 100. Two error codes, 0x8B1703B and 0x8B1703C,
// share one description.
const FailureCase kFailures[] = {
    {"ConnectFails", R"([[1, "0x8B15002", 0]])", "[]", kCollectingError, kSupport},
    {"HandshakeRefused", R"([[1, "0x8000000", 0], [3, "0x8B1A004", 0]])", "[]", kCollectingError, kSupport},
    {"LostBeforeInitialized", R"([[1, "0x8000000", 0], [3, "0x8000000", 0], [2, "0x8B15001", 100]])", "[]",
     kCollectingError, kSupport},
    {"NoDriver", kConnects.constData(), R"([[5, "0x8B17037", 0]])", kSourceError,
     "The necessary drivers for Zolvane Relocor Agent could not be found. Reinstall Zolvane Relocor Agent and try "
     "again."},
    {"NoLibrary", kConnects.constData(), R"([[5, "0x8B17038", 0]])", kSourceError,
     "The necessary drivers for Zolvane Relocor Agent could not be initialized. Reinstall Zolvane Relocor Agent and "
     "try again."},
    {"NoDiskPrivilege", kConnects.constData(), R"([[5, "0x8B17039", 0]])", kSourceError,
     "You do not have the permission to access the source computer hard disks. Make sure that you are logged in to "
     "the source computer as a user with administrative privileges and try again."},
    {"PartitioningRuns", kConnects.constData(), R"([[5, "0x8B1703A", 0]])", kSourceError,
     "Unable to collect system data on the source computer because some partitioning software is running on it. Quit "
     "the partitioning software and try again."},
    {"SnapshotLibrary", kConnects.constData(), R"([[5, "0x8B1703B", 0]])", kSourceError,
     "Zolvane Relocor Agent cannot access the required libraries. Reinstall Zolvane Relocor Agent and try again."},
    {"SnapshotLibraryToo", kConnects.constData(), R"([[5, "0x8B1703C", 0]])", kSourceError,
     "Zolvane Relocor Agent cannot access the required libraries. Reinstall Zolvane Relocor Agent and try again."},
    {"OtherInitError", kConnects.constData(), R"([[5, "0x8B17001", 0]])", kCollectingError, kSupport},
};

// The case name becomes the end of the test name, so each must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Notifications, AgentIntroFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

} // namespace
