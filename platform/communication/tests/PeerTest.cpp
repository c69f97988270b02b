// The server against real peers: the python client written from the protocol document, openssl,
// and tshark watching the loopback interface.
#include "platform/communication/Connection.h"
#include "platform/communication/TlsIdentity.h"
#include "platform/communication/tests/ServerHarness.h"

#include "testsupport/EnvGuard.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"
#include "testsupport/peers/IocClientPeer.h"
#include "testsupport/peers/PacketCapture.h"
#include "testsupport/peers/PeerProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace {

using namespace IocTest;

// Two minutes, in milliseconds: the limit for a peer process to finish and, where a test waits for
// one to start up, for its connection to appear.
constexpr int kPeerMs = 120000;

// Runs each body once per security level. GetParam() sets up the server and, through
// clientOptions(), the client, so both sides agree. Members are destroyed in reverse order, so
// m_env goes before the directory its variable points into.
class PeerTest : public ::testing::TestWithParam<_ZLV_SECURITY_LEVEL> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // SetUp runs before the test body, so the variable is in place before any ServerHarness is
        // built.
        m_env.set("ZOLVANE_CONFIG_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
        if (GetParam() != ZLV_SECURITY_LEVEL_PLAIN && geteuid() != 0)
            GTEST_SKIP() << "the TLS key file must belong to root";
    }

    // The python client's options for the server's level, pinned to its certificate.
    QStringList clientOptions(const ServerHarness& h) const
    {
        // Without options the client speaks the plain protocol.
        if (GetParam() == ZLV_SECURITY_LEVEL_PLAIN)
            return {};
        return {QStringLiteral("--tls"), QStringLiteral("--pin"), FingerprintText(h.server.GetFingerprint())};
    }

    // Returns the path even if opening failed: ASSERT_TRUE needs a function returning void, so
    // EXPECT_TRUE records the failure and goes on. The file is closed on return, so its bytes are
    // complete before a client reads them.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile f(m_dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }

    TraceLogCapture m_log;
    QTemporaryDir m_dir;
    EnvGuard m_env;
};

TEST_P(PeerTest, TextsArriveOnceAndInOrderBothWays)
{
    ServerHarness h(QHostAddress::LocalHost, GetParam());
    // Atomic because the test thread clears it while the I/O thread reads it in the handler below.
    std::atomic<bool> echo{true};
    // Answered on the I/O thread, which never waits for queue space.
    QObject::connect(h.xml, &XmlCmd::Service::sCommandReceived, [&](const QString& text) {
        if (echo)   // the peer's own count sees an echo that did not go out
            static_cast<void>(h.xml->SendCommand(text));
    });
    ASSERT_TRUE(h.listen());

    QByteArray large = "<c>";
    // Each piece has 41 bytes, so the loop can overshoot. The resize cuts to 10485756 bytes and
    // the closing tag's four make exactly 10 MiB. All of it is ASCII, so the cut cannot split a
    // character.
    while (large.size() < (10 << 20) - 4)
        large += "0123456789abcdefghijklmnopqrstuvwxyz<>&;\n";
    large.resize((10 << 20) - 4);
    large += "</c>";
    // The second text mixes UTF-8 sequences of two, three and four bytes. Its literal is split
    // after \x9f because the following "e" is a hex digit and would be read as part of the escape.
    const QList<QByteArray> texts = {"<a>plain ASCII</a>", "<b>gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x93 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x9a\x80</b>",
                                     large};
    QStringList files;
    QStringList expected;
    for (int i = 0; i < texts.size(); ++i) {
        files << writeFile(QStringLiteral("text%1").arg(i), texts[i]);
        expected << QString::fromUtf8(texts[i]);
    }

    // Client to server and back: the server checks what arrived, the client what came back.
    IocClientPeer sender;
    sender.start(h.port(), clientOptions(h), QStringList{QStringLiteral("send")} + files);
    ASSERT_TRUE(sender.finish(kPeerMs));
    EXPECT_EQ(sender.exitCode(), 0) << sender.errors().constData();
    EXPECT_EQ(sender.output().trimmed(), QByteArray("sent 3"));
    ASSERT_TRUE(h.commands.waitForSize(3));
    EXPECT_EQ(h.commands.lines(), expected);

    // Server to client: sent from this thread, the client returns each.
    echo = false;
    // The first client must be gone, as the next is expected under number 0 too. Echoing is
    // already off, otherwise each text the echoer returns would be sent to it again.
    ASSERT_TRUE(h.events.waitFor(QStringLiteral("disconnected 0")));
    IocClientPeer echoer;
    echoer.start(h.port(), clientOptions(h), {QStringLiteral("echo"), QStringLiteral("--count"), QStringLiteral("3")});
    // The count is 2 because the first client already left one such event.
    ASSERT_TRUE(h.events.waitFor(QStringLiteral("connected 0"), 2, kPeerMs));
    for (const QString& text : expected)
        ASSERT_EQ(h.xml->SendCommand(text), Global::ErrorSuccess);
    ASSERT_TRUE(echoer.finish(kPeerMs));
    EXPECT_EQ(echoer.exitCode(), 0) << echoer.errors().constData();
    ASSERT_TRUE(h.commands.waitForSize(6));
    // The first three entries came from the sender; the echoer's answers follow them.
    EXPECT_EQ(h.commands.lines().mid(3), expected);
}

TEST_P(PeerTest, PasswordIsOnTheWireOnlyWithoutTls)
{
    if (!PacketCapture::unavailable().isEmpty())
        GTEST_SKIP() << qPrintable(PacketCapture::unavailable());
    ServerHarness h(QHostAddress::LocalHost, GetParam());
    QObject::connect(h.xml, &XmlCmd::Service::sCommandReceived, [&](const QString& text) {
        static_cast<void>(h.xml->SendCommand(text));   // the capture shows what went out
    });
    ASSERT_TRUE(h.listen());

    PacketCapture capture;
    // Started after listen(), as the filter needs the port, and before the client, so that its
    // first packets are included.
    ASSERT_TRUE(capture.start(QStringLiteral("lo"), QStringLiteral("tcp port %1").arg(h.port()), m_dir.filePath(QStringLiteral("lo.pcap"))))
        << qPrintable(capture.error());

    const QByteArray password = "Zq7-very-secret-Pw";
    IocClientPeer client;
    client.start(h.port(), clientOptions(h),
                 {QStringLiteral("send"), writeFile(QStringLiteral("auth"), "<auth><password>" + password + "</password></auth>")});
    ASSERT_TRUE(client.finish(kPeerMs));
    EXPECT_EQ(client.exitCode(), 0) << client.errors().constData();
    const QByteArray seen = capture.stop();
    // Without this check the TLS case would pass on an empty capture, which holds no password
    // either.
    ASSERT_GT(seen.size(), 1000);   // the exchange was captured
    // One comparison covers both levels: the password must be found in the plain capture, which
    // shows the search works, and must be missing under TLS.
    EXPECT_EQ(seen.contains(password), GetParam() == ZLV_SECURITY_LEVEL_PLAIN);
}

TEST_P(PeerTest, TestToolEchoesEveryCommand)
{
    m_env.set("ZLV_CONSOLE_LOG", "1");   // not into the machine's trace log
    QProcess tool;
    // Port 0 lets the system choose a free port; the test reads the chosen one from the tool's
    // output.
    StartTiedToTest(tool, QStringLiteral(ZLV_BINARY_DIR "/platform/communication/zlv-iocd"),
                    {QStringLiteral("127.0.0.1"), QStringLiteral("0"), QString::number(GetParam())});
    QByteArray said;
    QElapsedTimer t;
    t.start();
    // Under TLS the fingerprint is needed as well, so the wait goes on until it is printed.
    // Running out of time or an early exit only ends the loop; the port check below reports the
    // failure.
    while (!said.contains(GetParam() == ZLV_SECURITY_LEVEL_PLAIN ? "listening" : "fingerprint") && t.elapsed() < 30000
           && tool.state() != QProcess::NotRunning) {
        tool.waitForReadyRead(200);
        said += tool.readAllStandardOutput();
    }
    const QList<QByteArray> lines = said.split('\n');
    // The port is the first line's second word: "listening 40123" would give 40123. Missing or
    // unreadable text becomes 0, which the assertion catches.
    const quint16 port = quint16(lines.value(0).split(' ').value(1).toUInt());
    ASSERT_NE(port, 0) << said.constData();
    QStringList options;
    if (GetParam() != ZLV_SECURITY_LEVEL_PLAIN)
        options << QStringLiteral("--tls") << QStringLiteral("--pin") << QString::fromLatin1(lines.value(1).split(' ').value(1));

    IocClientPeer client;
    client.start(port, options,
                 {QStringLiteral("send"), writeFile(QStringLiteral("one"), "<one/>"), writeFile(QStringLiteral("two"), "<zwei>\xc3\xa4</zwei>")});
    ASSERT_TRUE(client.finish(kPeerMs));
    EXPECT_EQ(client.exitCode(), 0) << client.errors().constData();
    StopPeerProcess(tool, 5000);
}

INSTANTIATE_TEST_SUITE_P(Levels, PeerTest, ::testing::Values(ZLV_SECURITY_LEVEL_PLAIN, ZLV_SECURITY_LEVEL_TLS_HIGH));

// A client that stops (kill -STOP) while the server sends it a lot.
class StoppedPeerTest : public ::testing::Test {
protected:
    TraceLogCapture m_log;
};

TEST_F(StoppedPeerTest, IsDroppedAfterThirtySecondsAndFreesTheSender)
{
    ServerHarness h(QHostAddress::LocalHost, ZLV_SECURITY_LEVEL_PLAIN);
    ASSERT_TRUE(h.listen());
    IocClientPeer client;
    client.start(h.port(), {}, {QStringLiteral("echo")});
    ASSERT_TRUE(h.events.waitFor(QStringLiteral("connected 0"), 1, kPeerMs));
    // A stopped process keeps its socket open but reads nothing, so the server sees silence, not a
    // close.
    ASSERT_EQ(kill(pid_t(client.pid()), SIGSTOP), 0);
    QElapsedTimer stopped;
    stopped.start();

    auto residentBytes = [] {
        // The second field of statm is the number of resident pages: 5000 pages of 4096 bytes are
        // 20480000 bytes.
        QFile statm(QStringLiteral("/proc/self/statm"));
        statm.open(QIODevice::ReadOnly);
        return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
    };
    const qint64 before = residentBytes();
    std::atomic<int> sent{0};
    std::atomic<err_status_t> result{Global::ErrorSuccess};
    // A thread of its own, because SendPackage() is expected to block once the queue is full,
    // while this thread measures.
    std::thread sender([&] {
        for (int i = 0; i < 512; ++i) {
            Package package;
            package.buffers = {QByteArray(1 << 20, char(i))};   // each its own memory
            const err_status_t res = toErrStatus(h.rmdi->SendPackage(&package));
            if (res != Global::ErrorSuccess) {
                result = res;
                return;
            }
            ++sent;
        }
    });
    // Wait until the sender is held back, then look at the memory.
    int last = -1;
    // Ends when two samples two seconds apart agree: with readings 0, 40, 40 it stops at the
    // third. The 20 s bound keeps the measurement ahead of the drop at 30 s, while the queue is
    // still held.
    while (sent != last && stopped.elapsed() < 20000) {
        last = sent;
        QThread::msleep(2000);
    }
    const qint64 grown = residentBytes() - before;
    EXPECT_LT(sent.load(), 100);
    // The slack covers the sanitizer's quarantine of freed package buffers; an unbounded queue
    // would hold all 512 MiB.
    EXPECT_LT(grown, Link::kQueueLimit + Connection::kSocketBufferLimit + (32 << 20)) << grown;

    // Returns only once the blocked call does, so the drop has to release the sender.
    sender.join();
    EXPECT_EQ(result.load(), Global::ErrMigrationDisconnected);
    // Less than 30 s, since the server's silence began with the last data received, before this
    // timer started.
    EXPECT_GE(stopped.elapsed(), 25000);
    EXPECT_TRUE(h.events.waitFor(QStringLiteral("disconnected 0")));
    EXPECT_TRUE(m_log.contains(QStringLiteral("dropped: nothing received for 30 s")));
    // Until it is continued, a stopped process cannot notice the closed connection and exit.
    kill(pid_t(client.pid()), SIGCONT);
}

class OpensslPeerTest : public ::testing::Test {
protected:
    // The check is shared, so the plain server's test in this fixture needs root too.
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the TLS key file must belong to root";
        m_env.set("ZOLVANE_CONFIG_DIR", QFile::encodeName(m_dir.path()));
    }
    // openssl s_client against the port, with nothing to send.
    static SandboxResult sClient(quint16 port, const QStringList& extra = {})
    {
        return runTool(QStringLiteral("openssl"),
                       QStringList{QStringLiteral("s_client"), QStringLiteral("-connect"), QStringLiteral("127.0.0.1:%1").arg(port)} + extra);
    }

    TraceLogCapture m_log;
    QTemporaryDir m_dir;
    EnvGuard m_env;
};

TEST_F(OpensslPeerTest, OpensslAndThePythonClientSeeOneFingerprint)
{
    ServerHarness h(QHostAddress::LocalHost, ZLV_SECURITY_LEVEL_TLS_HIGH);
    ASSERT_TRUE(h.listen());
    const QString fingerprint = FingerprintText(h.server.GetFingerprint());

    // With no option both sides settle on TLS 1.3; the second round forces 1.2. The certificate
    // must be the same in both.
    for (const QStringList& version : {QStringList(), QStringList{QStringLiteral("-tls1_2")}}) {
        const SandboxResult r = sClient(h.port(), version);
        EXPECT_TRUE(r.ok()) << r;
        EXPECT_TRUE(r.out.contains(version.isEmpty() ? "TLSv1.3" : "TLSv1.2")) << r.out.constData();
        // The whole s_client output is the input here: x509 skips the text around the PEM block.
        const QString x509 = toolOutput(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-noout"),
                                                                  QStringLiteral("-fingerprint"), QStringLiteral("-sha256")}, r.out);
        // openssl prints a label, "=" and the digest; only the part after "=" is compared.
        EXPECT_EQ(x509.trimmed().section(QLatin1Char('='), 1), fingerprint);
    }

    IocClientPeer pinned;
    pinned.start(h.port(), {QStringLiteral("--tls"), QStringLiteral("--pin"), fingerprint}, {QStringLiteral("fingerprint")});
    ASSERT_TRUE(pinned.finish(kPeerMs));
    EXPECT_EQ(pinned.exitCode(), 0) << pinned.errors().constData();
    EXPECT_EQ(QString::fromLatin1(pinned.output().trimmed()), fingerprint);
    ASSERT_TRUE(h.events.waitFor(QStringLiteral("disconnected 0")));

    QString wrong = fingerprint;
    // The changed digit is still a hex digit, so the pin stays well formed and fails only by its
    // value: "3F" becomes "AF", "A0" becomes "B0".
    wrong[0] = wrong[0] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    IocClientPeer refused;
    refused.start(h.port(), {QStringLiteral("--tls"), QStringLiteral("--pin"), wrong}, {QStringLiteral("fingerprint")});
    ASSERT_TRUE(refused.finish(kPeerMs));
    EXPECT_EQ(refused.exitCode(), 3) << refused.errors().constData();
    // The one event is the pinned client's. Neither the openssl sessions nor the refused client
    // may count as connected.
    EXPECT_EQ(h.events.lines().count(QStringLiteral("connected 0")), 1);
}

// The agent's TLS takes only suites with forward secrecy and authenticated encryption.
TEST_F(OpensslPeerTest, CbcAndSha1SuitesAreRefused)
{
    ServerHarness h(QHostAddress::LocalHost, ZLV_SECURITY_LEVEL_TLS_HIGH);
    ASSERT_TRUE(h.listen());
    // The first suite lacks both properties, the second has forward secrecy but uses CBC, and the
    // third is authenticated but uses plain RSA key exchange. Each rule is thus tested alone as
    // well.
    for (const char* suite : {"AES128-SHA", "ECDHE-RSA-AES128-SHA", "AES128-GCM-SHA256"}) {
        SCOPED_TRACE(suite);
        // TLS 1.2 is forced because -cipher does not govern the TLS 1.3 suites, with which the
        // handshake could still succeed.
        const SandboxResult r = sClient(h.port(), {QStringLiteral("-tls1_2"), QStringLiteral("-cipher"), QLatin1String(suite)});
        EXPECT_NE(r.exitCode, 0) << r;
        EXPECT_FALSE(r.out.contains("BEGIN CERTIFICATE")) << r.out.constData();
    }
    EXPECT_TRUE(h.events.lines().filter(QStringLiteral("connected 0")).isEmpty());
}

TEST_F(OpensslPeerTest, TlsHelloToAPlainServerIsDropped)
{
    ServerHarness h(QHostAddress::LocalHost, ZLV_SECURITY_LEVEL_PLAIN);
    ASSERT_TRUE(h.listen());
    const SandboxResult r = sClient(h.port());
    EXPECT_NE(r.exitCode, 0);
    EXPECT_FALSE(r.out.contains("BEGIN CERTIFICATE"));
    EXPECT_TRUE(m_log.contains(QStringLiteral("dropped: bad preamble magic")));
    // The filter matches substrings, so "disconnected" events are ruled out as well.
    EXPECT_TRUE(h.events.lines().filter(QStringLiteral("connected")).isEmpty());
}

} // namespace
