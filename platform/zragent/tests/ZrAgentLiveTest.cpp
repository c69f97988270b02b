// The live backend against the project's agent server (zlv-netwatch) in a private network
// namespace, where it takes the agent side's fixed address 127.0.0.1:1622, plain, with logins
// required: this test's own user (root) gets in by local credentials.

#include "platform/zragent/zragent.h"

#include "testsupport/EnvGuard.h"
#include "testsupport/EventLog.h"
#include "testsupport/PrivateNetns.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/peers/IocClientPeer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

namespace {

const QString kOk = QStringLiteral("0x8000000");

ZLV_UINT32 paramOf(ZRV_HANDLE event, ZLV_UINT32 index)
{
    ZRV_HANDLE param = 0;
    ZLV_UINT32 value = 0;
    if (ZlvZRVEvent_GetParam(event, index, &param) >= 0) {
        ZlvZRVEvtPrm_ToUint32(param, &value);
        ZlvZRVHandle_Free(param);
    }
    return value;
}

// "N 0xS" for every migration notification.
ZLV_INT32 onEvent(void* hEvent, void* user)
{
    const ZRV_HANDLE event = ZRV_EVENT_HANDLE(hEvent);
    ZLV_INT32 type = 0;
    ZlvZRVEvent_GetType(event, &type);
    if (type == ZRV_EVENT_MIGRATION_NOTIFY)
        static_cast<EventLog*>(user)->add(
            QStringLiteral("%1 0x%2").arg(paramOf(event, 0)).arg(QString::number(paramOf(event, 1), 16).toUpper()));
    return 0;
}

class ZrAgentLiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZLV_SKIP_UNLESS_SANDBOX();
        ASSERT_TRUE(m_netns.error().isEmpty()) << qPrintable(m_netns.error());
        ASSERT_TRUE(toolSucceeds(QStringLiteral("ip"), {"link", "set", "lo", "up"}));
        m_env.set("ZLV_ZRAGENT_BACKEND", "live");
        ASSERT_GE(ZlvZRVApi_Init(0, 0, nullptr), 0);
        m_initialised = true;
        ASSERT_GE(ZlvZRAgent_Create(&m_agent), 0);
        const char host[] = "127.0.0.1";
        const ZLV_UINT32 port = 1622, level = 0;
        ASSERT_GE(ZlvZRAgent_Configure(m_agent, ZRV_AGENT_PARAM_HOST, host, 0, 0), 0);
        ASSERT_GE(ZlvZRAgent_Configure(m_agent, ZRV_AGENT_PARAM_PORT, &port, sizeof port, 0), 0);
        ASSERT_GE(ZlvZRAgent_Configure(m_agent, ZRV_AGENT_PARAM_SEC_LEVEL, &level, sizeof level, 0), 0);
        ASSERT_GE(ZlvZRVMigration_Create(m_agent, 0, ZRV_SIDE_AGENT, &m_migration), 0);
        ASSERT_GE(ZlvZRVMigration_RegHandler(m_migration, &onEvent, &notes), 0);
    }
    void TearDown() override
    {
        if (m_migration) {
            ZlvZRVMigration_ClearComputer(m_migration);
            ZlvZRVMigration_UnregHandler(m_migration, &onEvent, &notes);
            ZlvZRVHandle_Free(m_migration);
        }
        if (m_agent)
            ZlvZRVHandle_Free(m_agent);
        if (m_initialised)
            ZlvZRVApi_Deinit();
        stopAgent();
    }

    // The agent server as the wizard's agent side runs it.
    bool startAgent()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZLV_CONSOLE_LOG"), QStringLiteral("1"));
        m_server.setProcessEnvironment(env);
        m_server.start(QStringLiteral(ZLV_NETWATCH),
                       {"--port", "1622", "--address", "127.0.0.1", "--level", "0", "--no-udp"});
        return m_server.waitForStarted(10000) && waitAgentLine(QStringLiteral("note 50 0x8000000"));
    }
    bool waitAgentLine(const QString& line)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (m_server.canReadLine())
                m_agentLines << QString::fromUtf8(m_server.readLine()).trimmed();
            if (m_agentLines.contains(line))
                return true;
            if (timer.elapsed() > 30000 || m_server.state() != QProcess::Running)
                return false;
            m_server.waitForReadyRead(100);
        }
    }
    void stopAgent()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_server.processId()), SIGTERM);
        if (!m_server.waitForFinished(15000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
    bool connected()
    {
        ZLV_BOOL value = ZLV_TRUE;
        return ZlvZRVMigration_IsComputerConnected(m_migration, &value) >= 0 && value == ZLV_TRUE;
    }
    bool connectAndLogIn()
    {
        return ZlvZRVMigration_CreateComputer(m_migration) >= 0 && ZlvZRVMigration_ConnectComputer(m_migration) >= 0 &&
               notes.waitFor("1 " + kOk, 1, 30000) && notes.waitFor("3 " + kOk, 1, 30000);
    }

    PrivateNetns m_netns;
    EnvGuard m_env;
    QProcess m_server;
    QStringList m_agentLines;
    EventLog notes;
    bool m_initialised = false;
    ZRV_HANDLE m_agent = 0;
    ZRV_HANDLE m_migration = 0;
};

TEST_F(ZrAgentLiveTest, LogsInWithLocalCredentialsAndServesTheSteps)
{
    ASSERT_TRUE(startAgent()) << qPrintable(m_agentLines.join('\n'));
    EXPECT_TRUE(toolOutput(QStringLiteral("ss"), {"-ltnH"}).contains(QStringLiteral("127.0.0.1:1622")));

    ASSERT_TRUE(connectAndLogIn()) << qPrintable(notes.lines().join('\n'));
    EXPECT_TRUE(connected());
    // The first handshake asks for the check file, the second is accepted.
    EXPECT_TRUE(waitAgentLine(QStringLiteral("note 21 0x8000000"))) << qPrintable(m_agentLines.join('\n'));
    EXPECT_EQ(m_agentLines.filter(QStringLiteral("note 21 ")),
              (QStringList{"note 21 0x8B2200F", "note 21 0x8000000"}));

    ASSERT_GE(ZlvZRVMigration_InitializeComputer(m_migration), 0);
    EXPECT_TRUE(notes.waitFor("5 " + kOk));
    ASSERT_GE(ZlvZRVMigration_CheckBattery(m_migration), 0);
    ASSERT_GE(ZlvZRVMigration_CollectDocItemsTree(m_migration), 0);
    ASSERT_TRUE(notes.waitForSize(5)) << qPrintable(notes.lines().join('\n'));
    const QStringList lines = notes.lines();
    EXPECT_TRUE(lines.at(3).startsWith(QStringLiteral("20 "))) << qPrintable(lines.join('\n'));
    EXPECT_TRUE(lines.at(4).startsWith(QStringLiteral("19 "))) << qPrintable(lines.join('\n'));

    // This agent offers neither automatic logon nor documents, and an empty configuration holds
    // no system to boot.
    ZRV_HANDLE info = 0;
    ASSERT_GE(ZlvZRVMigration_GetCompatibilityInfo(m_migration, &info), 0);
    ZLV_BOOL autologon = ZLV_TRUE, battery = ZLV_FALSE;
    ZlvZRVCompatibilityInfo_IsAutologonSupported(info, &autologon);
    ZlvZRVCompatibilityInfo_IsBatteryCheckSupported(info, &battery);
    ZlvZRVHandle_Free(info);
    EXPECT_EQ(autologon, ZLV_FALSE);
    EXPECT_EQ(battery, ZLV_TRUE);
    ZLV_INT32 vmOs = 0;
    ASSERT_GE(ZlvZRVMigration_ValidateVmOs(m_migration, &vmOs), 0);
    EXPECT_EQ(vmOs, 1);

    ASSERT_GE(ZlvZRVMigration_CloseComputer(m_migration), 0);
    EXPECT_TRUE(notes.waitFor(QStringLiteral("2 0x8B15001")));
    EXPECT_FALSE(connected());
    ASSERT_GE(ZlvZRVMigration_CloseComputer(m_migration), 0);
    QThread::msleep(300);
    EXPECT_EQ(notes.count(QStringLiteral("2 0x8B15001")), 1);
}

// Another local user cannot prove to be an administrator: its login is refused, and the next
// request closes its connection unanswered.
TEST_F(ZrAgentLiveTest, AnotherLocalUserIsRefused)
{
    ASSERT_TRUE(startAgent()) << qPrintable(m_agentLines.join('\n'));
    const QString login =
        R"({"type": 54, "number": 1, "await": 1, "body": {"HandShake": {"Version": "9"}, "AuthInfo": {"AuthType": "2", "UserId": "65534"}}})";
    const QString battery = R"({"type": 96, "number": 2})";
    // The script comes on standard input: the intruder need not reach the source tree.
    const SandboxResult r = runTool(QStringLiteral("setpriv"),
                                    {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-", "127.0.0.1",
                                     "1622", "exchange", "--wait", "20", login, battery},
                                    readFile(IocClientPeer::scriptPath()));
    ASSERT_TRUE(r.ok()) << r;
    const QString out = QString::fromUtf8(r.out);
    // Not an administrator, and no check file named.
    EXPECT_TRUE(out.contains(QStringLiteral("\"type\": 55, \"submit\": 2, \"notification\": 0, \"number\": 1, "
                                            "\"version\": \"9\", \"error\": \"0x8B1A004\"")))
        << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("\"CheckFilePath\": \"\""))) << qPrintable(out);
    EXPECT_FALSE(out.contains(QStringLiteral("\"type\": 97"))) << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("\"end\": \"closed\""))) << qPrintable(out);

    // The wizard's own client is let in afterwards.
    ASSERT_TRUE(connectAndLogIn()) << qPrintable(notes.lines().join('\n'));
}

TEST_F(ZrAgentLiveTest, ReportsTheLossOfTheAgent)
{
    ASSERT_TRUE(startAgent()) << qPrintable(m_agentLines.join('\n'));
    ASSERT_TRUE(connectAndLogIn()) << qPrintable(notes.lines().join('\n'));
    stopAgent();
    EXPECT_TRUE(notes.waitFor(QStringLiteral("2 0x8B15001"), 1, 30000)) << qPrintable(notes.lines().join('\n'));
    EXPECT_FALSE(connected());
    // Steps need the connection: they end with its failure.
    ASSERT_GE(ZlvZRVMigration_CheckBattery(m_migration), 0);
    EXPECT_TRUE(notes.waitFor(QStringLiteral("20 0x8B15001")));
    EXPECT_EQ(ZlvZRVMigration_InitializeComputer(m_migration), ZRV_E_WRONG_STATE);
}

TEST_F(ZrAgentLiveTest, ConnectionRefusedEndsTheStepWithoutHandshake)
{
    EXPECT_EQ(ZlvZRVMigration_ConnectComputer(m_migration), ZRV_E_WRONG_STATE);   // no computer yet
    ASSERT_GE(ZlvZRVMigration_CreateComputer(m_migration), 0);
    ASSERT_GE(ZlvZRVMigration_ConnectComputer(m_migration), 0);
    ASSERT_TRUE(notes.waitForSize(1, 30000));
    QThread::msleep(300);
    const QStringList lines = notes.lines();
    ASSERT_EQ(lines.size(), 1) << qPrintable(lines.join('\n'));
    EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("1 0x")));
    EXPECT_NE(lines.at(0), "1 " + kOk);
    EXPECT_FALSE(connected());
}

} // namespace
