// Check, repair, compaction (offline and online) and filtered clone of expanding images, each
// judged against the raw shadow of what the guest wrote.

#include <condition_variable>
#include <mutex>
#include <thread>

#include "CompImageFixture.h"
#include "platform/fileio/AioWorker.h"

namespace {

// Builds small expanding images, damages or thins out their block table, and checks that repair,
// compaction, cloning and online scanning keep the guest's data. A typical offline test fills an
// image through the fixture, closes it, patches table elements or header fields in the file,
// reopens it and runs the operation. The shadow file must be brought in line with each deliberate
// change, since every data comparison is made against it. The online tests instead keep the image
// open, start a scan on an AioWorker and block until its callback delivers a final answer; the
// block map from the consistency scan must exist before blocks to move are searched for.
constexpr uint32_t kBlock = 16;                  // sectors
constexpr uint32_t kBlockBytes = kBlock * 512;

// The four totals of a consistency check, held together so that one EXPECT_EQ compares them all.
// Brace initialisers in the tests follow the order duplicated, corrupt, unreferenced, outOfDisk,
// so {0, 1, 2, 0} means one corrupt and two unreferenced blocks.
struct Counts {
    uint32_t duplicated, corrupt, unreferenced, outOfDisk;
    bool operator==(const Counts& o) const
    {
        return duplicated == o.duplicated && corrupt == o.corrupt && unreferenced == o.unreferenced &&
               outOfDisk == o.outOfDisk;
    }
};

std::ostream& operator<<(std::ostream& out, const Counts& c)
{
    return out << "{dup " << c.duplicated << ", corrupt " << c.corrupt << ", unref " << c.unreferenced << ", out "
               << c.outOfDisk << "}";
}

// Collects what an online scan reports until its final answer.
struct ScanWaiter {
    // Guards results and finished, which the scan's callback writes while the test thread waits
    // for them.
    std::mutex lock;
    std::condition_variable done;
    std::vector<int> results;
    bool finished = false;

    // Matches the plain function pointer the scan takes, so the waiter itself travels through ctx.
    // ScanMore is only recorded; any other code, success or failure, ends the wait.
    static bool Callback(void* ctx, int result)
    {
        auto* self = static_cast<ScanWaiter*>(ctx);
        std::lock_guard<std::mutex> guard(self->lock);
        self->results.push_back(result);
        if (result != CallbackCode(DiskImageResult::ScanMore)) {
            self->finished = true;
            self->done.notify_all();
        }
        return true;
    }
    // The final answer of a scan.
    int Run(IDiskImage* image, AioWorker& worker, IDiskImage::BatScanningOnlineOpcode op, int*& handle)
    {
        {
            // The reset comes before the scan starts, because a callback may arrive before
            // StartBatScanningOnline returns; clearing afterwards could wipe out its answer. One
            // waiter can therefore serve several scans in turn.
            std::lock_guard<std::mutex> guard(lock);
            results.clear();
            finished = false;
        }
        image->StartBatScanningOnline(Callback, this, &worker, op, handle, ~0ULL);
        std::unique_lock<std::mutex> guard(lock);
        // The predicate covers an answer that came before the wait began, as well as spurious
        // wakeups. After 30 seconds without a final answer the result is 1, which no test here
        // expects, so a hung scan shows up as a failed comparison and not as a hang.
        if (!done.wait_for(guard, std::chrono::seconds(30), [this] { return finished; }))
            return 1;
        // The last entry is the final code, since finished is set under the same lock as the push
        // of that code.
        return results.back();
    }
};

// Helpers for preparing a damaged image and its matching shadow. MakeSix must run before DataBytes
// or any use of m_DataSector, because it records where the data area begins.
class CompRepairTest : public CompImageTest {
protected:
    // Six full blocks at virtual blocks 0..5, physical 0..5, in a closed image of 64 blocks.
    void MakeSix(const char* name)
    {
        TestCompImage* image = Create(name, 64 * kBlock, kBlock);
        for (uint32_t b = 0; b < 6; ++b)
            Write(image, b * kBlock, kBlock, 100 + b);
        // Taken while the image is still open; the later size checks and the crafted element
        // values count from this sector.
        m_DataSector = image->GetDataOffset() / 512;
        ASSERT_EQ(DiskImageResult::Ok, image->Close());
    }
    // Overwrites one table element directly in the file. Elements are 4 bytes each and start at
    // byte 64, so index 10 lies at byte 104. The tests call it between Close and Open, so that the
    // next open meets the changed table.
    void SetElement(const char* name, uint32_t index, uint32_t value)
    {
        PatchFile(Path(name), 64 + 4ULL * index, &value, 4);
    }
    // The shadow of virtual block b reads as what the image reads there now.
    void ShadowFromImage(IDiskImage* image, uint32_t b)
    {
        // Used for elements patched to share another block: the guest never wrote there, so the
        // expected content has to be read through the image. It must run before the repair, or the
        // repair's own result would become the expectation.
        std::vector<char> data(kBlockBytes);
        ASSERT_EQ(DiskImageResult::Ok, IoVirtual(image, (uint64_t)b * kBlock, kBlock, data.data(), false));
        ASSERT_EQ((ssize_t)data.size(), pwrite(m_Shadow, data.data(), data.size(), (off_t)b * kBlockBytes));
    }
    void ShadowZero(uint32_t b)
    {
        // An element set to 0 has no block and reads as zeros, so the shadow must lose its old
        // data too.
        std::vector<char> zeros(kBlockBytes, 0);
        ASSERT_EQ((ssize_t)zeros.size(), pwrite(m_Shadow, zeros.data(), zeros.size(), (off_t)b * kBlockBytes));
    }
    // Mode 1 only checks and mode 2 repairs; in both, the four counters come back through the
    // references.
    DiskImageResult Check(IDiskImage* image, uint32_t mode, Counts& counts, const Callbacker& progress = Callbacker())
    {
        return image->CheckConsistency(mode, counts.duplicated, counts.corrupt, counts.unreferenced,
                                       counts.outOfDisk, progress);
    }
    // The exact file size when the data area holds this many blocks with no tail: 6 blocks give
    // the data start plus 49152 bytes.
    uint64_t DataBytes(uint32_t blocks) const { return m_DataSector * 512 + (uint64_t)blocks * kBlockBytes; }

    uint64_t m_DataSector = 0;
};

// --- check and repair ----------------------------------------------------------------------------

TEST_F(CompRepairTest, CraftedCorruptionsAreCountedRepairedAndReadBack)
{
    // The kind also numbers the image file and appears in the failure trace.
    enum Kind { Duplicate, BeyondFile, OffGrid, InsideTable, Hole };
    // For each kind of damage: the check's result and counts, the counts the repair reports, and
    // the number of blocks the file must hold afterwards. Duplicate ends with 7, the original six
    // plus a separate copy for element 10.
    struct Row {
        Kind kind;
        DiskImageResult checkResult;
        Counts check;      // check-only
        Counts repair;
        uint32_t blocksAfter;
    } rows[] = {
        {Duplicate, DiskImageResult::BatCorrupted, {1, 0, 0, 0}, {1, 0, 0, 0}, 7},
        {BeyondFile, DiskImageResult::BatCorrupted, {0, 0, 0, 1}, {0, 0, 0, 1}, 6},
        // Copied to a new block at the end, then moved down to the grid point below its old place.
        {OffGrid, DiskImageResult::BatCorrupted, {0, 1, 0, 0}, {0, 1, 2, 0}, 7},
        {InsideTable, DiskImageResult::BatCorrupted, {0, 0, 0, 1}, {0, 0, 0, 1}, 6},
        // The last block fills the hole and the file loses one block.
        {Hole, DiskImageResult::Ok, {0, 0, 0, 0}, {0, 0, 1, 0}, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        const std::string file = "c" + std::to_string(row.kind) + ".img";
        const char* name = file.c_str();
        // Rows share one shadow, and some write beyond block 5: the Duplicate row leaves data at
        // block 10, which would be wrong for the next image. The descriptor may not be open yet on
        // the first pass.
        if (m_Shadow >= 0) {
            ASSERT_EQ(0, ftruncate(m_Shadow, 0));
        }
        MakeSix(name);
        const QString path = Path(name);
        uint64_t offGrid = 0;
        switch (row.kind) {
        case Duplicate:
            // Elements 2 and 10 now name the same physical block.
            SetElement(name, 10, RawElement(path, 2));
            break;
        case BeyondFile:
            // Sector 100000 is far past the end of this small file. The shadow is left alone, as
            // the guest has no data there to lose.
            SetElement(name, 11, 100000);
            break;
        case OffGrid: {
            // A faulty writer put a block 8 sectors past the grid at the end of the file.
            offGrid = FileSize(path) / 512 + 8;
            std::vector<char> data(kBlockBytes);
            Pattern(data.data(), data.size(), 77);
            PatchFile(path, offGrid * 512, data.data(), data.size());
            SetElement(name, 12, (uint32_t)offGrid);
            ASSERT_EQ((ssize_t)data.size(), pwrite(m_Shadow, data.data(), data.size(), (off_t)12 * kBlockBytes));
            break;
        }
        case InsideTable:
            // Sector 1 lies before the data area, so it cannot be the place of a block.
            SetElement(name, 13, 1);
            break;
        case Hole:
            SetElement(name, 3, 0);
            ShadowZero(3);
            break;
        }
        TestCompImage* image = Open(name, kRW);
        // This has to wait for Open, since the shared content is read through the image.
        if (row.kind == Duplicate)
            ShadowFromImage(image, 10);

        // Starting from nines proves that the check sets all four counters, including those that
        // should be zero.
        Counts counts = {9, 9, 9, 9};
        EXPECT_EQ(row.checkResult, Check(image, 1, counts));
        EXPECT_EQ(row.check, counts);
        // A check alone must leave the data as it was, so the comparison runs before the repair as
        // well.
        ExpectShadow(image);

        EXPECT_EQ(DiskImageResult::Ok, Check(image, 2, counts));
        EXPECT_EQ(row.repair, counts);
        EXPECT_EQ(DataBytes(row.blocksAfter), FileSize(path));
        if (row.kind == OffGrid) {
            // Eight sectors back is the old end of the file, the seventh grid position. The block
            // must end there and not at the temporary place it was copied to.
            EXPECT_EQ(offGrid - 8, image->GetDirectOffset(12 * kBlock));
        }
        EXPECT_EQ(DiskImageResult::Ok, Check(image, 1, counts));
        EXPECT_EQ((Counts{0, 0, 0, 0}), counts);
        ExpectShadow(image);
        ASSERT_EQ(DiskImageResult::Ok, image->Close());
        // A second open reads the table back from disk, which shows that the repair was written
        // out and not just held in memory.
        ExpectShadow(Open(name, DIMG_OPEN_READ));
    }
}

TEST_F(CompRepairTest, DuplicatesTakeFreeSlotsFirst)
{
    MakeSix("d.img");
    // Blocks 1 and 2 lose their elements: two holes; three further elements name block 4.
    SetElement("d.img", 1, 0);
    // Physical blocks 1 and 2 are now free, while the file still holds six.
    SetElement("d.img", 2, 0);
    const uint32_t shared = RawElement(Path("d.img"), 4);
    for (uint32_t e : {20u, 21u, 22u})
        SetElement("d.img", e, shared);
    TestCompImage* image = Open("d.img", kRW);
    ShadowZero(1);
    ShadowZero(2);
    for (uint32_t e : {20u, 21u, 22u})
        ShadowFromImage(image, e);
    Counts counts;
    EXPECT_EQ(DiskImageResult::Ok, Check(image, 2, counts));
    // No unreferenced blocks are counted, because both holes were filled with copies and none was
    // left for compaction.
    EXPECT_EQ((Counts{3, 0, 0, 0}), counts);
    // Two copies went into the holes, the third to a new block: 7 blocks, all distinct.
    EXPECT_EQ(DataBytes(7), FileSize(Path("d.img")));
    std::set<uint64_t> places;
    for (uint32_t e : {0u, 3u, 4u, 5u, 20u, 21u, 22u})
        places.insert(image->GetDirectOffset((uint64_t)e * kBlock));
    // A set drops equal values, so seven entries mean that no two elements share a place any more.
    EXPECT_EQ(7u, places.size());
    ExpectShadow(image);
}

// A stop between two moves leaves every element naming a whole copy; a later run finishes.
// Two duplicates fill two of three holes, then the last block moves into the third.
TEST_F(CompRepairTest, StoppedRepairLeavesEveryElementReadable)
{
    MakeSix("s.img");
    // Physical blocks 0 to 2 become holes. Blocks 3, 4 and 5 stay in use, and elements 30 and 31
    // will both share block 5.
    for (uint32_t e : {0u, 1u, 2u})
        SetElement("s.img", e, 0);
    const uint32_t shared = RawElement(Path("s.img"), 5);
    SetElement("s.img", 30, shared);
    SetElement("s.img", 31, shared);
    TestCompImage* image = Open("s.img", kRW);
    for (uint32_t e : {0u, 1u, 2u})
        ShadowZero(e);
    ShadowFromImage(image, 30);
    ShadowFromImage(image, 31);
    int stops = 0;
    // Each pass continues from the state the previous stop left behind, with a fresh recorder and
    // a later stopping point. The loop ends at the first run that completes; the bound of 5 keeps
    // it finite if none does.
    for (int stopAt = 1; stopAt <= 5; ++stopAt) {
        SCOPED_TRACE(stopAt);
        ProgressRecorder progress;
        progress.stopAt = stopAt;
        Counts counts;
        const DiskImageResult code = Check(image, 2, counts, progress.Make());
        if (code == DiskImageResult::Ok)
            break;
        ++stops;
        EXPECT_EQ(DiskImageResult::Interrupted, code);
        // The failure reaches the listener once, after the answer that stopped it.
        EXPECT_EQ(CallbackCode(DiskImageResult::Interrupted), progress.values.back());
        // The data must be whole right after each stop, not only once a later run has finished.
        ExpectShadow(image);
    }
    EXPECT_EQ(2, stops);   // once among the duplicates, once in the compaction
    Counts counts;
    // Repairing again must succeed even when the loop already ended with a complete repair.
    EXPECT_EQ(DiskImageResult::Ok, Check(image, 2, counts));
    EXPECT_EQ(DiskImageResult::Ok, Check(image, 1, counts));
    EXPECT_EQ((Counts{0, 0, 0, 0}), counts);
    // Five blocks remain: 3, 4 and 5 plus separate copies for elements 30 and 31. That is one
    // fewer than the original six, as the third hole was closed.
    EXPECT_EQ(DataBytes(5), FileSize(Path("s.img")));
    ExpectShadow(image);
    ASSERT_EQ(DiskImageResult::Ok, image->Close());
    ExpectShadow(Open("s.img", DIMG_OPEN_READ));
}

TEST_F(CompRepairTest, RepairAtOpenIsTheFullRepairWithinItsLimit)
{
    MakeSix("o.img");
    SetElement("o.img", 40, RawElement(Path("o.img"), 1));
    const uint32_t inUse = CCompImage::kInUseMark;
    // The mark at byte 44 makes the file look as if it was never closed, which is what triggers
    // the repair during Open.
    PatchFile(Path("o.img"), 44, &inUse, 4);
    std::vector<char> data(kBlockBytes);
    // Block 40 should read as block 1. The shadow is copied from itself here, because the image is
    // already repaired by the time Open returns and could not serve as an independent source.
    ASSERT_EQ((ssize_t)kBlockBytes, pread(m_Shadow, data.data(), kBlockBytes, kBlockBytes));
    ASSERT_EQ((ssize_t)kBlockBytes, pwrite(m_Shadow, data.data(), kBlockBytes, 40 * kBlockBytes));
    TestCompImage* image = Open("o.img", kRW);
    ExpectShadow(image);
    Counts counts;
    // A clean result in check-only mode shows that the open itself did the repair.
    EXPECT_EQ(DiskImageResult::Ok, Check(image, 1, counts));
    EXPECT_NE(image->GetDirectOffset(1 * kBlock), image->GetDirectOffset(40 * kBlock));
    ASSERT_EQ(DiskImageResult::Ok, image->Close());

    // More than 512 duplicated blocks are refused at open.
    TestCompImage* many = Create("m.img", 600, 1);
    Write(many, 0, 1, 1);
    ASSERT_EQ(DiskImageResult::Ok, many->Close());
    const uint32_t first = RawElement(Path("m.img"), 0);
    // Elements 1 to 513 all repeat element 0, giving 513 duplicates, one above the limit. The
    // table has 600 elements, so they fit.
    std::vector<uint32_t> copies(513, first);
    PatchFile(Path("m.img"), 64 + 4, copies.data(), copies.size() * 4);
    PatchFile(Path("m.img"), 44, &inUse, 4);
    Open("m.img", kRW, DiskImageResult::BatCorrupted);
}

// A header whose data start lies inside the table: the block there moves out, the start rises
// past the table, and the disk keeps its size (an older image may be smaller than its table).
TEST_F(CompRepairTest, DataStartInsideTheTableIsRaised)
{
    TestCompImage* image = Create("t.img", 200, 1);   // table ends at byte 864, data at sector 2
    for (uint32_t b = 0; b < 4; ++b)
        Write(image, b, 1, 10 + b);
    ASSERT_EQ(DiskImageResult::Ok, image->Close());
    // Both the header's data start and element 10 are set to sector 1, bytes 512 to 1023, while
    // the table runs on to byte 864.
    const uint32_t first = 1, inside = 1;
    // Even a table for only 150 sectors needs 64 + 600 = 664 bytes, so sector 1 stays inside it.
    const uint64_t total = 150;
    PatchFile(Path("t.img"), 48, &first, 4);
    PatchFile(Path("t.img"), 64 + 4 * 10, &inside, 4);
    PatchFile(Path("t.img"), 36, &total, 8);
    image = Open("t.img", kRW);
    std::vector<char> before(512);
    // The content of block 10 is whatever sector 1 holds, so it is saved to the shadow before the
    // repair moves it.
    ASSERT_EQ(DiskImageResult::Ok, IoVirtual(image, 10, 1, before.data(), false));
    ASSERT_EQ(512, pwrite(m_Shadow, before.data(), 512, 10 * 512));
    Counts counts;
    EXPECT_EQ(DiskImageResult::Ok, Check(image, 2, counts));
    EXPECT_EQ(2u, +RawHeader(Path("t.img")).FirstBlockOffset);
    EXPECT_EQ(total, +RawHeader(Path("t.img")).TotalSectors);
    // Sectors 2 to 5 hold the four written blocks, so the displaced one goes to sector 6, the
    // first place after them.
    EXPECT_EQ(6u, image->GetDirectOffset(10));
    EXPECT_EQ(DiskImageResult::Ok, Check(image, 1, counts));
    EXPECT_EQ((Counts{0, 0, 0, 0}), counts);
    ExpectShadow(image);
    ASSERT_EQ(DiskImageResult::Ok, image->Close());
    ExpectShadow(Open("t.img", DIMG_OPEN_READ));
}

TEST_F(CompRepairTest, CompactDropsWhatTheBitmapDoesNotUse)
{
    MakeSix("b.img");
    TestCompImage* image = Open("b.img", kRW);
    // One bit per block, lowest bit first: 64 blocks take 8 bytes.
    std::vector<uint8_t> bitmap(8, 0);
    bitmap[0] = 0x3F & ~(1 << 1) & ~(1 << 4);   // blocks 0, 2, 3, 5
    ProgressRecorder progress;
    // A missing bitmap and one whose block size differs from the image's are both refused, and
    // each refusal also reaches the progress listener. The image must still be intact for the real
    // run that follows.
    EXPECT_EQ(DiskImageResult::InvalidArg, image->Compact(nullptr, kBlock, progress.Make()));
    EXPECT_EQ(DiskImageResult::InvalidArg, image->Compact(bitmap.data(), kBlock * 2, progress.Make()));
    EXPECT_EQ((std::vector<int>{CallbackCode(DiskImageResult::InvalidArg), CallbackCode(DiskImageResult::InvalidArg)}), progress.values);

    EXPECT_EQ(DiskImageResult::Ok, image->Compact(bitmap.data(), kBlock, Callbacker()));
    // Dropped blocks read as zeros from now on, so the shadow follows.
    ShadowZero(1);
    ShadowZero(4);
    // Blocks 0, 2, 3 and 5 remain. With two blocks dropped the file must shrink by two, so the
    // survivors are packed together.
    EXPECT_EQ(DataBytes(4), FileSize(Path("b.img")));
    EXPECT_EQ(0u, RawElement(Path("b.img"), 1));
    ExpectShadow(image);
    ASSERT_EQ(DiskImageResult::Ok, image->Close());
    ExpectShadow(Open("b.img", DIMG_OPEN_READ));
}

// --- filtered clone ------------------------------------------------------------------------------

struct FilterLog {
    std::vector<uint64_t> sectors;
    // Compared with the number of blocks accepted so far, so 2 makes the third call fail. The
    // default of -1 matches no count and lets every call pass.
    int failAt = -1;
    static int Action(void* buffer, uint32_t length, uint64_t sector, void* data)
    {
        auto* self = static_cast<FilterLog*>(data);
        if ((int)self->sectors.size() == self->failAt)
            return CallbackCode(DiskImageResult::InvalidArg);
        self->sectors.push_back(sector);
        EXPECT_EQ(kBlockBytes, length);
        (void)buffer;
        return 0;
    }
};

TEST_F(CompRepairTest, FilteredCloneHoldsOnlyUsedBlocks)
{
    MakeSix("f.img");
    // Holes in the source: the clone is no larger than its used blocks.
    SetElement("f.img", 1, 0);
    SetElement("f.img", 4, 0);
    ShadowZero(1);
    ShadowZero(4);
    TestCompImage* image = Open("f.img", DIMG_OPEN_READ);
    FilterLog log;
    ASSERT_EQ(DiskImageResult::Ok, image->FilterImage(Path("clone.img"), FilterLog::Action, &log));
    // Sectors 0, 32, 48 and 80, in rising order. The filter is not called for the unallocated
    // blocks 1 and 4.
    EXPECT_EQ((std::vector<uint64_t>{0, 2 * kBlock, 3 * kBlock, 5 * kBlock}), log.sectors);
    EXPECT_EQ(DataBytes(4), FileSize(Path("clone.img")));
    EXPECT_EQ(0u, +RawHeader(Path("clone.img")).Flags);
    TestCompImage* clone = Open("clone.img", kRW);
    ExpectShadow(clone);
    Counts counts;
    EXPECT_EQ(DiskImageResult::Ok, Check(clone, 1, counts));

    // A failing filter leaves no clone behind; an empty source gives an empty clone.
    FilterLog failing;
    failing.failAt = 2;
    EXPECT_EQ(DiskImageResult::InvalidArg, image->FilterImage(Path("bad.img"), FilterLog::Action, &failing));
    EXPECT_FALSE(QFile::exists(Path("bad.img")));
    TestCompImage* empty = Create("e.img", 64 * kBlock, kBlock);
    // The failing filter already holds two sectors, so any call now would return an error. Success
    // therefore shows that an empty source never reaches the filter.
    ASSERT_EQ(DiskImageResult::Ok, empty->FilterImage(Path("eclone.img"), FilterLog::Action, &failing));
    EXPECT_EQ(FileSize(Path("e.img")), FileSize(Path("eclone.img")));
    EXPECT_EQ(CCompImage::CIF_Empty, +RawHeader(Path("eclone.img")).Flags);
}

// --- online scan -----------------------------------------------------------------------------------

TEST_F(CompRepairTest, ConsistencyScanBuildsTheMapInChunks)
{
    // 5000 elements: two chunks. Block 4999 is the last physical one and still inside the image.
    TestCompImage* image = Create("n.img", 5000 * 8, 8);
    // Elements at both ends of the table are filled, so the scan has to combine what it finds in
    // both chunks.
    for (uint32_t b : {0u, 4999u, 7u, 4096u})
        Write(image, (uint64_t)b * 8, 8, b);
    AioWorker worker;
    ScanWaiter scan;
    int* handle = nullptr;
    // The need for a scan lasts until one has given its final answer.
    EXPECT_TRUE(image->IsConsistencyCheckNeeded());
    EXPECT_EQ(0, scan.Run(image, worker, IDiskImage::BSO_CheckConsistency, handle));
    EXPECT_EQ((std::vector<int>{(int)DiskImageResult::ScanMore, 0}), scan.results);
    EXPECT_FALSE(image->IsConsistencyCheckNeeded());
    // The four blocks fill the data area without gaps, so nothing is free.
    EXPECT_EQ(0u, image->GetFreeBlockCount());
    // A discarded block is free and is the next one handed out.
    const uint64_t freed = image->GetDirectOffset(7 * 8);
    // Offset 0 unmaps the block, and the map from the scan takes up its place at once, without
    // another scan.
    ASSERT_EQ(DiskImageResult::Ok, image->UpdateBATSync(7 * 8, 0));
    EXPECT_EQ(1u, image->GetFreeBlockCount());
    uint64_t sector = 0;
    ASSERT_EQ(DiskImageResult::Ok, image->EnlargeOnOneBlock(sector));
    // The freed place is reused before the file grows.
    EXPECT_EQ(freed, sector);
    EXPECT_EQ(0u, image->GetFreeBlockCount());
    image->FinishBatScanningOnline(handle);
    EXPECT_EQ(nullptr, handle);

    // One-sector blocks behind a two-sector table: the last block lies past the virtual size in
    // file sectors, but inside the image.
    TestCompImage* tight = Create("t.img", 200, 1);
    // The data starts at sector 2, so block 199 lies at file sector 201 on a disk of 200 sectors.
    // A range check against the bare virtual size would reject it.
    for (uint32_t b = 0; b < 200; ++b)
        Write(tight, b, 1, b);
    EXPECT_EQ(0, scan.Run(tight, worker, IDiskImage::BSO_CheckConsistency, handle));
    EXPECT_EQ(0u, tight->GetFreeBlockCount());
    tight->FinishBatScanningOnline(handle);
}

TEST_F(CompRepairTest, ConsistencyScanRefusesABrokenTable)
{
    // The three rows are a duplicate, a place past the end of the file and a place off the grid.
    // Values 0 and 1 are placeholders, worked out once the image exists.
    struct Row {
        uint32_t element, value;   // value 0: a copy of element 2
    } rows[] = {{10, 0}, {11, 0xFFFFF0}, {12, 1}};
    AioWorker worker;
    ScanWaiter scan;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.element);
        const std::string file = "r" + std::to_string(row.element) + ".img";
        MakeSix(file.c_str());
        const uint32_t value = row.value ? row.value : RawElement(Path(file.c_str()), 2);
        // Three sectors past the data start can never be a block boundary when blocks are 16
        // sectors long.
        SetElement(file.c_str(), row.element, value == 1 ? (uint32_t)m_DataSector + 3 : value);
        TestCompImage* image = Open(file.c_str(), kRW);
        int* handle = nullptr;
        EXPECT_EQ(CallbackCode(DiskImageResult::InvalidTable), scan.Run(image, worker, IDiskImage::BSO_CheckConsistency, handle));
        // A failed scan also counts as done, so it is not asked for again until the map is reset.
        // The free count stays 0, so no place is handed out from a table that cannot be relied on.
        EXPECT_FALSE(image->IsConsistencyCheckNeeded());
        EXPECT_EQ(0u, image->GetFreeBlockCount());
        EXPECT_FALSE(image->m_bOpenedCorrectly);
        image->ResetUsedBlockMap();
        EXPECT_TRUE(image->IsConsistencyCheckNeeded());
        image->FinishBatScanningOnline(handle);
    }
}

TEST_F(CompRepairTest, BlocksToMoveAreTheFarthestFourThousand)
{
    // One-sector blocks 0..8199, the lower 4100 discarded: 4100 used blocks lie above the point
    // where all used ones would fit, and the list keeps the 4096 farthest.
    TestCompImage* image = Create("l.img", 10000, 1);
    std::vector<char> data(512, 'x');
    // Filling in rising order puts block b at physical place b, which lets the loop below check
    // each element against its index.
    for (uint32_t b = 0; b < 8200; ++b) {
        uint64_t sector = 0;
        ASSERT_EQ(DiskImageResult::Ok, image->CreateBlock(b, sector, data.data(), 512));
    }
    for (uint32_t b = 0; b < 4100; ++b)
        ASSERT_EQ(DiskImageResult::Ok, image->UpdateBATSync(b, 0));
    AioWorker worker;
    ScanWaiter scan;
    int* handle = nullptr;
    ASSERT_EQ(0, scan.Run(image, worker, IDiskImage::BSO_CheckConsistency, handle));
    EXPECT_EQ(4100u, image->GetFreeBlockCount());
    ASSERT_EQ(0, scan.Run(image, worker, IDiskImage::BSO_FindBlocksForMove, handle));
    const uint32_t dataSector = (uint32_t)(image->GetDataOffset() / 512);
    uint32_t index = 0, value = 0, taken = 0, previous = ~0u;
    while (image->TakeBlockForMove(index, value)) {
        // Values must fall strictly: the farthest block comes first and none is offered twice.
        EXPECT_LT(value, previous);
        EXPECT_EQ(dataSector + index, value);
        previous = value;
        ++taken;
    }
    EXPECT_EQ(4096u, taken);
    // The farthest block is 8199, and 4096 entries counted down from it end at 8199 - 4095 = 4104.
    // Blocks 4100 to 4103 are left out.
    EXPECT_EQ(dataSector + 4104u, previous);
    EXPECT_FALSE(image->HasBlocksForMove());
    image->FinishBatScanningOnline(handle);
}

// The caller's move protocol: take the farthest block, get a free one, copy, point the element,
// report the move. A writer holds the same range lock a virtual machine's I/O layer would.
TEST_F(CompRepairTest, OnlineCompactionLosesNoConcurrentWrite)
{
    // The first pass, without a writer, allows an exact size check; the second runs the same moves
    // against concurrent writes.
    for (bool writer : {false, true}) {
        SCOPED_TRACE(writer);
        m_Written.clear();
        const char* name = writer ? "w.img" : "q.img";
        TestCompImage* image = Create(name, 512 * kBlock, kBlock);
        ASSERT_EQ(0, ftruncate(m_Shadow, 0));
        for (uint32_t b = 0; b < 300; ++b)
            Write(image, (uint64_t)b * kBlock, kBlock, 1000 + b);
        // Every third block is discarded, leaving 200 of 300 in use and 100 gaps spread through
        // the file.
        for (uint32_t b = 0; b < 300; b += 3) {
            ASSERT_EQ(DiskImageResult::Ok, image->UpdateBATSync((uint64_t)b * kBlock, 0));
            ShadowZero(b);
        }
        const uint64_t dataSector = image->GetDataOffset() / 512;
        AioWorker worker;
        ScanWaiter scan;
        int* handle = nullptr;
        ASSERT_TRUE(image->CanCompactOnline());
        ASSERT_EQ(0, scan.Run(image, worker, IDiskImage::BSO_CheckConsistency, handle));
        EXPECT_EQ(100u, image->GetFreeBlockCount());

        // Makes a whole move and a whole guest write exclude each other. Without it, a write could
        // land in the old place after the copy was read and be lost when the element changes.
        std::mutex io;
        std::atomic<bool> stop{false};
        std::thread thread;
        if (writer) {
            thread = std::thread([&] {
                // The fixed seed repeats the same sequence of writes in each run, though not their
                // timing against the moves.
                std::mt19937 random(5);
                for (int i = 0; i < 400 && !stop; ++i) {
                    // The range reaches block 359, beyond the 300 filled, so the writer also
                    // allocates new blocks and refills discarded ones while compaction runs. The
                    // length is cut at the end of the range: sector 5759 allows just one.
                    const uint64_t sector = random() % (360 * kBlock);
                    const uint32_t count = (uint32_t)std::min<uint64_t>(1 + random() % kBlock, 360 * kBlock - sector);
                    std::lock_guard<std::mutex> guard(io);
                    Write(image, sector, count, 5000 + i);
                }
            });
        }
        ASSERT_EQ(0, scan.Run(image, worker, IDiskImage::BSO_FindBlocksForMove, handle));
        uint32_t index = 0, value = 0, moves = 0;
        std::vector<char> block(kBlockBytes);
        while (image->TakeBlockForMove(index, value)) {
            std::lock_guard<std::mutex> guard(io);
            const uint64_t from = value;
            // The block was taken before the lock, so a write may have come in between. The
            // element must still name the same place.
            ASSERT_EQ(from, image->GetDirectOffset((uint64_t)index * kBlock));
            uint64_t to = 0;
            ASSERT_EQ(DiskImageResult::Ok, image->EnlargeOnOneBlock(to));
            // A move only helps if the free place is nearer to the start of the file.
            ASSERT_LT(to, from);
            ASSERT_EQ(DiskImageResult::Ok, image->ReadDirect(block.data(), kBlockBytes, from));
            ASSERT_EQ(DiskImageResult::Ok, image->WriteDirect(block.data(), kBlockBytes, to));
            // The copy must be on disk before the element names it; otherwise a crash between the
            // two steps could leave the element pointing at data that was never written.
            ASSERT_EQ(DiskImageResult::Ok, image->FlushCache());
            ASSERT_EQ(DiskImageResult::Ok, image->UpdateBATSync((uint64_t)index * kBlock, to));
            // Reported by the old place, and only once no element names it, since that place can
            // then be reused or cut off.
            image->BlockMoveDone(value);
            ++moves;
        }
        EXPECT_GT(moves, 0u);
        EXPECT_TRUE(image->TruncateCompacted());
        // With a writer the flag stays false, so the thread completes its 400 writes before the
        // join.
        stop = !writer;
        if (writer)
            thread.join();
        else
            EXPECT_EQ(dataSector * 512 + 200ULL * kBlockBytes, FileSize(Path(name)));
        image->FinishBatScanningOnline(handle);
        ExpectShadow(image);
        ASSERT_EQ(DiskImageResult::Ok, image->Close());
        TestCompImage* reopened = Open(name, kRW);
        Counts counts;
        // The table left by the moves must also pass the offline check after a reopen, with no
        // duplicate or stray element.
        EXPECT_EQ(DiskImageResult::Ok, Check(reopened, 1, counts));
        ExpectShadow(reopened);
    }
}

}  // namespace
