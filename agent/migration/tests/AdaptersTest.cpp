// The disk API adapters over scripted I/O objects and builders, one over a real file, and the
// page-aligned I/O block.

#include <gtest/gtest.h>

#include <malloc.h>
#include <string.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <deque>
#include <limits>
#include <string>
#include <memory>
#include <vector>

#include "agent/migration/AbstractDiskImageBuilder.h"
#include "agent/migration/BlockDevice.h"
#include "agent/migration/PageAlignedBuffer.h"
#include "testsupport/TraceLogCapture.h"

namespace {

using namespace DiskImageFile;
using Zolvane::Kestrune::AbstractDiskImageParameters;

// Arguments of one transfer as the I/O object got them. The buffer is kept only to compare its
// address, so reads and writes can share the type and a test may pass any pointer.
struct Call {
    uint64_t start;
    const void* buffer;
    uint64_t count;
};

// An I/O object that answers what the test sets and records what it is asked.
class ScriptedIo : public CIoDiskImage {
public:
    // The flag behind `destroyed` must outlive this object, because the destructor writes through
    // the pointer.
    explicit ScriptedIo(int id = 0, bool* destroyed = nullptr) : id(id), m_pDestroyed(destroyed) {}
    ~ScriptedIo() override
    {
        if (m_pDestroyed)
            *m_pDestroyed = true;
    }

    // The buffer is not touched, whatever the count says. That is what lets a test ask for 2^40 +
    // 1 sectors with 16 bytes behind the pointer, or pass null.
    AgentStatus Read(uint64_t start, void* buffer, uint64_t count) override
    {
        reads.push_back({start, buffer, count});
        return status;
    }
    AgentStatus Write(uint64_t start, const void* buffer, uint64_t count) override
    {
        writes.push_back({start, buffer, count});
        return status;
    }
    // On failure `out` stays as the adapter handed it over, so a test can see whether the adapter
    // changes its caller's values by itself.
    bool GetParams(DiskParameters& out) override
    {
        if (paramsOk)
            out = params;
        return paramsOk;
    }
    bool Flush() override { return flushOk; }
    void SetLocus(UFdisk::BiosLocus locus) { m_BiosMaxLocus = locus; }

    const int id;
    AgentStatus status = AgentStatus::Success;
    DiskParameters params = {};
    bool paramsOk = true;
    bool flushOk = true;
    std::vector<Call> reads, writes;

private:
    // Null when the test does not watch the object's lifetime.
    bool* m_pDestroyed;
};

// The adapter reduces a status to a bool: only ErrorSuccess may become true. Neither the count nor
// a nonzero status may influence that, so each status is crossed with each count.
TEST(DiskImageByIface, ReadAndWriteSucceedOnlyOnSuccessWhateverTheCount)
{
    const err_status_t statuses[] = {Global::ErrorSuccess, Global::ErrorFailed, Global::ErrorFailedOther,
                                          Global::ErrorNotImplemented, 0x8105000, 0, 0xFFFFFFFF};
    // Zero must still reach the I/O object as a call of its own. 0x10000000001 is 2^40 + 1, which
    // would arrive as 1 if the count passed through 32 bits.
    const uint64_t counts[] = {0, 1, 0x10000000001ull};
    ScriptedIo io;
    CAbstractDiskImageByIface disk(io);
    char buffer[16];
    for (err_status_t raw : statuses) {
        const AgentStatus status = toAgentStatus(raw);
        for (uint64_t count : counts) {
            SCOPED_TRACE(testing::Message() << std::hex << raw << " count " << count);
            io.status = status;
            // Without clearing, the size checks below could not show that this round made exactly
            // one read and one write.
            io.reads.clear();
            io.writes.clear();
            const bool expected = status == Global::ErrorSuccess;
            // The disk API's order is start, count, buffer, while the I/O object takes start,
            // buffer, count. Both starts need more than 32 bits, so a narrowed one would show as
            // well.
            EXPECT_EQ(expected, disk.Read(0x123456789ull, count, buffer));
            EXPECT_EQ(expected, disk.Write(0x987654321ull, count, buffer));
            ASSERT_EQ(1u, io.reads.size());
            ASSERT_EQ(1u, io.writes.size());
            EXPECT_EQ(0x123456789ull, io.reads[0].start);
            EXPECT_EQ(buffer, io.reads[0].buffer);
            EXPECT_EQ(count, io.reads[0].count);
            EXPECT_EQ(0x987654321ull, io.writes[0].start);
            EXPECT_EQ(buffer, io.writes[0].buffer);
            EXPECT_EQ(count, io.writes[0].count);
        }
    }
}

TEST(DiskImageByIface, ParametersLocusAndFlushComeFromTheIo)
{
    ScriptedIo io;
    // In order: heads, sectors per track, cylinders, sector size, size in sectors. Cut to 32 bits,
    // the cylinders would read 7 and the size 0xCDEF0123.
    io.params = {16, 63, 0x100000007ull, 4096, 0xABCDEF0123ull};
    io.SetLocus({62, 254, 0x100000001ull});
    CAbstractDiskImageByIface disk(io);

    AbstractDiskImageParameters out = {1, 2, 3, 4, 5};
    ASSERT_TRUE(disk.GetDiskParameters(out));
    EXPECT_EQ(16u, out.heads);
    EXPECT_EQ(63u, out.sectorsPerTrack);
    EXPECT_EQ(0x100000007ull, out.cylinders);
    EXPECT_EQ(4096u, out.sectorSize);
    EXPECT_EQ(0xABCDEF0123ull, out.sizeInSectors) << "the high half of the size is kept";

    io.paramsOk = false;
    // Five different seeds, so that a field overwritten or swapped during the failed query is
    // noticed.
    out = {1, 2, 3, 4, 5};
    EXPECT_FALSE(disk.GetDiskParameters(out));
    EXPECT_EQ(1u, out.heads);
    EXPECT_EQ(2u, out.sectorsPerTrack);
    EXPECT_EQ(3u, out.cylinders);
    EXPECT_EQ(4u, out.sectorSize);
    EXPECT_EQ(5u, out.sizeInSectors);

    // Asked while the parameter query still fails: the locus comes from the I/O object's own
    // member and does not depend on that query.
    const Zolvane::Kestrune::BiosLocus locus = disk.GetBiosMaxLocus();
    EXPECT_EQ(62, locus.sector);
    EXPECT_EQ(254, locus.head);
    EXPECT_EQ(0x100000001ull, locus.cylinder);

    EXPECT_TRUE(disk.Flush());
    io.flushOk = false;
    EXPECT_FALSE(disk.Flush());
}

// The constructor decides the ownership: given a reference, the adapter leaves the object to its
// caller; given a unique_ptr, it destroys the object along with itself.
TEST(DiskImageByIface, BorrowsOrOwnsTheIo)
{
    // Declared before `borrowed`, whose destructor still writes to it when the test ends.
    bool destroyed = false;
    ScriptedIo borrowed(1, &destroyed);
    {
        CAbstractDiskImageByIface disk(borrowed);
        EXPECT_TRUE(disk.Flush());
    }
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(Global::ErrorSuccess, borrowed.Read(0, nullptr, 0)) << "still usable";

    bool ownedDestroyed = false;
    {
        CAbstractDiskImageByIface disk(std::make_unique<ScriptedIo>(2, &ownedDestroyed));
        EXPECT_FALSE(ownedDestroyed);
    }
    EXPECT_TRUE(ownedDestroyed);
}

TEST(DiskImageByIface, AdaptsABlockDeviceFile)
{
    TraceLogCapture log;
    QTemporaryDir dir;
    QFile file(dir.filePath("disk.img"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Eight sectors, each filled with its own letter: sector 0 holds 'a', sector 2 'c' and sector
    // 7 'h'.
    for (char c = 'a'; c < 'a' + 8; ++c)
        file.write(QByteArray(512, c));
    file.close();

    std::unique_ptr<CBlockDevice> device;
    ASSERT_EQ(Global::ErrorSuccess, CBlockDevice::Open({QFile::encodeName(file.fileName())}, device));
    // Declared after `device`, so it is destroyed before the device whose descriptor it works on.
    CAbstractDiskImageByIface disk(device->CreateIo());
    AbstractDiskImageParameters params;
    // Has to precede the reads: the block-device I/O learns its sector size from this query and
    // refuses transfers until then.
    ASSERT_TRUE(disk.GetDiskParameters(params));
    EXPECT_EQ(512u, params.sectorSize);
    EXPECT_EQ(8u, params.sizeInSectors);
    QByteArray sectors(2 * 512, '\0');
    ASSERT_TRUE(disk.Read(2, 2, sectors.data()));
    EXPECT_EQ(QByteArray(512, 'c') + QByteArray(512, 'd'), sectors);
    // Sectors 7 and 8 are asked for, but the last one is 7; a read that can deliver only a part
    // counts as failed.
    EXPECT_FALSE(disk.Read(7, 2, sectors.data()));
}

// A remote builder as the clone sees it: Create and Close answer from a script, each CreateIo a
// new object.
class ScriptedBuilder : public IDiskImageBuilder {
public:
    AgentStatus Create(uint64_t size) override
    {
        // Recorded before the answer, so a refused create appears in the trace too.
        calls.push_back("Create " + std::to_string(size));
        return createStatus;
    }
    std::unique_ptr<CIoDiskImage> CreateIo() override
    {
        calls.push_back("CreateIo");
        // The id is the object's index in `destroyed`: the first object made reports to
        // destroyed[0], the second to destroyed[1].
        const int id = (int)destroyed.size();
        destroyed.push_back(false);
        return std::make_unique<ScriptedIo>(id, &destroyed[id]);
    }
    AgentStatus Close() override
    {
        calls.push_back("Close");
        if (closeStatuses.empty())
            return AgentStatus::Success;
        const AgentStatus status = closeStatuses.front();
        closeStatuses.pop_front();
        return status;
    }

    AgentStatus createStatus = AgentStatus::Success;
    std::deque<AgentStatus> closeStatuses;   // then success
    std::vector<std::string> calls;
    // A vector<bool> would not do here: it packs its elements, and no bool* could point to one.
    std::deque<bool> destroyed;   // stable addresses as it grows
};

// A successful create swaps the disk and frees the old one; a failed one returns null and leaves
// the old disk usable. The pointers handed out belong to the builder, so `first` must not be used
// once the second create has succeeded.
TEST(DiskImageBuilder, CreateDiskReplacesTheCurrentDiskOnlyOnSuccess)
{
    ScriptedBuilder remote;
    AgentStatus closed = AgentStatus::Success;
    // Allocated with new because Release() ends its life. `remote` and `closed` are declared
    // earlier since the builder uses both until then.
    auto* builder = new CAbstractDiskImageBuilder(remote, closed);

    Zolvane::Kestrune::IAbstractDiskImage* first = builder->CreateDisk(1000);
    ASSERT_NE(nullptr, first);
    EXPECT_TRUE(first->Flush());
    Zolvane::Kestrune::IAbstractDiskImage* second = builder->CreateDisk(2000);
    ASSERT_NE(nullptr, second);
    EXPECT_TRUE(remote.destroyed[0]) << "the first disk is freed with its I/O object";
    EXPECT_FALSE(remote.destroyed[1]);

    remote.createStatus = agentStatus(Global::ErrRmdiImageOpened);
    EXPECT_EQ(nullptr, builder->CreateDisk(3000));
    EXPECT_FALSE(remote.destroyed[1]) << "a failed create keeps the current disk";
    EXPECT_TRUE(second->Flush());
    // No "CreateIo" follows "Create 3000": an I/O object is made only after the image was created.
    EXPECT_EQ((std::vector<std::string>{"Create 1000", "CreateIo", "Create 2000", "CreateIo", "Create 3000"}),
              remote.calls);

    builder->CloseDisk();
    EXPECT_TRUE(remote.destroyed[1]);
    EXPECT_EQ("Close", remote.calls.back());
    // Emptied so that a second Close sent by the release would stand out.
    remote.calls.clear();
    builder->Release();
    EXPECT_TRUE(remote.calls.empty()) << "released after its close: nothing is sent";
    EXPECT_EQ(closed, Global::ErrorSuccess);
}

// The builder lives on the stack here, so leaving the block runs its destructor without Release().
// A close is sent only while an image is open: none for the early CloseDisk, one for the image of
// 5 sectors.
TEST(DiskImageBuilder, ClosesOnlyAnOpenImage)
{
    ScriptedBuilder remote;
    AgentStatus closed = AgentStatus::Success;
    {
        CAbstractDiskImageBuilder builder(remote, closed);
        builder.CloseDisk();
        EXPECT_TRUE(remote.calls.empty()) << "nothing is open yet";
        ASSERT_NE(nullptr, builder.CreateDisk(5));
    }
    EXPECT_EQ((std::vector<std::string>{"Create 5", "CreateIo", "Close"}), remote.calls)
        << "the destructor closes the image the disk API left open";
    EXPECT_TRUE(remote.destroyed[0]) << "the destructor frees the current disk";
    EXPECT_EQ(closed, Global::ErrorSuccess);
}

// The disk API closes the image after the copy and cannot hear of a failure: the first failed close
// is kept for the clone, whichever of CloseDisk and the release makes it.
TEST(DiskImageBuilder, KeepsTheFirstFailedClose)
{
    // Two different failures, so that a row can tell which of them was kept.
    const AgentStatus lost = toAgentStatus(0x8000002);
    const AgentStatus noAnswer = agentStatus(Global::ErrRmdiNoAnswer);
    // Each entry of `closes` stands for one image and the answer to its close. In the third row
    // both closes fail and the earlier failure must survive; in the fourth the first close
    // succeeds, which must not block the later failure from being recorded.
    struct Row {
        const char* name;
        std::deque<AgentStatus> closes;
        bool closeDisk;   // the disk API closes the disk before it releases the builder
        AgentStatus expected;
    } rows[] = {
        {"CloseDiskFails", {lost}, true, lost},
        {"ReleaseClosesAndFails", {lost}, false, lost},
        {"SecondImageFailsToo", {lost, noAnswer}, true, lost},
        {"SecondImageFailsOnly", {AgentStatus::Success, noAnswer}, true, noAnswer},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedBuilder remote;
        // A copy, because Close() takes its answers off the queue while row.closes.size() still
        // has to give the number of images.
        remote.closeStatuses = row.closes;
        AgentStatus closed = AgentStatus::Success;
        auto* builder = new CAbstractDiskImageBuilder(remote, closed);
        for (size_t image = 0; image < row.closes.size(); ++image) {
            ASSERT_NE(nullptr, builder->CreateDisk(8));
            // Only the last image may be left for the release to close. With one image and
            // closeDisk false, 0 + 1 < 1 does not hold, so CloseDisk is skipped and Release()
            // sends the close.
            if (row.closeDisk || image + 1 < row.closes.size())
                builder->CloseDisk();
        }
        builder->Release();
        EXPECT_EQ(toErrStatus(closed), toErrStatus(row.expected));
        EXPECT_EQ(std::count(remote.calls.begin(), remote.calls.end(), "Close"), (long)row.closes.size())
            << "each image is closed once";
    }
}

TEST(PageAlignedBuffer, DataIsAlignedInsideItsBlock)
{
    Utils::CPageAlignedBuffer buffer;
    // Sizes on both sides of a page boundary, and one that is no multiple of anything convenient.
    // The same buffer serves them all, so each round also replaces the block of the round before.
    for (uint64_t size : {1ull, 8ull, 511ull, 4095ull, 4096ull, 4097ull, 1ull << 20, (3ull << 20) + 5}) {
        SCOPED_TRACE(size);
        auto* data = static_cast<char*>(buffer.Allocate(size));
        ASSERT_NE(nullptr, data);
        EXPECT_EQ(data, buffer.Data());
        EXPECT_EQ(size, buffer.Size());
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(data) % 4096);
        // The word just before the aligned data holds the address malloc returned, which is needed
        // to free the block. The data must therefore start at least one pointer after the raw
        // address, even if that address is already aligned.
        auto* raw = static_cast<char*>(reinterpret_cast<void**>(data)[-1]);
        EXPECT_GE(data - raw, (ptrdiff_t)sizeof(void*));
        // malloc may grant more than was requested, so this is an upper limit: the aligned range
        // must end inside the usable block. The memset then writes that whole range.
        EXPECT_LE(data + size, raw + malloc_usable_size(raw));
        memset(data, 0x5A, size);
    }
}

// Asking again for the current size returns the same block with its contents. A request that
// cannot be met leaves the buffer empty instead of keeping the old block, so the earlier pointer
// is invalid afterwards.
TEST(PageAlignedBuffer, KeepsTheBlockForTheSameSizeAndEmptiesOnFailure)
{
    Utils::CPageAlignedBuffer buffer;
    auto* data = static_cast<char*>(buffer.Allocate(8192));
    ASSERT_NE(nullptr, data);
    memcpy(data, "kept", 4);
    EXPECT_EQ(data, buffer.Allocate(8192));
    EXPECT_EQ(0, memcmp(data, "kept", 4));

    EXPECT_EQ(nullptr, buffer.Allocate(0));
    EXPECT_EQ(nullptr, buffer.Data());
    EXPECT_EQ(0u, buffer.Size());

    // A fresh block, so that the refusal below has something to give up.
    ASSERT_NE(nullptr, buffer.Allocate(4096));
    // 2^32, the first size that does not fit in 32 bits.
    EXPECT_EQ(nullptr, buffer.Allocate((uint64_t)std::numeric_limits<uint32_t>::max() + 1));
    EXPECT_EQ(nullptr, buffer.Data()) << "a size the block cannot record is refused";
    EXPECT_EQ(0u, buffer.Size());
}

}   // namespace
