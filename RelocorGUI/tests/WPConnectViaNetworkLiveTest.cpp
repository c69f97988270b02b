// The network connection page of a client wizard on the live backend, against the agent server
// (zlv-netwatch, TLS, logins through Linux-PAM with a private /etc) in a private network namespace:
// a user who takes longer to type the credentials than the agent waits for a login.

#include "NetworkPageView.h"

#include "agent/app/kit/MessageBoxes.h"
#include "platform/zragent/zragent.h"

#include "testsupport/EnvGuard.h"
#include "testsupport/PrivateUsers.h"
#include "testsupport/PrivateNetns.h"
#include "testsupport/Sandbox.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"
#include "testsupport/peers/AgentServerPeer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// How long the agent waits for a connection's login here, in seconds: more than a refused login's
// answer waits (2 s), less than the wizard's user takes (the agent's own default is 30 s).
constexpr int kLoginDeadline = 4;
const char kAccepted[] = "Client computer notification, type = 3, errStatus = 0x8000000";
const char kLost[] = "Client computer notification, type = 2,";

// Users and PAM of the agent.
PrivateUsers* const g_users = privateUsers();

class ConnectViaNetworkLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZLV_SKIP_UNLESS_SANDBOX();
        if (!g_users->failure.isEmpty())
            GTEST_SKIP() << g_users->failure.toStdString();
        ASSERT_TRUE(m_netns.error().isEmpty()) << qPrintable(m_netns.error());
        ASSERT_TRUE(toolSucceeds(QStringLiteral("ip"), {"link", "set", "lo", "up"}));
        // The agent's disk API sees a blank disk, not this machine's.
        const QString disk = m_dir.filePath(QStringLiteral("blank.img"));
        QFile image(disk);
        ASSERT_TRUE(image.open(QIODevice::WriteOnly) && image.resize(8 << 20));
        image.close();
        QProcessEnvironment env;
        env.insert(QStringLiteral("ZLV_KESTRUNE_DISKS"), disk);
        env.insert(QStringLiteral("ZLV_AGENT_LOGIN_DEADLINE"), QString::number(kLoginDeadline));
        ASSERT_TRUE(m_server.start(env, {"--level", "2"})) << qPrintable(m_server.report());
        m_env.set("ZLV_ZRAGENT_BACKEND", "live");
        // The page's notifications are read back from the trace log.
        m_savedLevel = GetLogLevel();
        SetLogLevel(3);
        WizardModelParams params;
        params.side = WizardSide::Client;
        params.flags = 0;
        m_model = std::make_unique<CRelocorWizardModel>(params);
        ASSERT_EQ(m_model->initWizardModel(), 0);
    }
    void TearDown() override
    {
        m_view.reset();
        if (m_model) {
            // The agent's session is ended here: one left to the library's end would outlive Qt.
            ZlvZRVMigration_ClearComputer(m_model->getZRLogic()->GetMigrationHandle());
            m_model.reset();
        }
        m_server.stop();
        if (m_savedLevel >= 0)
            SetLogLevel(m_savedLevel);
    }

    PrivateNetns m_netns;
    QTemporaryDir m_dir;
    EnvGuard m_env;
    TraceLogCapture m_log;
    AgentServerPeer m_server{QStringLiteral(ZLV_NETWATCH)};
    std::unique_ptr<CRelocorWizardModel> m_model;
    std::unique_ptr<NetworkPageView> m_view;
    int m_savedLevel = -1;
};

// The first handshake carries no credentials and is refused; the dialog stays open past the
// agent's login deadline, and the credentials typed then log in, without a lost connection.
TEST_F(ConnectViaNetworkLive, CredentialsTypedAfterTheLoginDeadlineLogIn)
{
    m_view = std::make_unique<NetworkPageView>(m_model.get());
    ASSERT_TRUE(m_view->ready());
    MessageBoxResponder boxes;
    DialogResponder dialogs;
    QElapsedTimer open;
    // The user types once the deadline has passed since the dialog opened and the agent holds no
    // connection any more (it dropped the first at its deadline, or the wizard closed it).
    const auto typed = [&] {
        if (!open.isValid())
            open.start();
        return open.elapsed() >= (kLoginDeadline + 1) * 1000 &&
               toolOutput(QStringLiteral("ss"), {"-Htn", "state", "established", "( sport = :1622 )"}).trimmed().isEmpty();
    };
    dialogs.answer(DialogResponder::credentials("alice", TestUser::kPassword), typed);
    m_view->submit("127.0.0.1");

    ASSERT_TRUE(settle([&] { return m_log.contains(QLatin1String(kAccepted)); }, 60000))
        << qPrintable(m_log.text() + '\n' + m_server.report());
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].entry, QString()) << "the first attempt carried no user";
    EXPECT_GE(open.elapsed(), (kLoginDeadline + 1) * 1000);
    EXPECT_FALSE(m_log.contains(QLatin1String(kLost))) << qPrintable(m_log.text());
    for (const auto& box : boxes.boxes())
        EXPECT_NE(box.message, QStringLiteral("Network connection was lost.")) << "a lost connection was reported";
    EXPECT_TRUE(m_server.waitLine(QStringLiteral("note 21 0x8000000"))) << qPrintable(m_server.report());
}

} // namespace
