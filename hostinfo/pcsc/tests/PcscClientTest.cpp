// The proxy client against a scripted peer (testsupport/peers/pcsc_peer.py) on the real socket
// path, in a private /run: replies a real proxy would not send, waits, the monitor start and the
// shared log-level file.
#include "hostinfo/pcsc/PcscExchange.h"
#include "hostinfo/pcsc/PcscProtocol.h"
#include "hostinfo/pcsc/ZlvPCSC.h"
#include "hostinfo/pcsc/fuzz/PcscReplyFuzzInput.h"
#include "testsupport/FuzzRegressions.h"
#include "testsupport/PrivateMounts.h"
#include "testsupport/TestFiles.h"
#include "testsupport/peers/PcscPeer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The scripted peer listens on this path, and the monitor test expects the client to pass both
// paths to the program it starts, socket first.
const char kSocket[] = "/var/run/zlv_pcsc_proxy.socket";
const char kShm[] = "/var/run/zlv_pcsc_proxy.shm";

// Builds one message, header then payload. The declared length follows the payload unless the
// caller gives its own, which makes a header that lies: 10 declared over 3 bytes is how the
// cut-short list is made.
QByteArray message(quint32 type, const QByteArray& payload, quint32 magic = kPcscMagic, qint64 length = -1)
{
    const ZlvPCSCHeader header = {magic, length < 0 ? quint32(payload.size()) : quint32(length), type};
    return QByteArray(reinterpret_cast<const char*>(&header), sizeof header) + payload;
}

// The payload stays 4 bytes in the machine's byte order whatever length says, so status(4, 8)
// declares 8 and the caller has to append the other 4.
QByteArray status(quint32 code, qint64 length = -1)
{
    return message(PCSC_STATUS, QByteArray(reinterpret_cast<const char*>(&code), 4), kPcscMagic, length);
}

class PcscClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Mounted before anything else touches /run. When the mount fails the test is skipped;
        // gtest still calls TearDown then, which copes because the pointer is set either way.
        m_run.reset(new PrivateTmpfs("/run", "mode=0755"));
        if (!m_run->error().isEmpty())
            GTEST_SKIP() << m_run->error().toStdString();
        // The waits are set without a handle and outlast a test: SilentProxyTimesOut leaves 300
        // behind and the fuzz entry leaves 0. Setting them here keeps the tests independent of
        // their order.
        ZlvPCSCSetWaits(10000, 30000);
    }
    void TearDown() override
    {
        // The log-level mapping survives the removal of its file, so it is dropped before the
        // mount goes. Otherwise the next test's level would go into the old mapping and no new
        // file would appear.
        ZlvPCSCFreeShm();
        m_run.reset();
    }

    // A peer for one connection with these replies, and the client's socket to it.
    int connectTo(const QList<QByteArray>& replies)
    {
        if (!m_peer.start(kSocket, {replies}))
            return -1;
        return ZlvPCSCInit();
    }

    std::unique_ptr<PrivateTmpfs> m_run;
    PcscPeer m_peer;
};

// Plays one reply per row to a reader list request, with a new peer on the same path each time. A
// refused reply must give -1, while an accepted one hands over a malloc'd buffer that the caller
// frees.
TEST_F(PcscClientTest, ReaderListReplies)
{
    // A list is names that each end in NUL, closed by one more NUL: two readers A and B take 5
    // bytes. A lone NUL is therefore a valid empty list and returns 0, whereas a payload of no
    // bytes at all is an error.
    const struct {
        const char* what;
        QByteArray reply;
        int rc;
        QByteArray list;
    } rows[] = {
        {"two readers", message(PCSC_READER_LIST, QByteArray("A\0B\0\0", 5)), 0, QByteArray("A\0B\0\0", 5)},
        {"no reader", message(PCSC_READER_LIST, QByteArray(1, '\0')), 0, QByteArray(1, '\0')},
        {"length 0", message(PCSC_READER_LIST, QByteArray()), -1, QByteArray()},
        {"wrong magic", message(PCSC_READER_LIST, QByteArray("A\0\0", 3), 0x451FB846), -1, QByteArray()},
        {"a status instead", status(3), -1, QByteArray()},
        // Over the bound: refused before anything is allocated or read, though every byte follows.
        {"65537 bytes", message(PCSC_READER_LIST, QByteArray(65537, 'R')), -1, QByteArray()},
        {"cut short", message(PCSC_READER_LIST, QByteArray("A\0\0", 3), kPcscMagic, 10), -1, QByteArray()},
    };
    // The cut-short row declares 10 bytes and sends 3. Without a close from the peer the client
    // would sit waiting for the other 7 until its wait ran out.
    const auto closesAfter = [](const char* what) { return strcmp(what, "cut short") == 0; };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        PcscPeer peer;
        // The peer closes after its reply when the list is cut short, else the client closes.
        QList<QByteArray> replies{row.reply};
        if (closesAfter(row.what))
            replies.append(PcscPeer::kClose);
        ASSERT_TRUE(peer.start(kSocket, {replies}));
        char* names = nullptr;
        int length = -7;
        EXPECT_EQ(ZlvPCSCQuery(&names, &length), row.rc);
        if (row.rc == 0) {
            // Compared by length and not as a C string, because the list contains NULs and a plain
            // string compare would stop after the first name.
            EXPECT_EQ(QByteArray(names, length), row.list);
            free(names);
        }
        // Refused replies are checked here as well: the client must have sent exactly one
        // well-formed request with an empty payload before it judged the answer.
        const QList<QJsonObject> requests = peer.requests();
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0]["type"].toInt(), int(PCSC_LIST_READERS));
        EXPECT_EQ(requests[0]["magic"].toVariant().toLongLong(), qint64(kPcscMagic));
        EXPECT_EQ(requests[0]["payload"].toString(), QString());
    }
}

// Runs connect and transaction through one table, since they share the reply handling but differ
// in the reply type they accept and in what a status means.
TEST_F(PcscClientTest, ConnectAndTransactionReplies)
{
    const QByteArray atr = QByteArray::fromHex("3b8880010000000000000000");
    // Status 3 gives 1 for both exchanges. Status 4 gives 2 for a transaction but -1 for a
    // connect, and malformed or unexpected replies give -1. The data column counts only where rc
    // is 0.
    const struct {
        const char* what;
        bool transaction;
        QByteArray reply;
        int rc;
        QByteArray data;
    } rows[] = {
        {"ATR", false, message(PCSC_CONNECT_REPLY, atr), 0, atr},
        {"connect empty", false, message(PCSC_CONNECT_REPLY, QByteArray()), 0, QByteArray()},
        {"300 bytes for 256", false, message(PCSC_CONNECT_REPLY, QByteArray(300, 'x')), -1, QByteArray()},
        {"no reader", false, status(3), 1, QByteArray()},
        {"connect status 4", false, status(4), -1, QByteArray()},
        {"transaction reply as connect", false, message(PCSC_TRANSMIT_REPLY, atr), -1, QByteArray()},
        {"wrong magic", false, message(PCSC_CONNECT_REPLY, atr, 0), -1, QByteArray()},
        {"response", true, message(PCSC_TRANSMIT_REPLY, QByteArray::fromHex("6a82")), 0, QByteArray::fromHex("6a82")},
        {"no card", true, status(3), 1, QByteArray()},
        {"card error", true, status(4), 2, QByteArray()},
        {"status 5", true, status(5), -1, QByteArray()},
        // A status whose length field is not 4 would leave the stream out of step.
        {"status of length 8", true, status(4, 8) + QByteArray(4, '\0'), -1, QByteArray()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        PcscPeer peer;
        ASSERT_TRUE(peer.start(kSocket, {{row.reply}}));
        const int sock = ZlvPCSCInit();
        ASSERT_GE(sock, 0);
        char reply[256];
        // Goes in as the capacity and comes back as the reply's length, so the row with 300 bytes
        // must be refused against these 256.
        int length = sizeof reply;
        // The command holds NUL bytes, so its length of 7 is given explicitly.
        const int rc = row.transaction ? ZlvPCSCTransaction(sock, "\x00\xa4\x04\x00\x02\x3f\x00", 7, reply, &length)
                                       : ZlvPCSCConnect(sock, "Virtual PCD 00 00", reply, &length);
        EXPECT_EQ(rc, row.rc);
        if (rc == 0) {
            EXPECT_EQ(QByteArray(reply, length), row.data);
        }
        // The caller keeps the socket after a failed exchange too, and has to end it here whatever
        // rc was.
        EXPECT_EQ(ZlvPCSCFini(sock), 0);
        const QList<QJsonObject> requests = peer.requests();
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0]["type"].toInt(), int(row.transaction ? PCSC_TRANSMIT : PCSC_CONNECT));
        // The reader name travels with its terminating NUL: 17 characters make a payload of 18
        // bytes. The transaction sends its 7 bytes unchanged.
        EXPECT_EQ(requests[0]["payload"].toString(),
                  row.transaction ? "00a40400023f00" : QString(QByteArray("Virtual PCD 00 00", 18).toHex()));
    }
}

TEST_F(PcscClientTest, SilentProxyTimesOut)
{
    ZlvPCSCSetWaits(300, 300);
    PcscPeer peer;
    // Two connections, each scripted with an empty reply: the peer takes the request and sends
    // nothing. The query uses the first and the explicit socket the second.
    ASSERT_TRUE(peer.start(kSocket, {{QByteArray()}, {QByteArray()}}));
    QElapsedTimer timer;
    timer.start();
    char* names = nullptr;
    int length = 0;
    EXPECT_EQ(ZlvPCSCQuery(&names, &length), -1);
    const int sock = ZlvPCSCInit();
    ASSERT_GE(sock, 0);
    char reply[16];
    int replyLength = sizeof reply;
    EXPECT_EQ(ZlvPCSCTransaction(sock, "\x00", 1, reply, &replyLength), -1);
    ZlvPCSCFini(sock);
    // Leaves room for a slow machine yet stays below the 10000 and 30000 from SetUp, so a client
    // that ignored the shorter waits would fail here.
    EXPECT_LT(timer.elapsed(), 8000);
    // Both requests arrived, which shows that the calls failed while waiting for the reply and not
    // while connecting.
    EXPECT_EQ(peer.requests().size(), 2);
}

// The fresh /run holds no socket, so the query, which makes its own connection, has to fail just
// as the plain connect does.
TEST_F(PcscClientTest, NoProxyNoSocket)
{
    char* names = nullptr;
    int length = 0;
    EXPECT_EQ(ZlvPCSCInit(), -1);
    EXPECT_EQ(ZlvPCSCQuery(&names, &length), -1);
}

// Adds the preconditions one at a time, expecting -1 until the last is met: a pcscd.comm file, a
// pcscd.pid file and a program that exists.
TEST_F(PcscClientTest, MonitorStartsOnlyBesideARunningPcscd)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Writes its arguments and sends one event byte, then ends: the monitor sees its close.
    const QString program = dir.filePath("proxy.sh");
    const QString argsFile = dir.filePath("args");
    ASSERT_TRUE(writeFile(program, QString("#!/bin/sh\necho \"$1|$2\" > %1\nprintf E\n").arg(argsFile).toUtf8()));
    ASSERT_EQ(chmod(QFile::encodeName(program).constData(), 0755), 0);

    EXPECT_EQ(ZlvPCSCInitMonitor(QFile::encodeName(program).constData()), -1);
    EXPECT_FALSE(QFile::exists(argsFile)) << "nothing is started without pcscd";
    ASSERT_TRUE(QDir().mkpath("/run/pcscd"));
    ASSERT_TRUE(writeFile("/run/pcscd/pcscd.comm", ""));
    EXPECT_EQ(ZlvPCSCInitMonitor(QFile::encodeName(program).constData()), -1) << "no public or pid file";
    ASSERT_TRUE(writeFile("/run/pcscd/pcscd.pid", "1\n"));
    EXPECT_EQ(ZlvPCSCInitMonitor(QFile::encodeName(dir.filePath("missing")).constData()), -1);

    const int monitor = ZlvPCSCInitMonitor(QFile::encodeName(program).constData());
    ASSERT_GE(monitor, 0);
    QList<int> polls;
    QElapsedTimer timer;
    timer.start();
    // Polls until the descriptor reports its end, for at most 20 seconds. Only changes are stored,
    // so results 1, 1, -1 become 1, -1 and the list stays short however often the loop runs.
    while (timer.elapsed() < 20000) {
        const int rc = ZlvPCSCPollEvent(monitor);
        if (polls.isEmpty() || polls.last() != rc)
            polls.append(rc);
        if (rc < 0)
            break;
        QThread::msleep(10);
    }
    close(monitor);
    EXPECT_TRUE(polls.contains(1));
    EXPECT_EQ(polls.last(), -1);
    // The script writes this file before it sends its byte, so the file is complete once a 1 has
    // been polled. Trimming removes the newline that echo adds.
    EXPECT_EQ(readFile(argsFile).trimmed(), QByteArray(kSocket) + "|" + kShm);
}

// Follows the mapping through its life: created by the first level set, kept while its file is
// gone, made anew after a free, and refused when the path cannot be opened.
TEST_F(PcscClientTest, LogLevelFileIsMappedOnce)
{
    ASSERT_EQ(ZlvPCSCSetLogLevel(3), 0);
    struct stat info;
    ASSERT_EQ(stat(kShm, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    int word = 0;
    // The assignment yields the variable itself, so its address can be taken in the same
    // expression. The file must hold exactly these 4 bytes, the level in native byte order.
    EXPECT_EQ(readFile(kShm), QByteArray(reinterpret_cast<const char*>(&(word = 3)), 4));

    // Mapped already: the level goes to the mapping, the file is not opened again.
    ASSERT_EQ(unlink(kShm), 0);
    EXPECT_EQ(ZlvPCSCSetLogLevel(4), 0);
    EXPECT_FALSE(QFile::exists(kShm));

    // Once the mapping is freed, the next level has to create the file again, unlike the call just
    // above.
    EXPECT_EQ(ZlvPCSCFreeShm(), 0);
    EXPECT_EQ(ZlvPCSCSetLogLevel(2), 0);
    EXPECT_EQ(readFile(kShm), QByteArray(reinterpret_cast<const char*>(&(word = 2)), 4));

    ASSERT_EQ(ZlvPCSCFreeShm(), 0);
    ASSERT_EQ(unlink(kShm), 0);
    ASSERT_TRUE(QDir().mkpath(kShm));  // a directory in its place cannot be opened
    EXPECT_EQ(ZlvPCSCSetLogLevel(1), -1);
}

// Capacity 10 leaves room for 9 characters and the NUL, which is exactly "/var/run/". The byte at
// index 10 is the first one outside the stated capacity and must keep its filler.
TEST(PcscPathTest, PathsAreCutAndEnded)
{
    char buffer[12];
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ZlvPCSCSocketPath(buffer, 10), 0);
    EXPECT_EQ(QByteArray(buffer), QByteArray("/var/run/"));
    EXPECT_EQ(buffer[10], 'x');
    char full[4096];
    ZlvPCSCShmPath(full, sizeof full);
    EXPECT_STREQ(full, kShm);
    ZlvPCSCBinPath(full, sizeof full);
    EXPECT_TRUE(QByteArray(full).endsWith("/zlv_pcsc_proxy"));
}

// Needs no private /run, because the fuzz entry makes its own socket pair. It sends the saved
// files through the same function that the fuzzer calls.
TEST(PcscReplyFuzzRegressionTest, SavedInputsAreRefused)
{
    ReplayFuzzRegressions(QStringLiteral(ZLV_SOURCE_DIR "/hostinfo/pcsc/fuzz/regressions"), fuzzPcscReplyInput);
}

} // namespace
