// Requests on the packet workers: a cancel runs while a step blocks its worker, a connection
// that floods the waiting queue is dropped, and ending the running packets leaves no thread.
// Requests are fed from plain threads and recorded behind std mutexes, so the thread sanitizer
// build runs these too.
#include "agent/core/tests/XmlServerHarness.h"
#include "testsupport/TraceLogCapture.h"

#include <QDir>
#include <QFile>

#include <chrono>

#include <gtest/gtest.h>

namespace {

using namespace XmlServerTest;

QString request(PACKET_TYPE type, quint32 number)
{
    P2VXML p;
    p.setPacketVersion(QStringLiteral("9"));
    p.setPacketType(type);
    p.setPacketNumber(number);
    return p.xmlDocumentString();
}

int packetWorkerThreads()
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == PacketWorkers::kThreadName)
            ++count;
    }
    return count;
}

TEST(PacketWorkersTest, CancelRunsWhileAStepBlocksItsWorker)
{
    TraceLogCapture log;
    TestComputer computer;
    auto* xml = new RecordingServer(&computer);
    xml->onNotify(request(84, 1));
    ASSERT_TRUE(computer.waitBlocked(1));
    xml->onNotify(request(87, 2));
    ASSERT_TRUE(xml->outgoing.waitForSize(2));
    QStringList replies = xml->outgoing.lines();
    replies.sort();
    EXPECT_EQ(replies, (QStringList{QStringLiteral("out 85"), QStringLiteral("out 88")}));
    // The cancel began while the step still held its worker.
    const QStringList calls = computer.calls.lines();
    EXPECT_LT(calls.indexOf(QStringLiteral("rsm 87")), calls.indexOf(QStringLiteral("rsm 84 done")));
}

TEST(PacketWorkersTest, SixtyFifthWaitingRequestDropsTheConnection)
{
    TraceLogCapture log;
    XmlServerHarness h;
    ASSERT_TRUE(h.listen());
    IocTest::ClientHarness c;
    ASSERT_EQ(c.client.Connect(QHostAddress::LocalHost, h.port(), 10000), Global::ErrorSuccess);
    ASSERT_TRUE(h.events.waitFor(QStringLiteral("connected")));
    const LinkRef from = h.computer.xml->CurrentConnection();
    ASSERT_TRUE(from.IsSet());

    quint32 number = 0;
    for (int i = 0; i < PacketWorkers::kWorkers; ++i)
        h.xml->onNotify(request(84, ++number), from);
    ASSERT_TRUE(h.computer.waitBlocked(PacketWorkers::kWorkers));
    for (int i = 0; i < PacketWorkers::kMaxWaiting; ++i)
        h.xml->onNotify(request(86, ++number), from);
    EXPECT_FALSE(from.Ended());
    h.xml->onNotify(request(86, ++number), from);
    EXPECT_TRUE(h.events.waitFor(QStringLiteral("disconnected")));
    EXPECT_TRUE(from.Ended());
    EXPECT_TRUE(log.contains(QStringLiteral("More than 64 requests of one connection wait: the connection is dropped")));

    // The dropped connection's waiting requests never run.
    h.computer.release();
    EXPECT_TRUE(h.computer.calls.waitFor(QStringLiteral("rsm 84 done"), PacketWorkers::kWorkers));
    h.xml->terminateRunningPackets();
    EXPECT_EQ(h.computer.calls.count(QStringLiteral("rsm 86")), 0);
}

TEST(PacketWorkersTest, TerminatingRunningPacketsLeavesNoThreadBehind)
{
    TraceLogCapture log;
    TestComputer computer;
    auto* xml = new RecordingServer(&computer);
    for (quint32 n = 1; n <= 3; ++n)
        xml->onNotify(request(111, n));
    ASSERT_TRUE(computer.waitBlocked(3));
    // Every worker started, named itself and waits; the ones without a request too.
    EXPECT_TRUE(spinUntil([] { return packetWorkerThreads() == PacketWorkers::kWorkers; }));

    xml->terminateRunningPackets();
    EXPECT_EQ(packetWorkerThreads(), 0);
    EXPECT_EQ(computer.calls.count(QStringLiteral("rsm 111 done")), 3);
    EXPECT_TRUE(computer.isTerminated());

    // The next request finds workers again.
    computer.clearTerminate();
    computer.release();
    xml->onNotify(request(111, 4));
    EXPECT_TRUE(computer.calls.waitFor(QStringLiteral("rsm 111 done"), 4));
    delete xml;
    EXPECT_EQ(packetWorkerThreads(), 0);
}

// A job due later takes no worker until then: with more of them than workers, a job submitted
// after them runs at once; each runs no earlier than its time, and a stop drops those not due.
TEST(PacketWorkersTest, JobsDueLaterHoldNoWorker)
{
    PacketWorkers workers;
    EventLog ran;
    const auto job = [&](const QString& name) {
        PacketWorkers::Job j;
        j.run = [&ran, name] { ran.add(name); };
        return j;
    };
    const PacketWorkers::Clock::time_point start = PacketWorkers::Clock::now();
    const auto in = [start](int ms) { return start + std::chrono::milliseconds(ms); };
    for (int i = 0; i < 2 * PacketWorkers::kWorkers; ++i)
        ASSERT_EQ(workers.submitAt(in(3000), job(QStringLiteral("due"))), PacketWorkers::Submit::Queued);
    ASSERT_EQ(workers.submitAt(in(600000), job(QStringLiteral("never"))), PacketWorkers::Submit::Queued);
    ASSERT_EQ(workers.submit(job(QStringLiteral("now"))), PacketWorkers::Submit::Queued);
    ASSERT_TRUE(ran.waitFor(QStringLiteral("due"), 2 * PacketWorkers::kWorkers, 30000));
    EXPECT_GE(PacketWorkers::Clock::now() - start, std::chrono::milliseconds(3000));
    EXPECT_EQ(ran.lines().value(0), QStringLiteral("now"));
    workers.stop();
    EXPECT_EQ(ran.count(QStringLiteral("never")), 0);
}

} // namespace
