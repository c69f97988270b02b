// Expanding images and the structured base under them, against a raw shadow file that receives
// every write alongside the image.

#include <signal.h>
#include <sys/file.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include <QDir>

#include "CompImageFixture.h"
#include "platform/fileio/AioWorker.h"

namespace {

// --- layout ----------------------------------------------------------------------------------

TEST_F(CompImageTest, NewImageLayout)
{
    // 64 GiB in 1 MiB blocks: the older variant, the table fits the first block, nothing else.
    TestCompImage* image = Create("a.img", 64 * kGiB / 512, 2048);
    // 64 GiB in 1 MiB blocks makes 65536 entries, so the 64-byte header and 4 bytes per entry take
    // 262208 bytes. The data area starts on a block boundary, which rounds this up to 1 MiB, or
    // 2048 sectors. A new image is therefore exactly one block long.
    const QString path = Path("a.img");
    EXPECT_EQ(1048576u, FileSize(path));
    auto header = RawHeader(path);
    EXPECT_EQ(0, memcmp(header.Signature, "WithoutFreeSpace", 16));
    EXPECT_EQ(2u, +header.Version);
    EXPECT_EQ(65536u, +header.BATEntries);
    EXPECT_EQ(2048u, +header.SectorsPerBlock);
    EXPECT_EQ(2048u, +header.FirstBlockOffset);
    EXPECT_EQ(64 * kGiB / 512, +header.TotalSectors);
    EXPECT_EQ(CCompImage::kInUseMark, +header.InUse);
    EXPECT_EQ(CCompImage::CIF_Empty, +header.Flags);
    EXPECT_FALSE(image->IsDirty());

    // Virtual block 5 is the first one written, so it takes the first place in the data area,
    // sector 2048, whatever its number. The write also clears the empty flag in the file straight
    // away, and the file grows by just this block, without a preallocated tail.
    Write(image, 2048 * 5 + 7, 3, 1);
    EXPECT_EQ(0u, +RawHeader(path).Flags);
    // Older variant: elements are file sectors.
    EXPECT_EQ(2048u, RawElement(path, 5));
    EXPECT_EQ(2u * 1048576, FileSize(path));
    EXPECT_EQ(DiskImageResult::Ok, image->Close());
    EXPECT_EQ(0u, +RawHeader(path).InUse);
}

// The older variant keeps file sectors in 32-bit elements, so the file can reach 2^32 * 512 = 2^41
// bytes. One sector beyond the largest capacity must switch Create to the extended variant.
TEST_F(CompImageTest, LargeImagesTakeTheExtendedVariant)
{
    const uint32_t blockBytes = 1 << 20;
    // Of the 2^41 bytes the header and table take 9 MiB: 2097143 entries of 4 bytes and the
    // 64-byte header make 8388636 bytes, just over 8 MiB, and the data area must start on a 1 MiB
    // boundary.
    const uint64_t oldMax = CCompImage::MaxImageCapacity(64, blockBytes, 4, 1, blockBytes);
    EXPECT_EQ((1ULL << 41) - 9 * 1048576ULL, oldMax);

    TestCompImage* fits = Create("old.img", oldMax / 512, 2048);
    EXPECT_FALSE(fits->IsExtended());
    TestCompImage* image = Create("ext.img", oldMax / 512 + 1, 2048);
    EXPECT_TRUE(image->IsExtended());
    auto header = RawHeader(Path("ext.img"));
    EXPECT_EQ(0, memcmp(header.Signature, "WithouFreSpacExt", 16));
    // This is the requested size of oldMax / 512 + 1 sectors, rounded up to whole blocks. The last
    // block is there for a single requested sector, yet sectors 100 to 107 of it are written
    // below, which relies on Create rounding the size up to the block as well.
    EXPECT_EQ((oldMax / 512 + 2048) / 2048, +header.BATEntries);
    const uint64_t block = +header.BATEntries - 1;
    Write(image, block * 2048 + 100, 8, 2);
    // Extended variant: elements count blocks.
    EXPECT_EQ(+header.FirstBlockOffset / 2048u, RawElement(Path("ext.img"), block));
    ExpectShadow(image);
}

// The result is what the elements can address, less the header and table rounded up to the
// alignment. With a granularity of 2048 sectors, 2^32 elements reach 2^52 bytes, and the table
// takes 16 GiB plus 1 MiB for the rounded header. With 8-byte elements the reach would overflow 64
// bits, so it is capped at the last multiple of 512. A zero argument or a block no wider than its
// element gives 0.
TEST(CompImageCapacity, MaxImageCapacityRows)
{
    struct Row {
        uint32_t header, blockBytes, elementSize, granularity, alignment;
        uint64_t expected;
    } rows[] = {
        {64, 1 << 20, 4, 1, 1 << 20, (1ULL << 41) - 9 * 1048576ULL},
        {64, 1 << 20, 4, 2048, 1 << 20, (1ULL << 52) - (16ULL << 30) - 1048576},
        {64, 0, 4, 1, 512, 0},
        {64, 512, 0, 1, 512, 0},
        {64, 512, 4, 0, 512, 0},
        {64, 512, 4, 1, 0, 0},
        {64, 4, 4, 1, 512, 0},        // element as wide as the block
        {64, 512, 8, 1, 512, (~0ULL - 511) - ((1ULL << 58) + 512)},   // all ones addressable
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.expected, CCompImage::MaxImageCapacity(r.header, r.blockBytes, r.elementSize, r.granularity,
                                                            r.alignment))
            << r.blockBytes << "/" << r.elementSize << "/" << r.granularity;
    }
}

// A refused or interrupted Create must not leave a file behind, whether it stops at the parameter
// check or halfway through the table.
TEST_F(CompImageTest, CreateRefusesBadParametersAndCleansUp)
{
    struct Row {
        // Each row breaks one rule: a writable open mode, a size above zero, a block size above
        // zero, a size that does not overflow, and a block below 2^32 bytes (1 << 24 sectors would
        // be 2^33).
        uint64_t size;
        uint32_t block, flags;
    } rows[] = {{1000, 8, DIMG_OPEN_READ}, {0, 8, kRW}, {1000, 0, kRW}, {~0ULL, 8, kRW}, {1000, 1u << 24, kRW}};
    for (const Row& r : rows) {
        CCompImage image;
        IDiskImage::_Parameters params;
        params.Size = r.size;
        params.BlockSize = r.block;
        params.Name = Path("bad.img");
        EXPECT_EQ(DiskImageResult::InvalidParam, image.Create(params, r.flags, Callbacker())) << r.size << "/" << r.block;
        EXPECT_FALSE(QFile::exists(params.Name));
    }

    // 13 MiB of metadata: progress before each 1 MiB piece; a stop removes the file.
    ProgressRecorder progress;
    // 3 TiB in 1 MiB blocks gives 3 * 2^20 entries, 12 MiB of table; the header pushes it over
    // that boundary, so 13 MiB are written. Progress is reported in thousandths before each piece,
    // so the values run from 0 to 12 * 1000 / 13 = 923 and never show 1000.
    CCompImage image;
    IDiskImage::_Parameters params;
    params.Size = 3 * 1024 * kGiB / 512;
    params.BlockSize = 2048;
    params.Name = Path("big.img");
    ASSERT_EQ(DiskImageResult::Ok, image.Create(params, kRW, progress.Make()));
    EXPECT_EQ(13u * 1048576, FileSize(params.Name));
    ASSERT_EQ(13u, progress.values.size());
    EXPECT_EQ(0, progress.values.front());
    EXPECT_EQ(12 * 1000 / 13, progress.values.back());
    EXPECT_EQ(DiskImageResult::Ok, image.Close());

    ProgressRecorder stop;
    stop.stopAt = 3;
    params.Name = Path("stopped.img");
    // The same object is used again after its Close, so Create must also work on an image that was
    // open before.
    EXPECT_EQ(DiskImageResult::Interrupted, image.Create(params, kRW, stop.Make()));
    EXPECT_FALSE(QFile::exists(params.Name));
}

// Here Create passes its parameter check and fails while it writes the table: 13 MiB cannot fit a
// 4 MiB file system. The half-written file must be gone and the reason reported as NoSpace.
TEST_F(CompImageTest, CreateOnAFullFileSystemLeavesNothing)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    const QString mountPoint = m_Dir.path() + "/small";
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    const QByteArray logDir = m_Dir.path().toLocal8Bit();
    // The verdict of the sandboxed code is its return value: 1 for a wrong answer from Create, 2
    // for a file left behind, 0 for success. The log goes to the test's own directory, outside the
    // small file system.
    const SandboxResult result = Sandbox().tmpfs(mountPoint, QStringLiteral("size=4m,mode=0700")).run([&] {
        log_set_file(logDir.constData(), "child.log");
        CCompImage image;
        IDiskImage::_Parameters params;
        params.Size = 3 * 1024 * kGiB / 512;   // 13 MiB of table
        params.BlockSize = 2048;
        params.Name = mountPoint + "/big.img";
        if (image.Create(params, kRW, Callbacker()) != DiskImageResult::NoSpace)
            return 1;
        return QFile::exists(params.Name) ? 2 : 0;
    });
    EXPECT_TRUE(result.ok()) << result;
}

// --- data round trips ------------------------------------------------------------------------

TEST_F(CompImageTest, RandomWritesReadBackAcrossReopen)
{
    for (int extended = 0; extended < 2; ++extended) {
        SCOPED_TRACE(extended);
        // Both passes share one shadow file, so the writes noted by the first pass and, further
        // down, the shadow's content are dropped before the second image is filled. Otherwise the
        // new image would be compared with data it never received.
        m_Written.clear();
        const char* name = extended ? "e.img" : "o.img";
        TestCompImage* image = Create(name, 128 * 1024, 128);
        if (extended) {
            ASSERT_EQ(DiskImageResult::Ok, image->ConvertFormat(Callbacker()));
        }
        ASSERT_EQ(0, ftruncate(m_Shadow, 0));
        WriteRandom(image, 128 * 1024, 128, 60, 11 + extended);
        ExpectShadow(image);
        ASSERT_EQ(DiskImageResult::Ok, image->Close());
        TestCompImage* reopened = Open(name, DIMG_OPEN_READ);
        EXPECT_EQ(extended != 0, reopened->IsExtended());
        ExpectShadow(reopened);
    }
}

// A page of the table that also holds data must not put stale data back when it is flushed.
TEST_F(CompImageTest, TablePageFlushLeavesDataInTheSamePage)
{
    // 64 blocks of one sector need 64 + 64 * 4 = 320 bytes of header and table, so data starts at
    // byte 512. The first seven data blocks then share the first 4096 bytes of the file with the
    // table, and a flush that wrote the whole cached page would bring back the first pattern of
    // block 0.
    TestCompImage* image = Create("p.img", 64, 1);
    ASSERT_EQ(512u, image->GetDataOffset());
    Write(image, 0, 1, 1);            // block 0 lands at 512, inside the cached page
    Write(image, 0, 1, 2);            // rewritten in place
    Write(image, 5, 1, 3);            // a new element: the page is written again
    ExpectShadow(image);
    ASSERT_EQ(DiskImageResult::Ok, image->Close());
    ExpectShadow(Open("p.img", DIMG_OPEN_READ));
}

// A close that could not bring everything to the disk says so, and leaves the image marked in use
// so that its next open checks it.
TEST_F(CompImageTest, AFailedCloseLeavesTheImageMarkedInUse)
{
    struct Row {
        const char* name;
        std::vector<int> writeErrors;
        ZLV_RESULT flushAnswer;
    } rows[] = {
        {"header write fails", {EIO}, ~0u},
        {"flush fails", {}, ZLV_FILE_E_IO},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = "f" + std::to_string(&row - rows) + ".img";
        // The image is created and closed cleanly first, so the in-use mark checked at the end can
        // only come from the second open and its failed close.
        ASSERT_EQ(DiskImageResult::Ok, Create(name.c_str(), 64, 1)->Close());
        TestCompImage* image = Open(name.c_str(), kRW);
        Write(image, 5, 1, 3);
        // The failures are scripted after the write, so that the write itself succeeds and Close
        // is the first call to meet them.
        ScriptedFile* file = image->Script();
        file->writeErrors = row.writeErrors;
        file->flushAnswer = row.flushAnswer;
        EXPECT_EQ(DiskImageResult::WriteFailed, image->Close());
        EXPECT_EQ(CCompImage::kInUseMark, +RawHeader(Path(name.c_str())).InUse);
        // A read-only open through this path cannot repair the image, so it has to refuse with
        // NotClosedCorrectly.
        Open(name.c_str(), DIMG_OPEN_READ, DiskImageResult::NotClosedCorrectly);
    }
}

// A new block whose table page could not be written is not lost by the flushes that fail, nor by
// the close that cuts the preallocated tail.
TEST_F(CompImageTest, FlushesFailUntilTheTablePageIsWritten)
{
    ASSERT_EQ(DiskImageResult::Ok, Create("t.img", 64 * 128, 128)->Close());
    ScriptableImage<CCompImage> image;
    ASSERT_EQ(DiskImageResult::Ok, image.Open(Path("t.img"), kRW));
    ExpectFlushesFailUntilTheTablePageIsWritten(image, Path("t.img"), 5 * 128);
}

// --- capacity changes ------------------------------------------------------------------------

TEST_F(CompImageTest, GrowMovesBlocksOutOfTheTable)
{
    // 1 GiB in 64 KiB blocks: the table of 64 GiB needs 63 more blocks of room.
    TestCompImage* image = Create("g.img", kGiB / 512, 128);
    // 1 GiB in 64 KiB blocks has 16384 entries: 64 KiB of table plus the header, so 2 blocks. 64
    // GiB has 1048576 entries, 4 MiB plus the header, so 65 blocks. The data start must move by
    // the difference of 63.
    const uint32_t firstBefore = +image->Header().FirstBlockOffset;
    WriteRandom(image, kGiB / 512, 128, 80, 5);
    Write(image, 0, 300, 99);         // the first blocks of the data area are named
    ASSERT_EQ(DiskImageResult::Ok, image->IncreaseCapacity(64 * kGiB / 512, Callbacker()));
    EXPECT_EQ(64 * kGiB / 512, +image->Header().TotalSectors);
    EXPECT_EQ(firstBefore + 63u * 128, +image->Header().FirstBlockOffset);
    ExpectShadow(image);
    // The last ten sectors of the grown disk use the last entry of the table, which lies in the
    // room just taken from the data area.
    Write(image, 64 * kGiB / 512 - 10, 10, 7);
    ASSERT_EQ(DiskImageResult::Ok, image->Close());

    TestCompImage* reopened = Open("g.img", kRW);
    EXPECT_EQ(64 * kGiB / 512, +RawHeader(Path("g.img")).TotalSectors);
    ExpectShadow(reopened);
}

// Fewer blocks in the data area than the table must take: what is there moves past the new
// data start, nothing named is left where the table grows.
TEST_F(CompImageTest, GrowWithFewBlocksKeepsThemAll)
{
    // A single data block exists while the table takes 63 more. Moving it to the old end of the
    // file would still leave it inside the new table, so it has to land at or after the new data
    // start.
    TestCompImage* image = Create("f.img", kGiB / 512, 128);
    Write(image, 500000, 4, 1);
    ASSERT_EQ(DiskImageResult::Ok, image->IncreaseCapacity(64 * kGiB / 512, Callbacker()));
    const uint64_t dataStart = image->GetDataOffset() / 512;
    EXPECT_GE(image->GetDirectOffset(500000), dataStart);
    ExpectShadow(image);
    ASSERT_EQ(DiskImageResult::Ok, image->Close());
    ExpectShadow(Open("f.img", DIMG_OPEN_READ));
}

// 3 TiB is past the 2^41 bytes the older variant can address, so IncreaseCapacity has to turn
// sector elements into block elements as well as enlarge the table from 1024 to 3145728 entries.
TEST_F(CompImageTest, GrowBeyondTheOlderVariantConverts)
{
    TestCompImage* image = Create("c.img", kGiB / 512, 2048);
    WriteRandom(image, kGiB / 512, 2048, 20, 3);
    ASSERT_EQ(DiskImageResult::Ok, image->IncreaseCapacity(3 * 1024 * kGiB / 512, Callbacker()));
    EXPECT_TRUE(image->IsExtended());
    EXPECT_EQ(0, memcmp(RawHeader(Path("c.img")).Signature, "WithouFreSpacExt", 16));
    ExpectShadow(image);
    ASSERT_EQ(DiskImageResult::Ok, image->Close());
    ExpectShadow(Open("c.img", DIMG_OPEN_READ));
}

// The disk goes from 262144 sectors to 131072 and back. Sector 200000 exists only in the cut half,
// so its data must be gone after the second growth, also once the image is reopened.
TEST_F(CompImageTest, ShrinkCutsTheTailAndNothingComesBack)
{
    TestCompImage* image = Create("s.img", 256 * 1024, 128);
    Write(image, 100, 50, 1);
    Write(image, 200000, 50, 2);      // only beyond the new end
    const uint64_t before = FileSize(Path("s.img"));
    // Neither call accepts a size in the wrong direction: DecreaseCapacity refuses even the
    // present size, and IncreaseCapacity refuses 100 sectors. The refused calls must leave the
    // image usable for the real shrink that follows.
    EXPECT_EQ(DiskImageResult::InvalidParam, image->DecreaseCapacity(256 * 1024, Callbacker()));
    EXPECT_EQ(DiskImageResult::InvalidParam, image->IncreaseCapacity(100, Callbacker()));
    EXPECT_EQ(DiskImageResult::InvalidParam, image->IncreaseCapacity(~0ULL / 2, Callbacker()));   // beyond both variants
    ASSERT_EQ(DiskImageResult::Ok, image->DecreaseCapacity(128 * 1024, Callbacker()));
    EXPECT_EQ(128u * 1024, +image->Header().TotalSectors);
    EXPECT_LT(FileSize(Path("s.img")), before);
    // The shadow is cut at the same place, 64 MiB, so that it holds nothing of the write at sector
    // 200000 when the full range is compared later.
    ASSERT_EQ(0, ftruncate(m_Shadow, 128 * 1024 * 512));
    ExpectRange(image, 0, 128 * 1024);

    // Growing again shows zeros where the cut blocks were.
    ASSERT_EQ(DiskImageResult::Ok, image->IncreaseCapacity(256 * 1024, Callbacker()));
    ExpectRange(image, 0, 256 * 1024);
    ASSERT_EQ(DiskImageResult::Ok, image->Close());
    ExpectRange(Open("s.img", DIMG_OPEN_READ), 0, 256 * 1024);
}

// The header is read from the file while the image is still open: the new signature must be there
// as soon as ConvertFormat returns, not at close, and the in-use mark must survive the rewrite.
TEST_F(CompImageTest, ConvertWritesTheHeaderAtOnce)
{
    TestCompImage* image = Create("v.img", 64 * 1024, 128);
    WriteRandom(image, 64 * 1024, 128, 30, 8);
    ASSERT_EQ(DiskImageResult::Ok, image->ConvertFormat(Callbacker()));
    auto header = RawHeader(Path("v.img"));
    EXPECT_EQ(0, memcmp(header.Signature, "WithouFreSpacExt", 16));
    EXPECT_EQ(CCompImage::kInUseMark, +header.InUse);
    ExpectShadow(image);
    EXPECT_EQ(DiskImageResult::Ok, image->ConvertFormat(Callbacker()));   // already extended
    ASSERT_EQ(DiskImageResult::Ok, image->Close());
    ExpectShadow(Open("v.img", DIMG_OPEN_READ));

    // An old image whose data follows the table directly cannot be converted.
    TestCompImage* old = Create("z.img", 64 * 1024, 128);
    ASSERT_EQ(DiskImageResult::Ok, old->Close());
    // Offset 48 holds the first block offset. Zero there means that data starts right behind the
    // table, here after 64 + 512 * 4 = 2112 bytes and so not on a 64 KiB boundary. Extended
    // elements count whole blocks from the start of the file and cannot express such a position.
    uint32_t zero = 0;
    PatchFile(Path("z.img"), 48, &zero, 4);
    EXPECT_EQ(DiskImageResult::BadFormat, Open("z.img", kRW)->ConvertFormat(Callbacker()));
}

// --- opening ---------------------------------------------------------------------------------

TEST_F(CompImageTest, OpenRefusesCorruptHeaders)
{
    // Each row overwrites four bytes of a valid header, so only one field is wrong at a time. 1 <<
    // 23 sectors are 2^32 bytes, the first block size that no longer fits 32 bits. The last row
    // changes the low half of the 64-bit size, far beyond the 64 * 128 = 8192 sectors the table
    // covers.
    struct Row {
        const char* what;
        uint32_t offset;
        uint32_t value;
    } rows[] = {
        {"signature", 0, 0x656e6f4e},
        {"zero sectors per block", 28, 0},
        {"block beyond 32 bits", 28, 1u << 23},
        {"zero entries", 32, 0},
        {"size beyond the table", 36, 0x7fffffff},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TestCompImage* image = Create("h.img", 8192, 128);
        ASSERT_EQ(DiskImageResult::Ok, image->Close());
        PatchFile(Path("h.img"), r.offset, &r.value, 4);
        TestCompImage* opened = Open("h.img", kRW, DiskImageResult::BadFormat);
        EXPECT_FALSE(opened->IsOpened());
        // The next row creates an image of the same name and must not meet the corrupt file.
        QFile::remove(Path("h.img"));
    }
}

// A writable open finds the in-use mark, cuts the unused tail, clears elements that point outside
// the file and keeps the valid data. The read-only open before it must refuse and leave this work
// undone.
TEST_F(CompImageTest, InUseImageIsRepairedByAWritableOpen)
{
    TestCompImage* image = Create("u.img", 64 * 1024, 128);
    WriteRandom(image, 64 * 1024, 128, 20, 4);
    const QString path = Path("u.img");
    // Left open: preallocated junk past the data and an element pointing past the file.
    uint64_t sector = 0;
    // This call extends the file by 128 blocks and hands out the first, but no element is ever
    // stored for it. The file therefore ends at least 128 * 128 sectors after the returned sector.
    ASSERT_EQ(DiskImageResult::Ok, image->EnlargeOnOneBlock(sector));
    const uint64_t withJunk = FileSize(path);
    EXPECT_GE(withJunk, (sector + 128 * 128) * 512);
    // Elements of the older variant are file sectors, so this one points 1024 sectors past the end
    // of the file. It goes into entry 511, the last of 512; the seeded random writes must leave
    // that block alone, or the repair would drop data that the shadow still has.
    const uint32_t beyond = (uint32_t)(withJunk / 512 + 1024);
    PatchFile(path, 64 + 4 * 511, &beyond, 4);
    // Closing the file underneath skips the image's own Close, so the tail is not cut and the
    // in-use mark is not cleared.
    image->m_pFile->Close();          // the process "dies": nothing more reaches the file
    EXPECT_EQ(CCompImage::kInUseMark, +RawHeader(path).InUse);

    Open("u.img", DIMG_OPEN_READ, DiskImageResult::NotClosedCorrectly);
    TestCompImage* repaired = Open("u.img", kRW);
    EXPECT_TRUE(repaired->m_bOpenedCorrectly);
    EXPECT_LT(FileSize(path), withJunk);
    EXPECT_EQ(0u, RawElement(path, 511));
    ExpectShadow(repaired);
    ASSERT_EQ(DiskImageResult::Ok, repaired->Close());
    EXPECT_EQ(0u, +RawHeader(path).InUse);
}

// Unlike the direct read-only open, the factory repairs an image marked in use even when asked for
// a read-only one. It may do so only when no writer has the file open, since a repair would cut
// the blocks that writer has preallocated.
TEST_F(CompImageTest, FactoryRepairWaitsForOtherWriters)
{
    TestCompImage* writer = Create("w.img", 64 * 1024, 128);
    Write(writer, 1000, 8, 1);
    uint64_t sector = 0;
    ASSERT_EQ(DiskImageResult::Ok, writer->EnlargeOnOneBlock(sector));
    const uint64_t size = FileSize(Path("w.img"));

    DiskImageResult code = DiskImageResult::Ok;
    // The writer still has the file open here, so the factory gives up with the reason in code and
    // the file keeps its size.
    EXPECT_EQ(nullptr, IDiskImage::OpenImage(Path("w.img"), DIMG_OPEN_READ, DIMG_TYPE_EXPANDING, &code, nullptr));
    EXPECT_EQ(DiskImageResult::NotClosedCorrectly, code);
    EXPECT_EQ(size, FileSize(Path("w.img")));   // the writer's preallocation is untouched

    writer->m_pFile->Close();        // the writer is gone without closing the image
    IDiskImage* image = IDiskImage::OpenImage(Path("w.img"), DIMG_OPEN_READ, DIMG_TYPE_EXPANDING, &code, nullptr);
    ASSERT_NE(nullptr, image);
    m_Images.push_back(image);
    // The same read-only request now succeeds, and the cleared mark shows that the repair ran
    // before the image was handed out.
    EXPECT_EQ(0u, +RawHeader(Path("w.img")).InUse);
    ExpectShadow(image);
}

// The image holds data but its header claims it is empty. Trusting the flag would make the written
// sectors read as zeros. A read-only open can only ignore it, while a writable open clears it in
// the file before the first write and counts as dirty from then on.
TEST_F(CompImageTest, StaleEmptyFlagIsIgnoredAndCleared)
{
    TestCompImage* image = Create("e.img", 64 * 1024, 128);
    Write(image, 300, 16, 5);
    ASSERT_EQ(DiskImageResult::Ok, image->Close());
    const uint32_t empty = CCompImage::CIF_Empty;
    PatchFile(Path("e.img"), 52, &empty, 4);

    ExpectShadow(Open("e.img", DIMG_OPEN_READ));
    TestCompImage* writable = Open("e.img", kRW);
    EXPECT_TRUE(writable->IsDirty());
    EXPECT_EQ(0u, +RawHeader(Path("e.img")).Flags);
    ExpectShadow(writable);
}

// EnlargeOnOneBlock uses one block of the 128 it preallocates, and Close gives the other 127 back
// by cutting the file at DataEnd.
TEST_F(CompImageTest, CloseCutsPreallocationUnlessTheEndLooksWrong)
{
    TestCompImage* image = Create("c.img", 64 * 1024, 128);
    uint64_t sector = 0;
    ASSERT_EQ(DiskImageResult::Ok, image->EnlargeOnOneBlock(sector));
    const uint64_t dataEnd = image->DataEnd();
    EXPECT_GT(FileSize(Path("c.img")), dataEnd);
    ASSERT_EQ(DiskImageResult::Ok, image->Close());
    EXPECT_EQ(dataEnd, FileSize(Path("c.img")));
    EXPECT_EQ(0u, +RawHeader(Path("c.img")).InUse);

    // More than 128 blocks past the data end: left as it is and marked for a check.
    TestCompImage* again = Open("c.img", kRW);
    const uint64_t end = again->DataEnd();
    // Preallocation adds 128 blocks at a time, so a tail of 129 is not one the image made itself.
    // Close then returns Ok without cutting anything, and keeps the in-use mark so that the next
    // open checks the file.
    ASSERT_EQ(0, truncate(Path("c.img").toLocal8Bit().constData(), (off_t)(end + 129ULL * 128 * 512)));
    ASSERT_EQ(DiskImageResult::Ok, again->Close());
    EXPECT_EQ(end + 129ULL * 128 * 512, FileSize(Path("c.img")));
    EXPECT_EQ(CCompImage::kInUseMark, +RawHeader(Path("c.img")).InUse);
}

// --- the structured base ---------------------------------------------------------------------

TEST_F(CompImageTest, HeaderAndTableAccessBounds)
{
    TestCompImage* image = Create("b.img", 64 * 1024, 128);
    // Header access is limited to 4096 bytes. That is enough for the 64-byte header and the whole
    // table of 512 entries here, 2112 bytes in all.
    std::vector<char> buffer(4097);
    EXPECT_EQ(DiskImageResult::ChunkTooBig, image->ReadHeader(buffer.data(), 4097));
    EXPECT_EQ(DiskImageResult::ChunkTooBig, image->WriteHeader(buffer.data(), 4097));
    EXPECT_EQ(DiskImageResult::Ok, image->ReadHeader(buffer.data(), 4096));
    EXPECT_EQ(DiskImageResult::Ok, image->WriteHeader(buffer.data(), 4096));   // the same bytes back
    // The second argument is the end of the range and not part of it: 5 to 5 is an empty range and
    // accepted, a reversed range is not, and 513 is beyond the 512 entries.
    EXPECT_EQ(DiskImageResult::Ok, image->ClearRange(5, 5));
    EXPECT_EQ(DiskImageResult::InvalidArg, image->ClearRange(6, 5));
    EXPECT_EQ(DiskImageResult::InvalidArg, image->ClearRange(0, 513));   // past the table

    // Sector 130 is the third sector of block 1. Until that block is written there is no position
    // to give, which is reported as all ones; afterwards it is the block's first sector plus 2.
    EXPECT_EQ(~0ULL, image->GetDirectOffset(130));
    Write(image, 130, 8, 1);
    const uint64_t block = image->GetDirectOffset(128);
    EXPECT_EQ(block + 2, image->GetDirectOffset(130));
    EXPECT_EQ(~0ULL, image->GetDirectOffset(64 * 1024));       // past the virtual disk
    EXPECT_EQ(DiskImageResult::InvalidOffset, image->UpdateBATSync(64 * 1024, 0));
    // A zero element means an unallocated block, so storing it takes the mapping away for all
    // sectors of block 1.
    ASSERT_EQ(DiskImageResult::Ok, image->UpdateBATSync(128, 0));
    EXPECT_EQ(~0ULL, image->GetDirectOffset(130));
}

// CreateBlock appends a block, fills the part around the caller's data with zeros and stores the
// element, in one call. Without the zeros, sectors that were never written could show whatever the
// file held there.
TEST_F(CompImageTest, CreateBlockStagesAWholeBlock)
{
    TestCompImage* image = Create("n.img", 64 * 1024, 128);
    const uint64_t end = image->DataEnd();
    std::vector<char> data(4096, 'x');
    uint64_t dataSector = 0;
    // The 8 sectors of data go to sectors 60 to 67 of block 3. dataSector receives the file sector
    // where the block starts, not the one where the data starts.
    ASSERT_EQ(DiskImageResult::Ok, image->CreateBlock(128 * 3 + 60, dataSector, data.data(), 4096));
    EXPECT_EQ(end / 512, dataSector);
    EXPECT_EQ(end + 128 * 512, image->DataEnd());
    EXPECT_EQ(end / 512, RawElement(Path("n.img"), 3));    // stored at once, not at close
    QFile file(Path("n.img"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    file.seek((qint64)end);
    const QByteArray whole = file.read(128 * 512);
    EXPECT_EQ(QByteArray(60 * 512, 0), whole.left(60 * 512));
    EXPECT_EQ(QByteArray(4096, 'x'), whole.mid(60 * 512, 4096));
    EXPECT_EQ(QByteArray(128 * 512 - 68 * 512, 0), whole.mid(68 * 512));

    // A writer that lost the race to allocate block 3 writes into the block the other one made.
    std::vector<char> late(1024, 'y');
    // Block 3 exists by now, so the call returns its position and writes only sectors 2 and 3,
    // bytes 1024 to 2047. DataEnd stays, and the earlier data at sector 60 must not be zeroed by a
    // second staging.
    ASSERT_EQ(DiskImageResult::Ok, image->CreateBlock(128 * 3 + 2, dataSector, late.data(), 1024));
    EXPECT_EQ(end / 512, dataSector);
    EXPECT_EQ(end + 128 * 512, image->DataEnd());
    std::vector<char> back(128 * 512);
    ASSERT_EQ(DiskImageResult::Ok, IoVirtual(image, 128 * 3, 128, back.data(), false));
    EXPECT_EQ(std::vector<char>(1024, 'y'), std::vector<char>(back.begin() + 1024, back.begin() + 2048));
    EXPECT_EQ(std::vector<char>(4096, 'x'), std::vector<char>(back.begin() + 60 * 512, back.begin() + 68 * 512));

    // Data that would run over the end of a block is refused: 8 sectors from sector 127 need 7 of
    // the next block. This holds for block 0, which is not allocated, as well as for block 3,
    // which is.
    EXPECT_EQ(DiskImageResult::MissingArg, image->CreateBlock(127, dataSector, data.data(), 4096));
    EXPECT_EQ(DiskImageResult::MissingArg, image->CreateBlock(128 * 3 + 127, dataSector, data.data(), 4096));
    image->SetMaxFileSize(image->DataEnd() + 10 * 1048576);
    // NearFileLimit is a warning and not a refusal: the block is created and mapped all the same,
    // as the next line shows. A caller that took it for a failure and tried again would find the
    // block already there.
    EXPECT_EQ(DiskImageResult::NearFileLimit, image->CreateBlock(128 * 9, dataSector, data.data(), 4096));
    EXPECT_NE(~0ULL, image->GetDirectOffset(128 * 9));
}

// An older image whose size ends inside its last block: nothing is stored past that size, whether
// the last block exists yet or not.
TEST_F(CompImageTest, NoBlockPastTheSizeOfAnOlderImage)
{
    TestCompImage* image = Create("p.img", 4 * 128, 128);
    ASSERT_EQ(DiskImageResult::Ok, image->Close());
    // The size becomes 509 sectors, so block 3 covers sectors 384 to 511 but only those up to 508
    // belong to the disk. It is patched into the closed file as the 64-bit value at offset 36.
    const uint64_t total = 4 * 128 - 3;
    PatchFile(Path("p.img"), 36, &total, sizeof(total));
    image = Open("p.img", kRW);
    IDiskImage::_Parameters params;
    ASSERT_EQ(DiskImageResult::Ok, image->GetParameters(params));
    ASSERT_EQ(total, params.Size);
    std::vector<char> data(512, 'z');
    uint64_t dataSector = 0;
    // Sector 509 has an entry in the table, so a check of the block number alone would accept it.
    // The call must fail before it allocates anything.
    EXPECT_EQ(DiskImageResult::InvalidOffset, image->CreateBlock(total, dataSector, data.data(), 512));
    EXPECT_EQ(~0ULL, image->GetDirectOffset(total));
    // The last valid sector brings block 3 into being, which lets the next call take the path for
    // an existing block; that path must refuse sector 509 too.
    Write(image, total - 1, 1, 5);
    EXPECT_EQ(DiskImageResult::InvalidOffset, image->CreateBlock(total, dataSector, data.data(), 512));
    EXPECT_EQ(DiskImageResult::InvalidParam, IoVirtual(image, total - 1, 2, data.data(), true));
    ExpectShadow(image);
}

// Eight writers on the same unallocated blocks, each on sectors of its own: every block is
// allocated once and every write is found again after a reopen.
TEST_F(CompImageTest, ConcurrentWritersAllocateEachBlockOnce)
{
    // Each block has 64 sectors, split into 8 for each of the 8 threads: thread t writes sectors t
    // * 8 to t * 8 + 7 of every block. The writes never overlap, so any lost data comes from the
    // allocation of the shared block.
    constexpr uint32_t kBlock = 64, kBlocks = 48, kThreads = 8, kEach = kBlock / kThreads;
    TestCompImage* image = Create("w.img", kBlocks * kBlock, kBlock);
    const uint64_t dataStart = image->GetDataOffset();
    std::atomic<int> ready{0};
    std::vector<std::thread> writers;
    std::vector<DiskImageResult> results(kThreads, DiskImageResult::Ok);
    for (uint32_t t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            std::vector<char> data(kEach * DIMG_SECTOR_SIZE);
            // The threads wait for each other here, so that they all reach the unallocated blocks
            // at about the same time.
            ++ready;
            while (ready.load() < (int)kThreads)
                std::this_thread::yield();
            for (uint32_t b = 0; b < kBlocks && succeeded(results[t]); ++b) {
                Pattern(data.data(), data.size(), b * kThreads + t);
                // Each thread stores into its own slot only, so results needs no lock. The codes
                // are compared in the main thread after the joins.
                results[t] = IoVirtual(image, (uint64_t)b * kBlock + t * kEach, kEach, data.data(), true);
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(std::vector<DiskImageResult>(kThreads, DiskImageResult::Ok), results);
    ASSERT_EQ(DiskImageResult::Ok, image->Close());
    // 48 blocks and no more: a block allocated twice would leave an extra one in the file.
    EXPECT_EQ(dataStart + (uint64_t)kBlocks * kBlock * DIMG_SECTOR_SIZE, FileSize(Path("w.img")));

    TestCompImage* reopened = Open("w.img", kRW);
    // The counters start at 1, so that the zeros expected below must come from the check itself.
    uint32_t duplicated = 1, corrupt = 1, unreferenced = 1, outOfDisk = 1;
    EXPECT_EQ(DiskImageResult::Ok, reopened->CheckConsistency(0x2, duplicated, corrupt, unreferenced, outOfDisk, Callbacker()));
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0}),
              (std::vector<uint32_t>{duplicated, corrupt, unreferenced, outOfDisk}));
    std::vector<char> want(kEach * DIMG_SECTOR_SIZE), got(want.size());
    for (uint32_t b = 0; b < kBlocks; ++b) {
        for (uint32_t t = 0; t < kThreads; ++t) {
            Pattern(want.data(), want.size(), b * kThreads + t);
            ASSERT_EQ(DiskImageResult::Ok, IoVirtual(reopened, (uint64_t)b * kBlock + t * kEach, kEach, got.data(), false));
            ASSERT_EQ(want, got) << "block " << b << " writer " << t;
        }
    }
}

// The file grows by 128 blocks at once and later calls are served from that tail until it is used
// up. DataEnd follows the blocks handed out, not the file size.
TEST_F(CompImageTest, EnlargePreallocatesAndTruncateCutsWholeBlocks)
{
    TestCompImage* image = Create("l.img", 64 * 1024, 128);
    const uint64_t start = image->DataEnd();
    const QString path = Path("l.img");
    uint64_t sector = 0;
    ASSERT_EQ(DiskImageResult::Ok, image->EnlargeOnOneBlock(sector));
    EXPECT_EQ(start / 512, sector);
    EXPECT_EQ(start + 128ULL * 128 * 512, FileSize(path));
    ASSERT_EQ(DiskImageResult::Ok, image->EnlargeOnOneBlock(sector));
    EXPECT_EQ(start / 512 + 128, sector);
    EXPECT_EQ(start + 128ULL * 128 * 512, FileSize(path));
    EXPECT_EQ(126u, image->PreallocatedBlocks());

    // Two blocks have been handed out, so cutting none or three is refused and must not touch the
    // file.
    EXPECT_EQ(DiskImageResult::InvalidParam, image->TruncateBlocks(0));
    EXPECT_EQ(DiskImageResult::InvalidParam, image->TruncateBlocks(3));
    EXPECT_EQ(start + 128ULL * 128 * 512, FileSize(path));
    // One block is cut together with the 126 preallocated ones behind it. This also leaves no
    // tail, so the next call really has to ask the file system for room.
    ASSERT_EQ(DiskImageResult::Ok, image->TruncateBlocks(1));
    EXPECT_EQ(start + 128 * 512, FileSize(path));
    EXPECT_EQ(start + 128 * 512, image->DataEnd());

    // A file system that cannot preallocate: each block grows the file by one block.
    image->Script()->allocateAnswer = ZLV_FILE_E_NO_KERNEL_PREALLOC;
    ASSERT_EQ(DiskImageResult::Ok, image->EnlargeOnOneBlock(sector));
    EXPECT_EQ(start + 2 * 128 * 512, FileSize(path));
    ASSERT_EQ(DiskImageResult::Ok, image->EnlargeOnOneBlock(sector));
    EXPECT_EQ(start + 3 * 128 * 512, FileSize(path));
}

TEST_F(CompImageTest, BlockTablesMatchTheBAT)
{
    TestCompImage* image = Create("t.img", 64 * 1024, 128);
    // The blocks are written in the order 7, 2, 300 on purpose, so that their order in the file
    // differs from their order on the virtual disk.
    Write(image, 128 * 7, 1, 1);
    Write(image, 128 * 2, 1, 2);
    Write(image, 128 * 300, 1, 3);

    std::vector<BLOCKS_TABLE> table(512, BLOCKS_TABLE{~0ULL, -1, 0});
    ASSERT_EQ(DiskImageResult::Ok, image->FillTableSync(0, 0, 512, 128, 0, 1, table.data()));
    for (uint32_t i = 0; i < 512; ++i) {
        const uint64_t direct = image->GetDirectOffset(i * 128);
        EXPECT_EQ(direct, table[i].Offset) << i;
        EXPECT_EQ(direct == ~0ULL ? -1 : 1, table[i].Level) << i;
    }
    EXPECT_EQ(DiskImageResult::InvalidParam, image->FillTableSync(0, 0, 513, 128, 0, 1, table.data()));
    // The block size passed in must match the image's own 128 sectors; 64 is refused even for a
    // single entry.
    EXPECT_EQ(DiskImageResult::InvalidParam, image->FillTableSync(0, 0, 1, 64, 0, 1, table.data()));

    std::vector<BLOCKS_TABLE> async(16, BLOCKS_TABLE{~0ULL, -1, 0});
    BlocksTableDesc desc = {async.data(), -1};
    // The result starts at 1, so a 0 can only come from the callback. The object is declared
    // outside the worker's scope and so outlives the worker that writes into it.
    struct Done {
        int result = 1;
        std::atomic<bool> done{false};
    } done;
    {
        AioWorker worker;
        image->FillTableAsync(
            [](void* ctx, int result) {
                static_cast<Done*>(ctx)->result = result;
                static_cast<Done*>(ctx)->done = true;
            },
            &done, 0, 0, 16, 128, 0, 2, &desc, 1, &worker);
        // Waits for the queued work, so the callback has run and the table is filled before they
        // are looked at.
        worker.Drain();
    }
    ASSERT_TRUE(done.done);
    EXPECT_EQ(0, done.result);
    EXPECT_EQ(image->GetDirectOffset(128 * 7), async[7].Offset);
    EXPECT_EQ(-1, async[6].Level);

    // GetBlockOffsets allocates the map and the caller releases it with free. Entry i is the
    // virtual sector of the i-th block in the data area, hence 7, 2, 300 in the order of
    // allocation.
    uint64_t* map = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(DiskImageResult::Ok, image->GetBlockOffsets(map, count));
    ASSERT_EQ(3u, count);
    EXPECT_EQ(128u * 7, map[0]);
    EXPECT_EQ(128u * 2, map[1]);
    EXPECT_EQ(128u * 300, map[2]);
    free(map);
}

// --- a writer killed in the middle -----------------------------------------------------------

struct KillRecord {
    // A record is 24 bytes, far below the size up to which a pipe write is atomic, so the parent
    // never reads half of one even if the child is killed while writing.
    uint32_t seq;
    uint32_t done;      // 0: about to write, 1: acknowledged
    uint64_t sector;
    uint32_t count;
    uint32_t seed;
};

// The child announces each write in the pipe, performs it, then acknowledges it, until it is
// killed. The parent replays the acknowledged writes into the shadow and lets the factory repair
// the image. Only the last announced write may be missing or partly there.
TEST_F(CompImageTest, KilledWriterLosesNoAcknowledgedWrite)
{
    constexpr uint64_t kSectors = 64 * 1024;
    constexpr uint32_t kBlock = 128;
    TestCompImage* image = Create("k.img", kSectors, kBlock);
    ASSERT_EQ(DiskImageResult::Ok, image->Close());
    int pipeFd[2];
    ASSERT_EQ(0, pipe(pipeFd));
    // Empties the stdio buffers, so that the child does not inherit pending output and print it a
    // second time.
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child leaves only through _exit or the signal, so it never runs the fixture's
        // cleanup on the files it shares with the parent. The exit codes tell which step failed.
        close(pipeFd[0]);
        CCompImage child;
        if (failed(child.Open(Path("k.img"), kRW)))
            _exit(3);
        std::mt19937 random(77);
        std::vector<char> data(2 * kBlock * 512);
        for (uint32_t seq = 0;; ++seq) {
            // The members of a braced list are evaluated from left to right, so the random
            // sequence is the same on each run. The count is 1 to 256 sectors, which can touch
            // three blocks. The seed lets the parent rebuild the same data without sending it.
            KillRecord record = {seq, 0, random() % kSectors, 1 + (uint32_t)(random() % (2 * kBlock)), seq + 1000};
            // Every fourth write, from sequence number 1 on, covers exactly one aligned block, as
            // the separate allocation path below needs.
            if (seq % 4 == 1) {
                record.sector = random() % (kSectors / kBlock) * kBlock;
                record.count = kBlock;
            }
            record.count = (uint32_t)std::min<uint64_t>(record.count, kSectors - record.sector);
            Pattern(data.data(), (size_t)record.count * 512, record.seed);
            if (write(pipeFd[1], &record, sizeof(record)) != sizeof(record))
                _exit(4);
            uint64_t fileSector = 0;
            const uint64_t blockStart = record.sector / kBlock * kBlock;
            // This path is only for blocks that are not mapped yet. A kill before the element is
            // stored leaves a block that nothing refers to, which the repair can drop; with the
            // element first, the block could be read before its data had arrived.
            if (seq % 4 == 1 && child.GetDirectOffset(blockStart) == ~0ULL) {
                // The virtual machine's way: a preallocated block, its data, then its element.
                if (failed(child.EnlargeOnOneBlock(fileSector)) ||
                    failed(child.WriteDirect(data.data(), kBlock * 512, fileSector)) ||
                    failed(child.UpdateBATSync(blockStart, fileSector)))
                    _exit(5);
            } else if (failed(IoVirtual(&child, record.sector, record.count, data.data(), true))) {
                _exit(6);
            }
            // The acknowledgement is sent only after the write has returned. SIGKILL ends the
            // process but not the kernel's page cache, so such a write must be found again without
            // a sync.
            record.done = 1;
            if (write(pipeFd[1], &record, sizeof(record)) != sizeof(record))
                _exit(7);
        }
    }
    // Without this the parent would hold a write end itself, and the loop that drains the pipe
    // after the kill would never see its end.
    close(pipeFd[1]);
    std::vector<KillRecord> records;
    KillRecord record;
    int acknowledged = 0;
    while (acknowledged < 300 && read(pipeFd[0], &record, sizeof(record)) == sizeof(record)) {
        records.push_back(record);
        acknowledged += record.done;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    // A child that ended by itself has met an error, and its exit code names the step.
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
    // The child went on writing between the 300th acknowledgement and the signal. Those records
    // are needed too, or the image would hold writes unknown to the shadow.
    while (read(pipeFd[0], &record, sizeof(record)) == sizeof(record))
        records.push_back(record);
    close(pipeFd[0]);
    EXPECT_EQ(CCompImage::kInUseMark, +RawHeader(Path("k.img")).InUse);

    // Replay into the shadow; the write in flight may have landed or not, sector by sector.
    std::vector<char> data(2 * kBlock * 512);
    // An announcement sets this and its acknowledgement clears it, so it is set after the loop
    // only if the last record was never acknowledged. It points into records, which no longer
    // grows.
    const KillRecord* inFlight = nullptr;
    for (const KillRecord& r : records) {
        if (!r.done) {
            inFlight = &r;
            continue;
        }
        inFlight = nullptr;
        Pattern(data.data(), (size_t)r.count * 512, r.seed);
        ASSERT_EQ((ssize_t)r.count * 512, pwrite(m_Shadow, data.data(), (size_t)r.count * 512, (off_t)(r.sector * 512)));
    }
    DiskImageResult code = DiskImageResult::Ok;
    // Even this read-only request repairs the image, since the child is dead and no other writer
    // has it open; the cleared in-use mark confirms it.
    IDiskImage* reopened = IDiskImage::OpenImage(Path("k.img"), DIMG_OPEN_READ, DIMG_TYPE_GUESS, &code, nullptr);
    ASSERT_NE(nullptr, reopened) << diskImageResultName(code);
    m_Images.push_back(reopened);
    EXPECT_EQ(0u, +RawHeader(Path("k.img")).InUse);
    if (!inFlight) {
        ExpectRange(reopened, 0, kSectors);
        return;
    }
    // Outside the write in flight: exactly the shadow. Inside: old or new, sector by sector.
    ExpectRange(reopened, 0, inFlight->sector);
    // The range starts behind the write in flight and ends with the disk; its length is zero when
    // that write reached the last sector.
    ExpectRange(reopened, inFlight->sector + inFlight->count, kSectors - inFlight->sector - inFlight->count);
    std::vector<char> got((size_t)inFlight->count * 512), old((size_t)inFlight->count * 512);
    Pattern(data.data(), got.size(), inFlight->seed);
    ASSERT_EQ(DiskImageResult::Ok, IoVirtual(reopened, inFlight->sector, inFlight->count, got.data(), false));
    // A short read is accepted: the shadow may end before this range, and the missing part stays
    // zero in old, which is what unwritten sectors must read as.
    ASSERT_GE(pread(m_Shadow, old.data(), old.size(), (off_t)(inFlight->sector * 512)), 0);
    for (uint32_t s = 0; s < inFlight->count; ++s) {
        const size_t at = (size_t)s * 512;
        EXPECT_TRUE(!memcmp(got.data() + at, old.data() + at, 512) || !memcmp(got.data() + at, data.data() + at, 512))
            << "sector " << inFlight->sector + s;
    }
}

}  // namespace
