// The resumable migration packets of the server computer: the session's states, its refusals, and
// steps that a cancel, a client's disconnection and the abort operations interrupt from other
// threads (run under the thread sanitizer too).

#include "agent/core/tests/HandlerHarness.h"
#include "agent/core/tests/ServerComputerHarness.h"

#include <QElapsedTimer>

#include <future>
#include <thread>

namespace {

using namespace HandlerTesting;
using ServerComputerTesting::ClientHarness;

class MigrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_config.isValid());
        m_env.set("ZOLVANE_CONFIG_DIR", QFile::encodeName(m_config.path()));
        computer.reset(new TestServerComputer);
    }
    void TearDown() override { computer.reset(); }

    // A migration request with the session the last begin gave, or another one.
    CBaseXmlParser send(PACKET_TYPE type, bool foreignSession = false)
    {
        CRsmMigrationInfo info;
        info.setSessionId(foreignSession ? QUuid::createUuid() : m_session);
        CBaseXmlParser parser = request(*computer, type, {&info});
        serve(*computer, parser);
        if (parser.replyStatus() == Global::ErrorSuccess && (type == 75 || type == 102))
            m_session = replyDocument<CRsmMigrationInfo>(parser, QStringLiteral("RsmMigrationInfo")).getSessionId();
        return parser;
    }
    QString status(PACKET_TYPE type, bool foreignSession = false)
    {
        const CBaseXmlParser parser = send(type, foreignSession);
        return parser.hasReply() ? QStringLiteral("%1 %2").arg(parser.replyType()).arg(statusText(parser.replyStatus()))
                                 : QStringLiteral("no reply");
    }
    // Runs a request on a thread of its own, as a packet worker would.
    std::future<QString> sendAsync(PACKET_TYPE type)
    {
        return std::async(std::launch::async, [this, type] { return status(type); });
    }

    TraceLogCapture m_log;
    QTemporaryDir m_config;
    EnvGuard m_env;
    std::unique_ptr<TestServerComputer> computer;
    QUuid m_session;
};

// Every request in turn, with the reply and the session state it leaves; the registry is empty, so
// a step fails and leaves the session interrupted.
TEST_F(MigrationTest, SessionStatesAndRefusals)
{
    const struct {
        PACKET_TYPE type;
        bool foreign;
        const char* reply;
        quint32 state;
    } steps[] = {
        {86, false, "87 0x8B1704D", 0},   // query without a context
        {84, false, "85 0x8B1704D", 0},
        {75, false, "76 0x8000000", 2},
        {75, false, "76 0x8B1704C", 2},   // a second begin keeps the first context
        {84, true, "85 0x8B1704F", 2},    // a foreign session touches nothing
        {81, true, "82 0x8B1704F", 2},
        {87, true, "88 0x8B1704F", 2},
        {78, false, "79 0x8B1704E", 2},   // resume needs an interruption
        {84, false, "85 0x8B1704A", 4},   // nothing to migrate: the step fails
        {84, false, "85 0x8B1704E", 4},
        {81, false, "82 0x8B1704E", 4},
        {86, false, "87 0x8000000", 4},
        {78, false, "79 0x8000000", 2},
        {81, false, "82 0x8000000", 0},
        {102, false, "103 0x8B17020", 0},   // no Xen source: the new context is deleted
        {75, false, "76 0x8000000", 2},
        {87, false, "88 0x8000000", 0},
        {76, false, "no reply", 0},         // a reply type travels the other way
    };
    QUuid first;
    for (const auto& step : steps) {
        EXPECT_EQ(status(step.type, step.foreign), QString::fromLatin1(step.reply)) << "request " << step.type;
        EXPECT_EQ(computer->migrationState(), step.state) << "after request " << step.type;
        if (step.type == 75 && first.isNull())
            first = m_session;
    }
    EXPECT_FALSE(first.isNull());
    EXPECT_NE(first, m_session) << "every begin opens a session of its own";
    EXPECT_EQ(computer->notes.count(QStringLiteral("31 0x8B17012")), 0);
}

// A begin that the agent refuses says why to the client (the answer's error description) and to
// whoever watches the agent (its console); one that it does not refuse says nothing of the kind.
TEST_F(MigrationTest, ARefusedBeginSaysWhy)
{
    QStringList refusals;
    QObject::connect(computer.get(), &CBaseComputer::sMigrationRefused, computer.get(),
                     [&](quint32 code, const QString& why) { refusals << QStringLiteral("%1 %2").arg(statusText(code), why); },
                     Qt::DirectConnection);
    const char why[] = "File system on vg/root fails its check: Block bitmap checksum does not match bitmap";
    computer->refusal = why;
    const CBaseXmlParser refused = send(75);
    EXPECT_EQ(statusText(refused.replyStatus()), QStringLiteral("0x81031C4"));
    EXPECT_EQ(refused.replyText(), QString::fromLatin1(why));
    EXPECT_EQ(refused.reply().errorDescription(), QString::fromLatin1(why));
    EXPECT_EQ(refusals, QStringList{QStringLiteral("0x81031C4 ") + why});
    EXPECT_EQ(computer->migrationState(), 0u);

    computer->refusal.clear();
    const CBaseXmlParser begun = send(75);
    EXPECT_EQ(statusText(begun.replyStatus()), QStringLiteral("0x8000000"));
    EXPECT_EQ(begun.replyText(), QString());
    EXPECT_EQ(refusals.size(), 1);
}

TEST_F(MigrationTest, SteppedItemsAndTheirProgress)
{
    auto item = std::make_shared<LatchItem>();
    computer->items = {item, std::make_shared<LatchItem>()};
    ASSERT_EQ(status(75), QStringLiteral("76 0x8000000"));
    auto next = sendAsync(84);
    ASSERT_TRUE(item->waitStarted(1));
    EXPECT_EQ(computer->migrationState(), ServerMigration::MigStepRunning);
    // A query does not wait for the step; a second step does not start beside it.
    EXPECT_EQ(status(86), QStringLiteral("87 0x8000000"));
    item->release(0x8B1701E);
    EXPECT_EQ(next.get(), QStringLiteral("85 0x8B1701E"));
    EXPECT_EQ(computer->migrationState(), ServerMigration::MigInterrupted);
    // The failed item stays current: the resumed session migrates it again.
    ASSERT_EQ(status(78), QStringLiteral("79 0x8000000"));
    next = sendAsync(84);
    ASSERT_TRUE(item->waitStarted(2));
    item->release(Global::ErrorSuccess);
    EXPECT_EQ(next.get(), QStringLiteral("85 0x8000000"));
    EXPECT_EQ(computer->migrationState(), ServerMigration::MigReady);

    computer->rsmMigProgress(40, 100);
    EXPECT_TRUE(m_log.contains(QStringLiteral("RsmMigration progress (server-side) : done 40, total 100")));
}

TEST_F(MigrationTest, CancelDuringAStepAnswersAfterTheStep)
{
    EventLog order;
    auto item = std::make_shared<LatchItem>(&order);
    computer->items = {item};
    ASSERT_EQ(status(75), QStringLiteral("76 0x8000000"));
    auto next = sendAsync(84);
    ASSERT_TRUE(item->waitStarted(1));
    const QString cancel = status(87);
    order.add(QStringLiteral("cancel answered ") + cancel);
    EXPECT_EQ(next.get(), QStringLiteral("85 0x8B17026"));
    EXPECT_EQ(order.lines(), (QStringList{QStringLiteral("step ended"), QStringLiteral("cancel answered 88 0x8000000")}));
    EXPECT_EQ(computer->migrationState(), 0u);
}

TEST_F(MigrationTest, AbortOperationsInterruptAndCancel)
{
    // A ready session: interrupted at once (notification 31), then cancelled.
    ASSERT_EQ(status(75), QStringLiteral("76 0x8000000"));
    status(24);
    EXPECT_TRUE(computer->notes.waitFor(QStringLiteral("31 0x8B17012")));
    EXPECT_EQ(computer->migrationState(), 0u);

    // A running step ends with the interruption's status, then the session goes.
    auto item = std::make_shared<LatchItem>();
    computer->items = {item};
    ASSERT_EQ(status(75), QStringLiteral("76 0x8000000"));
    auto next = sendAsync(84);
    ASSERT_TRUE(item->waitStarted(1));
    status(33);
    EXPECT_EQ(next.get(), QStringLiteral("85 0x8B17012"));
    EXPECT_EQ(computer->migrationState(), 0u);
    EXPECT_EQ(computer->notes.count(QStringLiteral("31 0x8B17012")), 1) << "no notification for a running step";
}

class MigrationClientTest : public MigrationTest {
protected:
    void SetUp() override
    {
        MigrationTest::SetUp();
        computer->setListenAddress(QHostAddress::LocalHost);
        computer->setListenPort(0);
        computer->startListen(IOChannel::ModeNetwork);
        ASSERT_TRUE(spin([&] { return computer->notes.count(QStringLiteral("50 0x8000000")) > 0; }));
        ASSERT_EQ(client.client.Connect(QHostAddress::LocalHost, computer->getBoundListenPort(), 10000),
                  Global::ErrorSuccess);
        ASSERT_TRUE(ServerComputerTesting::logIn(*computer, client, computer->notes));
    }
    template <class Pred>
    bool spin(Pred done, int timeoutMs = 15000)
    {
        return XmlServerTest::spinUntil(done, timeoutMs);
    }
    ClientHarness client;
};

// The client goes while a step runs: the step ends with 0x8B15001 and the session waits,
// interrupted, for the client to come back and resume it.
TEST_F(MigrationClientTest, DisconnectDuringAStepLeavesTheSessionInterrupted)
{
    auto item = std::make_shared<LatchItem>();
    computer->items = {item};
    ASSERT_EQ(status(75), QStringLiteral("76 0x8000000"));
    auto next = sendAsync(84);
    ASSERT_TRUE(item->waitStarted(1));
    client.client.Disconnect();
    ASSERT_TRUE(spin([&] { return computer->notes.count(QStringLiteral("56 0x8000000")) > 0; }));
    EXPECT_EQ(next.get(), QStringLiteral("85 0x8B15001"));
    EXPECT_EQ(computer->migrationState(), ServerMigration::MigInterrupted);
    EXPECT_EQ(status(78), QStringLiteral("79 0x8000000"));
}

// A cancel and the client's disconnection wait for the same step; both are woken when it ends.
TEST_F(MigrationClientTest, CancelAndDisconnectOnOneStepBothEnd)
{
    auto item = std::make_shared<LatchItem>();
    computer->items = {item};
    ASSERT_EQ(status(75), QStringLiteral("76 0x8000000"));
    auto next = sendAsync(84);
    ASSERT_TRUE(item->waitStarted(1));
    QElapsedTimer timer;
    timer.start();
    auto cancel = sendAsync(87);
    client.client.Disconnect();
    ASSERT_TRUE(spin([&] { return computer->notes.count(QStringLiteral("56 0x8000000")) > 0; }, 5000));
    ASSERT_EQ(cancel.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ASSERT_EQ(next.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(cancel.get(), QStringLiteral("88 0x8000000"));
    const QString step = next.get();
    EXPECT_TRUE(step == QStringLiteral("85 0x8B17026") || step == QStringLiteral("85 0x8B15001")) << step.toStdString();
    EXPECT_EQ(computer->migrationState(), 0u);
}

} // namespace
