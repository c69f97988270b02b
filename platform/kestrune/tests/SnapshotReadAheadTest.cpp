// A snapshot of a source that may be read from several threads reads ahead on threads of its own;
// what it delivers must not change with that.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/kestrune/SectorSource.h"
#include "platform/kestrune/Snapshot.h"
#include "platform/kestrune/tests/KestruneTestSupport.h"

using namespace KestruneTest;

namespace {

constexpr qint64 kPartitionBytes = 16 << 20;

// A view of a file that says whether it may be read from several threads, and fails the read that
// first covers one sector.
class FlakySource : public ISectorSource {
public:
    FlakySource(ISectorSource& base, bool concurrent) : m_base(base), m_concurrent(concurrent) {}
    uint32_t SectorSize() const override { return m_base.SectorSize(); }
    uint64_t Sectors() const override { return m_base.Sectors(); }
    bool Read(uint64_t start, uint64_t count, void* buffer) override
    {
        if (start <= failSector && failSector < start + count && failures.fetch_sub(1) > 0)
            return false;
        return m_base.Read(start, count, buffer);
    }
    QByteArray Name() const override { return "flaky"; }
    bool ConcurrentReads() const override { return m_concurrent; }

    uint64_t failSector = 0;
    std::atomic<int> failures{0};

private:
    ISectorSource& m_base;
    const bool m_concurrent;
};

// Every call of a snapshot read in pieces of changing capacity: "offset+count", or "failed" for a
// read that failed and was asked for again; the bytes delivered land in `out`.
std::vector<std::string> ReadLogged(ISectorSource& source, QByteArray& out)
{
    CSnapshot* snapshot = new CSnapshot(source, FsExt4, HostPlacement());
    SnapshotPtr owner(snapshot);
    snapshot->SetReadMode(false, 6);
    CWrapError error;
    uint64_t sectors = 0;
    EXPECT_TRUE(snapshot->Init(sectors, error));
    const uint32_t ss = source.SectorSize();
    const uint64_t capacities[] = {5, 3, 8, 6, 1};
    std::vector<std::string> log;
    char buffer[8 * 512];
    for (size_t call = 0; log.size() < 100000; ++call) {
        uint64_t offset = 0, count = 0, peekOffset = 0, peekCount = 0;
        EXPECT_TRUE(snapshot->ReadNext(nullptr, 0, peekOffset, peekCount, error));
        if (!snapshot->ReadNext(buffer, capacities[call % 5], offset, count, error)) {
            EXPECT_EQ((uint32_t)KES_E_READ, error.GetCode());
            log.push_back("failed");
            continue;
        }
        if (count == 0)
            break;
        EXPECT_EQ(peekOffset, offset);
        EXPECT_EQ(std::min(peekCount, capacities[call % 5]), count);
        out.replace(int(offset * ss), int(count * ss), buffer, int(count * ss));
        log.push_back(std::to_string(offset) + "+" + std::to_string(count));
    }
    return log;
}

// Sectors of their own number (each byte the number's low byte), read from several threads; the
// read of the piece at `failAt` waits until the piece at `readFirst` was read, then fails once.
class OrderedFailureSource : public ISectorSource {
public:
    OrderedFailureSource(uint64_t sectors, uint64_t failAt, uint64_t readFirst)
        : m_sectors(sectors), m_failAt(failAt), m_readFirst(readFirst)
    {
    }
    uint32_t SectorSize() const override { return 512; }
    uint64_t Sectors() const override { return m_sectors; }
    bool Read(uint64_t start, uint64_t count, void* buffer) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (start == m_failAt && m_failures > 0) {
            m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_firstRead; });
            --m_failures;
            return false;
        }
        for (uint64_t i = 0; i < count; ++i)
            memset(static_cast<char*>(buffer) + i * 512, int((start + i) & 0xff), 512);
        if (start == m_readFirst) {
            m_firstRead = true;
            m_changed.notify_all();
        }
        return true;
    }
    QByteArray Name() const override { return "ordered"; }
    bool ConcurrentReads() const override { return true; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const uint64_t m_sectors, m_failAt, m_readFirst;
    bool m_firstRead = false;
    int m_failures = 1;
};

// A file system of 4 KiB blocks opened as a device.
std::unique_ptr<CDeviceSource> Ext4Device(Workshop& shop)
{
    CWrapError error;
    return CDeviceSource::Open(QFile::encodeName(shop.Ext4("fs.img", kPartitionBytes, 4096)), error);
}

} // namespace

// The piece after the front fails while the one after it is read already: a read that spans the
// front and the failed piece fails at that call, and the same call made again delivers the bytes.
TEST(KestruneSnapshot, AReadStopsAtAFailedPieceThatALaterPieceOvertook)
{
    OrderedFailureSource source(60, 6, 12);
    SnapshotPtr snapshot(new CSnapshot(source, FsUnknown, HostPlacement()));
    snapshot->SetReadMode(true, 6);
    CWrapError error;
    uint64_t sectors = 0, offset = 0, count = 0;
    ASSERT_TRUE(snapshot->Init(sectors, error));
    ASSERT_EQ(60u, sectors);
    char buffer[6 * 512];
    ASSERT_TRUE(snapshot->ReadNext(buffer, 3, offset, count, error));
    EXPECT_EQ(0u, offset);
    EXPECT_EQ(3u, count);
    EXPECT_FALSE(snapshot->ReadNext(buffer, 6, offset, count, error));
    EXPECT_EQ((uint32_t)KES_E_READ, error.GetCode());
    uint64_t next = 3;
    for (;;) {
        ASSERT_TRUE(snapshot->ReadNext(buffer, 6, offset, count, error)) << std::hex << error.GetCode();
        if (count == 0)
            break;
        ASSERT_EQ(next, offset);
        for (uint64_t i = 0; i < count; ++i)
            ASSERT_EQ(char((offset + i) & 0xff), buffer[i * 512]) << "sector " << offset + i;
        next += count;
    }
    EXPECT_EQ(60u, next);
}

// Read ahead on threads of its own (a device), a snapshot delivers the same calls and bytes as one
// read by its caller; a read that fails is reported where a direct read would report it, and read
// again when asked for again.
TEST(KestruneSnapshot, ReadingAheadDeliversWhatADirectReadDelivers)
{
    Workshop shop;
    const std::unique_ptr<CDeviceSource> device = Ext4Device(shop);
    ASSERT_TRUE(device);
    const QByteArray empty(int(kPartitionBytes), '\0');

    FlakySource here(*device, false), ahead(*device, true);
    QByteArray hereBytes = empty, aheadBytes = empty;
    const std::vector<std::string> direct = ReadLogged(here, hereBytes);
    ASSERT_GT(direct.size(), 20u);
    EXPECT_EQ(direct, ReadLogged(ahead, aheadBytes));
    EXPECT_TRUE(hereBytes == aheadBytes);

    // The second piece of the first run longer than two pieces.
    uint64_t runStart = 0, runEnd = 0, fail = 0;
    for (const std::string& entry : direct) {
        const uint64_t offset = std::stoull(entry), count = std::stoull(entry.substr(entry.find('+') + 1));
        if (offset != runEnd)
            runStart = offset;
        runEnd = offset + count;
        if (runEnd - runStart > 12) {
            fail = runStart + 6;
            break;
        }
    }
    ASSERT_NE(0u, fail);
    for (FlakySource* source : {&here, &ahead}) {
        source->failSector = fail;
        source->failures = 1;
    }
    QByteArray hereAgain = empty, aheadAgain = empty;
    const std::vector<std::string> failedOnce = ReadLogged(here, hereAgain);
    EXPECT_EQ(1, std::count(failedOnce.begin(), failedOnce.end(), "failed"));
    EXPECT_EQ(failedOnce, ReadLogged(ahead, aheadAgain));
    EXPECT_TRUE(hereAgain == hereBytes);
    EXPECT_TRUE(aheadAgain == hereBytes);
}

// Lent instead of copied, the blocks read ahead deliver the same bytes at the same places, each
// lend within what was asked for; a failed piece fails the lend that reaches it and is read again
// on the next one; the lent bytes stay where they are after the snapshot is gone.
TEST(KestruneSnapshot, LentBlocksHoldWhatADirectReadDelivers)
{
    Workshop shop;
    const std::unique_ptr<CDeviceSource> device = Ext4Device(shop);
    ASSERT_TRUE(device);
    FlakySource here(*device, false), ahead(*device, true);
    QByteArray want(int(kPartitionBytes), '\0');
    const std::vector<std::string> direct = ReadLogged(here, want);
    CWrapError error;
    const uint64_t fail = std::stoull(direct[direct.size() / 2]) + 1;

    for (const int failures : {0, 1}) {
        ahead.failSector = fail;
        ahead.failures = failures;
        SnapshotPtr snapshot(new CSnapshot(ahead, FsExt4, HostPlacement()));
        snapshot->SetReadMode(false, 6);
        uint64_t sectors = 0;
        ASSERT_TRUE(snapshot->Init(sectors, error));
        ASSERT_TRUE(snapshot->CanLend());
        struct Lent {
            std::shared_ptr<const uint8_t> data;
            uint64_t offset, count;
        };
        std::vector<Lent> lent;
        const uint64_t capacities[] = {5, 3, 8, 6, 1};
        int failed = 0;
        uint64_t delivered = 0;
        for (size_t call = 0; call < 100000; ++call) {
            Lent piece{nullptr, 0, 0};
            if (!snapshot->LendNext(capacities[call % 5], piece.data, piece.offset, piece.count, error)) {
                EXPECT_EQ((uint32_t)KES_E_READ, error.GetCode());
                EXPECT_FALSE(piece.data);
                ++failed;
                continue;
            }
            if (piece.count == 0)
                break;
            EXPECT_LE(piece.count, capacities[call % 5]);
            delivered += piece.count;
            lent.push_back(piece);
        }
        EXPECT_EQ(failures, failed);
        EXPECT_EQ(sectors, delivered);
        snapshot.reset();
        QByteArray got(int(kPartitionBytes), '\0');
        for (const Lent& piece : lent)
            got.replace(int(piece.offset * 512), int(piece.count * 512), reinterpret_cast<const char*>(piece.data.get()),
                        int(piece.count * 512));
        EXPECT_TRUE(got == want) << failures << " failures";
    }
}
