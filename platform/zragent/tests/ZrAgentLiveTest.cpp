// The live backend against the project's agent server (zlv-netwatch) in a private network
// namespace, where it takes the agent side's fixed address 127.0.0.1:1622, plain, with logins
// required: this test's own user (root) gets in by local credentials.

#include "platform/zragent/tests/LiveClient.h"
#include "platform/zragent/zragent.h"

#include "testsupport/EventLog.h"
#include "testsupport/PrivateNetns.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"
#include "testsupport/peers/AgentServerPeer.h"
#include "testsupport/peers/IocClientPeer.h"

#include <QThread>

#include <gtest/gtest.h>

#include <cstring>

namespace {

const QString kOk = QStringLiteral("0x8000000");

class ZrAgentLiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZLV_SKIP_UNLESS_SANDBOX();
        ASSERT_TRUE(m_netns.error().isEmpty()) << qPrintable(m_netns.error());
        ASSERT_TRUE(toolSucceeds(QStringLiteral("ip"), {"link", "set", "lo", "up"}));
        ASSERT_NO_FATAL_FAILURE(m_client.open());
    }
    void TearDown() override
    {
        m_client.close();
        stopAgent();
    }

    // The agent server as the wizard's agent side runs it.
    bool startAgent() { return m_server.start(); }
    bool waitAgentLine(const QString& line) { return m_server.waitLine(line); }
    void stopAgent() { m_server.stop(); }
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
    AgentServerPeer m_server{QStringLiteral(ZLV_NETWATCH)};
    LiveClient m_client;
    EventLog& notes = m_client.notes;
    const ZRV_HANDLE& m_agent = m_client.agent;
    const ZRV_HANDLE& m_migration = m_client.migration;
};

TEST_F(ZrAgentLiveTest, LogsInWithLocalCredentialsAndServesTheSteps)
{
    ASSERT_TRUE(startAgent()) << qPrintable(m_server.report());
    EXPECT_TRUE(toolOutput(QStringLiteral("ss"), {"-ltnH"}).contains(QStringLiteral("127.0.0.1:1622")));

    ASSERT_TRUE(connectAndLogIn()) << qPrintable(notes.lines().join('\n'));
    EXPECT_TRUE(connected());
    // The first handshake asks for the check file, the second is accepted.
    EXPECT_TRUE(waitAgentLine(QStringLiteral("note 21 0x8000000"))) << qPrintable(m_server.report());
    EXPECT_EQ(m_server.lines().filter(QStringLiteral("note 21 ")),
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
    ASSERT_TRUE(startAgent()) << qPrintable(m_server.report());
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
    ASSERT_TRUE(startAgent()) << qPrintable(m_server.report());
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
