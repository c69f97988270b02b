// Several threads on one connection: ordering, answers, the bounded queue and clients that come and
// go. Plain threads and direct connections only, so the thread sanitizer sees every hand-over.
#include "platform/communication/IOChannelClient.h"
#include "platform/communication/tests/ServerHarness.h"

#include "testsupport/EnvGuard.h"
#include "testsupport/TraceLogCapture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace IocTest;

// A test at each kind of security, with a private folder for the TLS key.
class LevelTest : public ::testing::TestWithParam<_ZLV_SECURITY_LEVEL> {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so no server is started without a
        // usable key.
        if (GetParam() != ZLV_SECURITY_LEVEL_PLAIN && geteuid() != 0)
            GTEST_SKIP() << "the TLS key file must belong to root";
        // Must be set before the body creates its ServerHarness, so that the private folder is in
        // force from the start.
        m_env.set("ZOLVANE_CONFIG_DIR", QFile::encodeName(m_config.path()));
    }

    TraceLogCapture m_log;
    QTemporaryDir m_config;
    // Declared after m_config and therefore destroyed before it: the folder still exists while the
    // guard goes.
    EnvGuard m_env;
};

class OrderTest : public LevelTest {};

// Checks the order within each sending thread; how the threads' commands interleave is left open.
// Each command carries its thread and a running number, from which the receiving side rebuilds the
// sequences.
TEST_P(OrderTest, SendersOnManyThreadsKeepTheirOrder)
{
    ServerHarness h(QHostAddress::LocalHost, GetParam());
    ASSERT_TRUE(h.listen());
    ClientHarness c(GetParam());
    ASSERT_EQ(c.client.Connect(QHostAddress::LocalHost, h.port(), 10000), Global::ErrorSuccess);
    ASSERT_TRUE(h.events.waitFor(QStringLiteral("connected 0")));

    constexpr int kThreads = 4;
    // 4 threads with 200 commands each make 800. The large ones are n = 0, 50, 100 and 150, so 16
    // commands of about 1 MiB each.
    constexpr int kEach = 200;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&h, t] {
            for (int n = 0; n < kEach; ++n) {
                // Some large ones, so that the queue fills and senders wait.
                const QString pad = n % 50 == 0 ? QString(1 << 20, QLatin1Char('p')) : QString();
                // A failed ASSERT in a lambda leaves only the lambda: that thread stops sending,
                // and the wait for 800 commands below then fails the test.
                ASSERT_EQ(h.xml->SendCommand(QStringLiteral("<t%1 n=\"%2\">%3</t%1>").arg(t).arg(n).arg(pad)), Global::ErrorSuccess);
            }
        });
    }
    for (std::thread& s : senders)
        s.join();
    ASSERT_TRUE(c.commands.waitForSize(kThreads * kEach, 60000));
    std::vector<int> next(kThreads, 0);
    for (const QString& text : c.commands.lines()) {
        // In `<t2 n="17">` the character at index 2 is the thread, 2, and the part between the
        // first two quotes is the number, 17. This holds for one-digit thread numbers, so kThreads
        // must stay at 10 or below.
        const int t = text.mid(2, 1).toInt();
        const int n = text.section(QLatin1Char('"'), 1, 1).toInt();
        EXPECT_EQ(n, next[t]) << qPrintable(text.left(40));
        // Continues from the number seen, not the one expected, so a single lost command is
        // reported once: after 4, a 6 fails against 5, and 7 then matches again.
        next[t] = n + 1;
    }
    EXPECT_EQ(c.commands.lines().size(), kThreads * kEach);
}

INSTANTIATE_TEST_SUITE_P(Levels, OrderTest, ::testing::Values(ZLV_SECURITY_LEVEL_PLAIN, ZLV_SECURITY_LEVEL_TLS_HIGH));

// A client that leaves in the middle of a stream, at both kinds of security, ends the connection
// and frees the sender waiting for room in the full queue.
class StreamEndTest : public LevelTest {};

// Cuts the connection while a sender is in full flow. The sender has to come back with the
// disconnect error, and the server has to report the client as gone.
TEST_P(StreamEndTest, AClientThatLeavesInTheMiddleOfAStreamEndsOnlyItsConnection)
{
    ServerHarness h(QHostAddress::LocalHost, GetParam());
    ASSERT_TRUE(h.listen());
    ClientHarness c(GetParam());
    std::atomic<qint64> received{0};
    // Set before Connect, so that no package can arrive without a handler.
    c.rmdi->SetPackageHandler([&received](Package&& p) {
        for (const QByteArray& b : p.buffers)
            received += b.size();
    });
    ASSERT_EQ(c.client.Connect(QHostAddress::LocalHost, h.port(), 10000), Global::ErrorSuccess);
    ASSERT_TRUE(h.events.waitFor(QStringLiteral("connected 0")));

    std::atomic<err_status_t> ended{Global::ErrorSuccess};
    std::thread sender([&h, &ended] {
        const QByteArray block(1 << 20, 's');
        // 4096 blocks of 1 MiB are 4 GiB, far more than the 16 MiB the test waits for, so the
        // sender should still be busy when the client leaves.
        for (int n = 0; n < 4096; ++n) {
            Package package;
            package.buffers = {block};
            const err_status_t sent = toErrStatus(h.rmdi->SendPackage(&package));
            if (sent != Global::ErrorSuccess) {
                ended = sent;
                return;
            }
        }
    });
    const auto start = std::chrono::steady_clock::now();
    // Waits until 16 MiB have arrived, which shows the stream is really running; the 60 second
    // limit turns a stalled stream into a failure below instead of an endless loop.
    while (received < (16 << 20) && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        QThread::msleep(10);
    EXPECT_GE(received.load(), 16 << 20);
    c.client.Disconnect();
    // Returns only if the disconnect released the sender; a sender left waiting for room would
    // hang the test here.
    sender.join();
    // `ended` keeps its initial success if all blocks went out, so this also fails when the
    // disconnect came too late to be noticed.
    EXPECT_EQ(ended.load(), Global::ErrMigrationDisconnected);
    EXPECT_TRUE(h.events.waitFor(QStringLiteral("disconnected 0")));
}

INSTANTIATE_TEST_SUITE_P(Levels, StreamEndTest, ::testing::Values(ZLV_SECURITY_LEVEL_PLAIN, ZLV_SECURITY_LEVEL_TLS_HIGH));

// First checks that concurrent requests each get their own answer, then that a request without an
// answer is ended by the disconnect and not by its timeout.
TEST(ConcurrencyTest, AnswersFindTheirSenderAndADisconnectEndsTheWait)
{
    TraceLogCapture log;
    ServerHarness h(QHostAddress::LocalHost, ZLV_SECURITY_LEVEL_PLAIN);
    ASSERT_TRUE(h.listen());
    ClientHarness c;
    // The client answers every request but "silent", on its I/O thread, in the order they came.
    c.rmdi->SetPackageHandler([&c](Package&& request) {
        if (request.buffers.value(0) == "silent")
            return;
        Package answer;
        // The request's id is what leads the answer back to the thread waiting for it.
        answer.responseTo = request.id;
        answer.buffers = {request.buffers.value(0) + "!"};
        // The waiter's own check sees an answer that did not go out.
        static_cast<void>(c.rmdi->SendPackage(&answer));
    });
    ASSERT_EQ(c.client.Connect(QHostAddress::LocalHost, h.port(), 10000), Global::ErrorSuccess);
    ASSERT_TRUE(h.events.waitFor(QStringLiteral("connected 0")));

    std::vector<std::thread> askers;
    std::atomic<int> right{0};
    for (int t = 0; t < 4; ++t) {
        askers.emplace_back([&h, &right, t] {
            for (int n = 0; n < 50; ++n) {
                Package request;
                // Texts are unique across the askers: thread 3 sends "3000" to "3049". An answer
                // handed to the wrong thread would therefore not match its request.
                request.buffers = {QByteArray::number(t * 1000 + n)};
                Package answer;
                ASSERT_EQ(h.rmdi->SendPackageWaitResponse(&request, &answer, 30000), Global::ErrorSuccess);
                EXPECT_EQ(answer.responseTo, request.id);
                if (answer.buffers.value(0) == request.buffers[0] + "!")
                    ++right;
            }
        });
    }
    for (std::thread& a : askers)
        a.join();
    // 4 askers with 50 requests each.
    EXPECT_EQ(right.load(), 200);

    std::atomic<err_status_t> silent{0};
    // The handler ignores this text, so nothing but the disconnect or the 60 second timeout can
    // end the wait.
    std::thread waiter([&] {
        Package request;
        request.buffers = {QByteArray("silent")};
        Package answer;
        silent = toErrStatus(h.rmdi->SendPackageWaitResponse(&request, &answer, 60000));
    });
    // Gives the waiter time to send its request and start waiting before the client leaves.
    QThread::msleep(300);
    c.client.Disconnect();
    const auto start = std::chrono::steady_clock::now();
    waiter.join();
    EXPECT_EQ(silent.load(), Global::ErrMigrationDisconnected);
    // 10 seconds is well below the 60 second timeout, so passing means the wait was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // With the client gone, a new package has to be refused with the same error.
    Package late;
    EXPECT_EQ(h.rmdi->SendPackage(&late), Global::ErrMigrationDisconnected);
}

// Uses a bare socket instead of ClientHarness, because the harness's client would read and so
// drain the queue.
TEST(ConcurrencyTest, FullQueueHoldsTheSenderUntilTheClientLeaves)
{
    TraceLogCapture log;
    ServerHarness h(QHostAddress::LocalHost, ZLV_SECURITY_LEVEL_PLAIN);
    ASSERT_TRUE(h.listen());
    // A client that says its preamble and then reads nothing.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(h.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
    const QByteArray preamble = EncodePreamble(Wire::RoleClient);
    // The server reports the connection after the preamble; from here on nothing is read from
    // `fd`.
    ASSERT_EQ(::write(fd, preamble.constData(), size_t(preamble.size())), preamble.size());
    ASSERT_TRUE(h.events.waitFor(QStringLiteral("connected 0")));

    std::atomic<int> sent{0};
    std::atomic<err_status_t> result{Global::ErrorSuccess};
    std::thread sender([&] {
        const QByteArray block(1 << 20, 'q');
        // 256 MiB in all, more than the queue and the socket buffers are expected to take, so the
        // sender should get stuck part of the way.
        for (int i = 0; i < 256; ++i) {
            Package package;
            package.buffers = {block};
            const err_status_t res = toErrStatus(h.rmdi->SendPackage(&package));
            if (res != Global::ErrorSuccess) {
                result = res;
                return;
            }
            ++sent;
        }
    });
    int last = -1;
    // Samples the count each half second and stops once it has not moved between two samples, or
    // after 15 seconds. Starting from -1 makes the first pass run even when nothing was sent yet.
    for (int i = 0; i < 30 && sent != last; ++i) {
        last = sent;
        QThread::msleep(500);
    }
    EXPECT_LT(sent.load(), 128);   // held back: 32 MiB queued plus what the sockets took
    ::close(fd);
    // Closing the socket must wake the blocked sender; otherwise this join does not return.
    sender.join();
    EXPECT_EQ(result.load(), Global::ErrMigrationDisconnected);
    EXPECT_TRUE(h.events.waitFor(QStringLiteral("disconnected 0")));
}

// One thread sends without pause while ten clients connect and leave in turn. A send may succeed
// or report the disconnect, and no other result is accepted.
TEST(ConcurrencyTest, ServicesFollowClientsThatComeAndGo)
{
    TraceLogCapture log;
    ServerHarness h(QHostAddress::LocalHost, ZLV_SECURITY_LEVEL_PLAIN);
    ASSERT_TRUE(h.listen());
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::thread sender([&] {
        while (!stop) {
            const err_status_t res = toErrStatus(h.xml->SendCommand(QStringLiteral("<tick/>")));
            if (res == Global::ErrorSuccess)
                ++delivered;
            else
                EXPECT_EQ(res, Global::ErrMigrationDisconnected);
        }
    });
    for (int round = 1; round <= 10; ++round) {
        // A fresh client for each round, so its command list starts empty and the wait for one
        // command concerns this connection.
        ClientHarness c;
        ASSERT_EQ(c.client.Connect(QHostAddress::LocalHost, h.port(), 10000), Global::ErrorSuccess);
        // The event list spans all rounds, so the round number goes along with the text to tell
        // this connection from earlier ones.
        ASSERT_TRUE(h.events.waitFor(QStringLiteral("connected 0"), round));
        EXPECT_TRUE(c.commands.waitForSize(1));
        c.client.Disconnect();
        // Waits for the server to let go of the client before the next round connects another.
        ASSERT_TRUE(h.events.waitFor(QStringLiteral("disconnected 0"), round));
    }
    // Set after the last round, so the sender has also run through the gaps between clients.
    stop = true;
    sender.join();
    EXPECT_GT(delivered.load(), 0);
}

} // namespace
