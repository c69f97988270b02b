// Remote disk images on the migration channel: the reader-builder of an image of the connected
// client, its posted writes and flushes, against the python client written from the protocol
// document (testsupport/peers/rdi_peer.py --channel).
#include "platform/communication/tests/ServerHarness.h"

#include "testsupport/TraceLogCapture.h"
#include "testsupport/peers/RdiPeer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>

namespace {

using namespace IocTest;
using Relocor::IOChannel::Rmdi::ReaderBuilder;

constexpr int kPeerMs = 60000;
const char kImage[] = "{3b7d2c1a-9e8f-4a6b-8c5d-0e1f2a3b4c5d}";

class RmdiChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_server.listen());
    }
    QString image() const { return m_dir.filePath(QStringLiteral("image.bin")); }
    void startPeer(RdiPeer& peer, const QStringList& faults = {})
    {
        peer.start(m_server.port(), QStringList{QStringLiteral("--channel"), QStringLiteral("--uuid"),
                                                QString::fromLatin1(kImage), QStringLiteral("--image"), image()}
                                        + faults);
        ASSERT_TRUE(m_server.events.waitFor(QStringLiteral("connected 0"))) << peer.errors().constData();
    }

    TraceLogCapture m_log;
    QTemporaryDir m_dir;
    ServerHarness m_server{QHostAddress::LocalHost, ZLV_SECURITY_LEVEL_PLAIN};
};

TEST_F(RmdiChannelTest, PostedWritesFillTheImageTheRequestsName)
{
    std::unique_ptr<ReaderBuilder> rb;
    EXPECT_EQ(m_server.rmdi->GetRmdiRB(Uuid(kImage), rb), Global::ErrRmdiNoAnswer);   // no client yet
    EXPECT_FALSE(rb);

    RdiPeer peer;
    startPeer(peer);
    // An image the client does not keep: its failed reply gives the client's status.
    std::unique_ptr<ReaderBuilder> other;
    ASSERT_EQ(m_server.rmdi->GetRmdiRB(Uuid("{00000000-0000-0000-0000-00000000000b}"), other), Global::ErrorSuccess);
    EXPECT_EQ(other->Create(64), Global::ErrorFailed);
    EXPECT_EQ(other->GetIo(), nullptr);

    ASSERT_EQ(m_server.rmdi->GetRmdiRB(Uuid(kImage), rb), Global::ErrorSuccess);
    constexpr uint64_t kSectors = 4096;
    constexpr uint64_t kBlock = 64;
    ASSERT_EQ(rb->Create(kSectors), Global::ErrorSuccess);
    EXPECT_EQ(rb->Open(), Global::ErrRmdiImageOpened);
    const std::unique_ptr<::Rmdi::ImageIo> io(rb->GetIo());
    ASSERT_TRUE(io);
    ASSERT_EQ(io->GetSectorSize(), 512u);

    // As the volume pipeline does: a few writes in flight, each buffer reused once its reply came.
    QByteArray expected(int(kSectors * 512), Qt::Uninitialized);
    for (int i = 0; i < expected.size(); ++i)
        expected[i] = char((i / 512) ^ (i % 251));
    std::deque<std::pair<SmartPtr<::Rmdi::ImageIo::Job>, QByteArray>> inFlight;
    for (uint64_t start = 0; start < kSectors; start += kBlock) {
        QByteArray block = expected.mid(int(start * 512), int(kBlock * 512));
        SmartPtr<::Rmdi::ImageIo::Job> job;
        ASSERT_EQ(io->WriteAsync(start, kBlock, block.constData(), job), Global::ErrorSuccess);
        ASSERT_EQ(io->WaitSent(job), Global::ErrorSuccess);
        inFlight.emplace_back(job, block);
        if (inFlight.size() == 8) {
            ASSERT_EQ(io->WaitReply(inFlight.front().first), Global::ErrorSuccess);
            inFlight.pop_front();
        }
        if (start % 1024 == 0) {
            SmartPtr<::Rmdi::ImageIo::Job> flush;
            ASSERT_EQ(io->FlushAsync(flush), Global::ErrorSuccess);   // let go without waiting
        }
    }
    for (auto& entry : inFlight)
        ASSERT_EQ(io->WaitReply(entry.first), Global::ErrorSuccess);
    inFlight.clear();

    QByteArray back(int(kBlock * 512), '\0');
    ASSERT_EQ(io->Read(kSectors - kBlock, back.data(), kBlock), Global::ErrorSuccess);
    EXPECT_EQ(back, expected.right(back.size()));
    ASSERT_TRUE(io->Flush());
    EXPECT_EQ(rb->Close(), Global::ErrorSuccess);
    EXPECT_EQ(rb->GetIo(), nullptr);
    ASSERT_TRUE(peer.finish(kPeerMs)) << peer.errors().constData();
    EXPECT_EQ(peer.report().value(QStringLiteral("bytes_written")).toInt(), int(kSectors * 512));

    QFile f(image());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == expected);
}

// The client going away is the session's disconnect, which the migration resumes from once the
// client is back: a request it left unanswered reports that, not an unanswered image request, and
// so does each one after it.
TEST_F(RmdiChannelTest, AClientGoneMidRequestIsTheSessionsDisconnect)
{
    RdiPeer peer;
    startPeer(peer, {QStringLiteral("--drop-after"), QStringLiteral("1")});
    std::unique_ptr<ReaderBuilder> rb;
    ASSERT_EQ(m_server.rmdi->GetRmdiRB(Uuid(kImage), rb), Global::ErrorSuccess);
    ASSERT_EQ(rb->Create(16), Global::ErrorSuccess);
    const std::unique_ptr<::Rmdi::ImageIo> io(rb->GetIo());
    ASSERT_TRUE(io);
    const QByteArray block(2 * 512, 'w');
    EXPECT_EQ(io->Write(0, block.constData(), 2), Global::ErrMigrationDisconnected);
    EXPECT_TRUE(m_log.contains(QStringLiteral("ERROR: Failed to write remote hard disk image, request error 0x8B15001!")));
    SmartPtr<::Rmdi::ImageIo::Job> job;
    EXPECT_EQ(io->WriteAsync(0, 2, block.constData(), job), Global::ErrMigrationDisconnected);
    EXPECT_EQ(rb->Close(), Global::ErrMigrationDisconnected);
    ASSERT_TRUE(peer.finish(kPeerMs)) << peer.errors().constData();
}

} // namespace
