// The application controller and the main-window controller over a real server in private
// network namespaces (the server listens on its fixed port there): passcodes handed to the
// passcode agent, the handshake that blocks it, closing the window, and the trips to the wizard
// and back.

#include "agent/app/AppController.h"
#include "agent/app/CMainWndContentProvider.h"
#include "agent/app/CPageWaitingForConnect.h"
#include "agent/app/CServerModel.h"
#include "agent/app/MainWndController.h"
#include "agent/core/PasscodeAgent.h"
#include "agent/core/ServerController.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/WizardPageId.h"
#include "platform/zlvgui/CContentWindow.h"
#include "platform/zlvgui/CWizardController.h"
#include "platform/zlvgui/WizardTypes.h"

#include "testsupport/EnvGuard.h"
#include "testsupport/ModalDialogs.h"
#include "testsupport/NetnsLink.h"
#include "testsupport/Sandbox.h"
#include "testsupport/Settle.h"
#include "testsupport/TraceLogCapture.h"
#include "testsupport/ZrAgentScenario.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using Relocor::AppController;
using Relocor::MainWndController;
using Relocor::ServerController;

constexpr quint32 kOk = 0x8000000;
constexpr quint32 kFailed = 0x8000001;
constexpr NOTIFICATION_WORKING kHandshake = 21;

// The probe makes a real client connection to the loopback address and gives it two seconds. The
// socket is a local, so the connection is dropped again as soon as the answer is known.
bool portListens(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}

class AppControllerTest : public ::testing::Test {
protected:
    // The configuration folder and the log level are set before the AppController is built, so its
    // construction already runs under them. A skip or a failed ASSERT ends SetUp early, yet gtest
    // still calls TearDown, which therefore tests m_app before using it.
    void SetUp() override
    {
        ZLV_SKIP_UNLESS_SANDBOX();
        ASSERT_TRUE(m_config.isValid());
        m_env.set("ZOLVANE_CONFIG_DIR", QFile::encodeName(m_config.path()));
        m_savedLevel = GetLogLevel();
        SetLogLevel(2);
        m_link = std::make_unique<NetnsLink>();
        ASSERT_TRUE(m_link->error().isEmpty()) << qPrintable(m_link->error());
        m_app = std::make_unique<AppController>(qApp);
    }
    void TearDown() override
    {
        if (m_app && m_app->contentWindow())
            delete m_app->contentWindow();
        if (m_app && m_app->mainWndController())
            delete m_app->mainWndController();
        m_app.reset();
        // A condition that never holds makes settle use up the whole time given. Work still
        // pending after the window and both controllers are gone gets that time before the network
        // link is taken away.
        settle([] { return false; }, 200);
        m_link.reset();
        SetLogLevel(m_savedLevel);
    }

    // Nothing is cached here: a trip to the wizard ends the old server, and later calls must reach
    // the new one. server() goes through controller() unchecked, so a controller has to exist.
    MainWndController* controller() const { return m_app->mainWndController(); }
    ServerController* server() const { return controller()->server(); }

    // Shows the main window and waits for the server to listen and the waiting page to show.
    void startAndWait()
    {
        m_app->start();
        ASSERT_TRUE(settle([&] { return m_app->contentWindow() && m_app->contentWindow()->isVisible(); }));
        waitForMainWindow();
    }
    void waitForMainWindow()
    {
        // The provider and the server are tested for null before they are used, so the condition
        // can be polled from the start. The waiting page and the listening state must hold in the
        // same pass; the port probe below then confirms them with a real connection.
        ASSERT_TRUE(settle([&] {
            return controller()->contentProvider() &&
                   qobject_cast<Relocor::CPageWaitingForConnect*>(controller()->contentProvider()->currentPage()) &&
                   server() && server()->GetStateDesc(IOChannel::ModeNetwork).connectionState == IOChannel::CnStateListening;
        }));
        EXPECT_TRUE(portListens(MainWndController::kListenPort));
    }
    void permit(const QString& passcode)
    {
        // The method is found by its name at run time, so renaming it still compiles but the call
        // then does nothing except warn. Within one thread the call is direct, which lets the
        // tests check its effects on the next line.
        QMetaObject::invokeMethod(controller(), "permitPasscode", Q_ARG(QString, passcode));
    }
    void chooseExternalStorage() { QMetaObject::invokeMethod(m_app.get(), "onUseExternalStorageSelected"); }

    TraceLogCapture m_log;
    ZrAgentScenario m_scenario;
    // Members are destroyed in reverse order, so m_env goes before the folder that its variable
    // names is removed.
    QTemporaryDir m_config;
    EnvGuard m_env;
    // The initial value is what TearDown sets when SetUp stopped before reading the level in
    // force.
    int m_savedLevel = 2;
    std::unique_ptr<NetnsLink> m_link;
    std::unique_ptr<AppController> m_app;
};

TEST_F(AppControllerTest, PasscodesGoToTheAgentAndAHandshakeBlocksThem)
{
    startAndWait();
    Relocor::PasscodeAgent* agent = server()->GetPasscodeAgent();
    ASSERT_NE(agent, nullptr);
    // Both spies are made after the start, since the agent is taken from the running server. The
    // expected counts below are running totals over the whole test.
    QSignalSpy invalid(controller()->model(), &Relocor::CServerModel::passcodeInvalid);
    QSignalSpy blocked(agent, &Relocor::PasscodeAgent::sBlockPasscode);

    // Text the conversion refuses: reported, not logged as a server failure.
    permit(QStringLiteral("12a456"));
    EXPECT_EQ(invalid.count(), 1);
    EXPECT_FALSE(m_log.contains(QStringLiteral("Unable to permit passcode on server side")));

    permit(QStringLiteral("123456"));
    EXPECT_EQ(invalid.count(), 1);
    // A second one while the first is on offer: the agent refuses it.
    permit(QStringLiteral("654321"));
    EXPECT_EQ(invalid.count(), 2);
    EXPECT_EQ(m_log.count(QStringLiteral("Error : Unable to permit passcode on server side.")), 1);

    // A handshake with the failed status must not block the passcode. Absence can only be shown by
    // waiting, so the full time passes before the count is checked and the successful handshake is
    // sent.
    emit server()->sNotification(kHandshake, kFailed);
    settle([] { return false; }, 200);
    EXPECT_EQ(blocked.count(), 0);
    emit server()->sNotification(kHandshake, kOk);
    ASSERT_TRUE(settle([&] { return blocked.count() == 1; }));
    // Blocked: a new passcode may be offered.
    permit(QStringLiteral("654321"));
    EXPECT_EQ(invalid.count(), 2);
    // The typed digits are never logged.
    EXPECT_FALSE(m_log.contains(QStringLiteral("123456")));
    EXPECT_FALSE(m_log.contains(QStringLiteral("654321")));
}

TEST_F(AppControllerTest, ClosingTheWindowStopsTheServerBeforeReportingIt)
{
    startAndWait();
    QSignalSpy closed(controller(), &MainWndController::mainWndClosed);
    // QPointer turns null when the server object is destroyed, so the wait below sees the deletion
    // itself and not just a state change. The port is probed only after that.
    QPointer<ServerController> first = server();
    m_app->contentWindow()->close();
    ASSERT_TRUE(settle([&] { return closed.count() == 1; }));
    EXPECT_EQ(closed.at(0).at(0).value<MainWndController::CloseReason>(), MainWndController::WindowClosed);
    EXPECT_TRUE(m_log.contains(QStringLiteral("Main window was closed, stop the server")));
    EXPECT_TRUE(m_log.contains(QStringLiteral("Server state changed to 2.")));
    EXPECT_TRUE(m_log.contains(QStringLiteral("Main window closed, reason: 0")));
    ASSERT_TRUE(settle([&] { return first.isNull(); }));
    EXPECT_FALSE(portListens(MainWndController::kListenPort));

    // No server any more: the passcode cannot be offered.
    QSignalSpy invalid(controller()->model(), &Relocor::CServerModel::passcodeInvalid);
    // The controller and its model outlive the closed window. Six good digits are now reported
    // invalid and also logged as a server failure, unlike text that fails the conversion, which is
    // reported without that log line.
    permit(QStringLiteral("123456"));
    EXPECT_EQ(invalid.count(), 1);
    EXPECT_EQ(m_log.count(QStringLiteral("Error : Unable to permit passcode on server side.")), 1);
}

TEST_F(AppControllerTest, TheWizardReturnsToAFreshMainWindowTwice)
{
    startAndWait();
    // The second round shows that the first left nothing behind that stops a new server from
    // taking the same fixed port. The log keeps the lines of both rounds, so each message is
    // expected once in round 0 and twice in round 1.
    for (int round = 0; round < 2; ++round) {
        QPointer<ServerController> previous = server();
        chooseExternalStorage();
        QPointer<CRelocorWizardModel> wizard = m_app->wizardModel();
        ASSERT_FALSE(wizard.isNull());
        ASSERT_TRUE(settle([&] { return previous.isNull(); })) << "round " << round;
        EXPECT_EQ(m_log.count(QStringLiteral("Main window closed, reason: 1")), round + 1);
        EXPECT_FALSE(portListens(MainWndController::kListenPort));

        // Back is triggered only once the intro page is current, because the action applies to the
        // page the wizard is on.
        ASSERT_TRUE(settle([&] { return wizard->wizardCtrl()->currentPageId() == WP_AGENT_INTRO; }));
        wizard->wizardCtrl()->triggerAction(WizardActions::ActionBack);
        waitForMainWindow();
        ASSERT_TRUE(settle([&] { return wizard.isNull(); })) << "the wizard of round " << round << " stays";
        EXPECT_EQ(m_log.count(QStringLiteral("Relocor wizard model finished with 100")), round + 1);
    }
}

TEST_F(AppControllerTest, AWizardThatCannotStartLeavesTheMainWindow)
{
    startAndWait();
    m_scenario.use(R"({"results": {"ZlvZRVApi_Init": {"rc": "0x80000001"}}})");
    QString shown;
    // The handler must be in place before the choice is made: the box is modal, and closing it is
    // what lets chooseExternalStorage return. The object name comes first in the collected text,
    // so startsWith checks the kind of box and contains checks its labels.
    whenModalShown([&](QWidget* box) {
        shown = box->objectName();
        for (QLabel* label : box->findChildren<QLabel*>())
            shown += QLatin1Char('\n') + label->text();
        box->close();
    });
    chooseExternalStorage();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("CMessageManagerError"))) << qPrintable(shown);
    EXPECT_TRUE(shown.contains(QStringLiteral("Some of the components required for migration are missing."))) << qPrintable(shown);
    EXPECT_TRUE(shown.contains(QStringLiteral("Please reinstall "))) << qPrintable(shown);
    // The scenario makes the initialisation answer 0x80000001, but the logged failure is
    // 0x80000016: the model reports a code of its own.
    EXPECT_TRUE(m_log.contains(QStringLiteral("Failed to initialize Relocor wizard model, 0x80000016")));
    EXPECT_EQ(m_app->wizardModel(), nullptr);
    EXPECT_EQ(server()->GetState(), ServerController::Started);
    EXPECT_TRUE(portListens(MainWndController::kListenPort));
}

TEST(WizardParams, FlagsFollowTheModeOptions)
{
    // Every row has the base 0x18; --custom-mode adds 0x02 and --data-disks-mode adds 0x40, so
    // both together give 0x5A whatever stands between them. The last row keeps 0x18 because
    // options must match exactly, in case and without a value.
    const struct {
        QStringList arguments;
        quint32 flags;
    } cases[] = {
        {{"hostshifter"}, 0x18},
        {{"hostshifter", "--custom-mode"}, 0x1A},
        {{"hostshifter", "--data-disks-mode"}, 0x58},
        {{"hostshifter", "--data-disks-mode", "-g", "--custom-mode"}, 0x5A},
        {{"hostshifter", "--Custom-mode", "--data-disks-mode=1"}, 0x18},
    };
    for (const auto& c : cases) {
        const WizardModelParams params = AppController::wizardModelParams(c.arguments);
        EXPECT_EQ(params.flags, c.flags) << qPrintable(c.arguments.join(' '));
        EXPECT_EQ(params.side, 0);
        EXPECT_EQ(params.productType, 1);
        EXPECT_TRUE(params.styleSheet.startsWith(QStringLiteral("QWizardPage { background-color: transparent; }")));
    }
}

} // namespace
