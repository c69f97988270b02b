// Dynamic VHD on small hand-made files: footer and header checks, the block table, sector bitmaps,
// new blocks and their rollback. Files made by qemu-img are covered by vhdvmdk_test.sh.

#include <QtEndian>
#include <algorithm>
#include <utility>
#include <vector>

#include "diskimage/VHDDynamic.h"
#include "diskimage/VirtualDisk.h"
#include "diskimage/tests/DiskImageTestSupport.h"

namespace {

// Checks VHDDynamic on files whose layout the tests control down to the byte. VhdFixture builds
// the contents, the test class writes them out, and the image is opened through IDiskImage, or as
// a derived class where a test needs the block hooks or scripted write failures. Reads go through
// VirtualDisk by virtual sector, or through ReadDirect and ReadRun, and tests that inspect a
// changed file close the image first. With the default fixture the table is at byte 1536, blocks
// start at sector 4, and a block takes nine sectors: one for the bitmap and eight of data.
constexpr uint32_t kTableOffset = 1536;

// A dynamic VHD laid out by hand: footer copy, header, BAT (padded with 0xFF to a sector), then
// whatever the test puts, then the footer.
struct VhdFixture {
    uint32_t blockBytes = 4096;
    // The count written to the header. The bat vector may be shorter, and slots it does not name
    // stay unallocated, but it must not be longer than the padded table.
    uint32_t entries = 4;
    uint64_t originalSize = 4 * 4096;
    uint64_t currentSize = 4 * 4096;
    const char* footerCookie = "conectix";
    const char* headerCookie = "cxsparse";
    std::vector<uint32_t> bat;   // file sectors, kUnallocated for none
    std::vector<char> body;      // bytes after the padded BAT, before the footer

    // The checksum is taken last, over the finished footer with its own field still zero. A
    // changed cookie is therefore covered by it, and such a file is refused for the cookie rather
    // than for the sum.
    std::vector<char> Footer() const
    {
        std::vector<char> f(512, 0);
        memcpy(f.data(), footerCookie, 8);
        qToBigEndian<quint64>(~0ULL, f.data() + 16);
        qToBigEndian<quint64>(originalSize, f.data() + 40);
        qToBigEndian<quint64>(currentSize, f.data() + 48);
        qToBigEndian<quint32>(3, f.data() + 60);
        qToBigEndian<quint32>(VHDBase::Checksum(reinterpret_cast<const uint8_t*>(f.data()), 512), f.data() + 64);
        return f;
    }

    // Rounds the table's end up to a whole sector. Four entries end at 1552 and 128 entries at
    // 2048, and both give 2048.
    uint64_t BodyStart() const { return (kTableOffset + entries * 4 + 511) / 512 * 512; }

    QByteArray Bytes() const
    {
        // The buffer first covers only the footer copy, the header and the table, so the offsets
        // below are absolute file offsets. Body and footer are appended afterwards.
        std::vector<char> file(BodyStart(), 0);
        const std::vector<char> footer = Footer();
        memcpy(file.data(), footer.data(), 512);
        memcpy(file.data() + 512, headerCookie, 8);
        qToBigEndian<quint64>(~0ULL, file.data() + 512 + 8);
        qToBigEndian<quint64>(kTableOffset, file.data() + 512 + 16);
        qToBigEndian<quint32>(0x00010000, file.data() + 512 + 24);
        qToBigEndian<quint32>(entries, file.data() + 512 + 28);
        qToBigEndian<quint32>(blockBytes, file.data() + 512 + 32);
        // The fill must come before the entries are stored. It covers the whole padded table, so
        // unnamed slots read as 0xFFFFFFFF.
        memset(file.data() + kTableOffset, 0xFF, BodyStart() - kTableOffset);
        for (size_t i = 0; i < bat.size(); ++i)
            qToBigEndian<quint32>(bat[i], file.data() + kTableOffset + 4 * i);
        file.insert(file.end(), body.begin(), body.end());
        // The footer follows the body directly, so a body of whole sectors is needed to keep it on
        // a sector boundary.
        file.insert(file.end(), footer.begin(), footer.end());
        return QByteArray(file.data(), (int)file.size());
    }
};

class VHDDynamicTest : public DiskImageTest {
protected:
    // Opening for writing truncates, so a second call with the same name replaces the earlier
    // file. Tests that loop over rows rely on this.
    QString Write(const VhdFixture& fixture, const char* name = "a.vhd")
    {
        const QString path = Path(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(fixture.Bytes());
        return path;
    }

    // Gives an empty array when the file cannot be opened, so a size check fails instead of the
    // test stopping here.
    static QByteArray Read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Takes virtual sectors, which are looked up through the block table. The buffer is filled
    // with 0x55 first, so a zero in the result was put there by the read and is not left over.
    static std::vector<char> ReadVirtual(IDiskImage* image, uint64_t sector, uint32_t count)
    {
        std::vector<char> out((size_t)count * 512, 0x55);
        VirtualDisk disk(image);
        EXPECT_EQ(DiskImageResult::Ok, disk.Init());
        EXPECT_EQ(DiskImageResult::Ok, disk.Read(sector, count, out.data()));
        return out;
    }
};

// Exposes the block hooks the base calls, to drive allocation and rollback directly.
class ExposedVhd : public VHDDynamic {
public:
    using VHDDynamic::GetNewBlockOffset;
    using VHDDynamic::RollbackBlock;
    const _STRUCTURED_INFO& StructInfo() const { return m_Info; }
};

TEST_F(VHDDynamicTest, GeometryFollowsTheBlockSize)
{
    struct Row {
        uint32_t blockBytes;
        uint32_t bitmapBytes;
        uint32_t prefixBytes;   // whole sectors, so data never shares a sector with the bitmap
    };
    // One bit stands for one sector: 2 MiB is 4096 sectors and 512 bytes of bitmap, 4096 bytes is
    // 8 sectors and a single byte. The prefix is that size rounded up to 512, so 128 bytes still
    // take a whole sector.
    for (const Row& row : {Row{2 * 1024 * 1024, 512, 512}, Row{512 * 1024, 128, 512}, Row{4096, 1, 512},
                           Row{4 * 1024 * 1024, 1024, 1024}}) {
        VhdFixture fixture;
        fixture.blockBytes = row.blockBytes;
        fixture.originalSize = 3ULL * 1024 * 1024;
        fixture.currentSize = 5ULL * 1024 * 1024;   // the original size is what counts
        ExposedVhd image;
        ASSERT_EQ(DiskImageResult::Ok, image.Open(Write(fixture), DIMG_OPEN_READ));
        EXPECT_EQ(row.bitmapBytes, image.BitmapSize());
        EXPECT_EQ(row.prefixBytes, image.StructInfo().PrefixSize);
        EXPECT_EQ(512u, image.StructInfo().FooterSize);
        EXPECT_EQ(kTableOffset, image.StructInfo().BATOffset);
        EXPECT_EQ(2048u, image.StructInfo().DataOffset);   // the sector after the BAT, not the header field
        IDiskImage::_Parameters params;
        ASSERT_EQ(DiskImageResult::Ok, image.GetParameters(params));
        // The original size of 3 MiB in sectors; the current size of 5 MiB would give 10240.
        EXPECT_EQ(6144u, params.Size);
        EXPECT_EQ(row.blockBytes / 512, params.BlockSize);
        EXPECT_EQ(81u, params.Type);
        EXPECT_EQ(DiskImageResult::Ok, image.Close());
        EXPECT_EQ(DiskImageResult::NotOpened, image.GetParameters(params));
    }
}

TEST_F(VHDDynamicTest, RefusesWhatIsNotADynamicVhd)
{
    struct Row {
        const char* what;
        const char* footerCookie;
        const char* headerCookie;
        uint32_t blockBytes;
        uint32_t entries;
        const char* message;
    };
    // Each row breaks one thing. A block size has to be a nonzero multiple of 512, which 1000 is
    // not.
    const Row rows[] = {
        {"footer cookie", "conectiX", "cxsparse", 4096, 4, "Error, the cookie in VHD footer is not set"},
        {"header cookie", "conectix", "cxsparsE", 4096, 4, "Error, the cookie in dynamic disk header is not set"},
        {"zero block size", "conectix", "cxsparse", 0, 4, "is corrupted: block size 0"},
        {"partial sector blocks", "conectix", "cxsparse", 1000, 4, "is corrupted: block size 1000"},
        {"table beyond the file", "conectix", "cxsparse", 4096, 0x10000000, "beyond the file"},
    };
    for (const Row& row : rows) {
        VhdFixture fixture;
        fixture.footerCookie = row.footerCookie;
        fixture.headerCookie = row.headerCookie;
        fixture.blockBytes = row.blockBytes;
        const QString path = Write(fixture);
        if (row.entries != fixture.entries) {
            // Only the header's count changes; the file stays small.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            // This is where Bytes() puts the entry count. With 0x10000000 entries of 4 bytes the
            // table would need 1 GiB, which building the fixture that way would really allocate.
            file.seek(512 + 28);
            char count[4];
            qToBigEndian<quint32>(row.entries, count);
            file.write(count, 4);
        }
        DiskImageResult code = DiskImageResult::Ok;
        IDiskImage* image = IDiskImage::OpenImage(path, DIMG_OPEN_READ, DIMG_TYPE_VHD_DYNAMIC, &code, nullptr);
        EXPECT_EQ(nullptr, image) << row.what;
        EXPECT_EQ(DiskImageResult::BadFormat, code) << row.what;
        // All rows share the code BadFormat, so the message is what shows which check refused the
        // file.
        EXPECT_GT(LogCount(row.message), 0) << row.what;
    }
}

TEST_F(VHDDynamicTest, BitmapDecidesWhichSectorsReadAsData)
{
    VhdFixture fixture;   // 8-sector blocks: one bitmap sector, then 8 data sectors
    const uint32_t first = (uint32_t)(fixture.BodyStart() / 512);
    // Block 0 is unallocated and block 1 is at sector 4, so the data appears at virtual sectors 8
    // to 15.
    fixture.bat = {VHDDynamic::kUnallocated, first};
    // Sectors whose bit is clear hold 'd' as well, so a read that ignored the bitmap would return
    // it instead of zeros.
    fixture.body.assign(9 * 512, 'd');
    std::fill(fixture.body.begin(), fixture.body.begin() + 512, 0);
    fixture.body[0] = (char)0xA1;   // sectors 0, 2 and 7, most significant bit first
    IDiskImage* image = IDiskImage::OpenImage(Write(fixture), DIMG_OPEN_READ, DIMG_TYPE_VHD_DYNAMIC, nullptr, nullptr);
    ASSERT_NE(nullptr, image);

    const std::vector<char> block = ReadVirtual(image, 8, 8);
    for (uint32_t s = 0; s < 8; ++s) {
        const bool present = s == 0 || s == 2 || s == 7;
        EXPECT_EQ(present ? 'd' : 0, block[s * 512]) << "sector " << s;
        EXPECT_EQ(present ? 'd' : 0, block[s * 512 + 511]) << "sector " << s;
    }
    // Sector 0 is in the unallocated block, and all ones is the answer for a sector with no place
    // in the file.
    EXPECT_EQ(~0ULL, image->GetDirectOffset(0));
    image->Release();
}

TEST_F(VHDDynamicTest, BlocksAreFoundThroughTheTableWhereverTheyLie)
{
    // 128 entries fill the BAT's sector exactly: the first block starts right after it, and the
    // second lies after a gap.
    VhdFixture fixture;
    fixture.entries = 128;
    const uint32_t first = (uint32_t)(fixture.BodyStart() / 512);
    EXPECT_EQ(4u, first);
    // A block takes 9 sectors and the gap 3, so the second one starts at sector 16. Working out
    // its place from the block number would give 13.
    fixture.bat = {first, first + 9 + 3};
    fixture.body.assign((9 + 3 + 9) * 512, 0);
    // The position is a byte offset into the body. All eight data sectors are filled, those with a
    // clear bit too, so the bitmap alone decides what is seen.
    auto fillBlock = [&](size_t at, uint8_t bitmap, char data) {
        fixture.body[at] = (char)bitmap;
        std::fill(fixture.body.begin() + at + 512, fixture.body.begin() + at + 9 * 512, data);
    };
    fillBlock(0, 0x0F, 'a');           // sectors 4..7
    fillBlock(12 * 512, 0xF0, 'b');    // sectors 0..3
    IDiskImage* image = IDiskImage::OpenImage(Write(fixture), DIMG_OPEN_READ, DIMG_TYPE_VHD_DYNAMIC, nullptr, nullptr);
    ASSERT_NE(nullptr, image);
    const std::vector<char> a = ReadVirtual(image, 0, 8);
    const std::vector<char> b = ReadVirtual(image, 8, 8);
    for (uint32_t s = 0; s < 8; ++s) {
        EXPECT_EQ(s >= 4 ? 'a' : 0, a[s * 512]) << "block 0 sector " << s;
        EXPECT_EQ(s < 4 ? 'b' : 0, b[s * 512]) << "block 1 sector " << s;
    }
    image->Release();
}

// Blocks that lie one after the other in the file are read in one transfer; what is read is
// what block by block gives: each block's own bitmap, zeros for a block the table does not
// name, and the run ends where the next block lies elsewhere.
TEST_F(VHDDynamicTest, AdjacentBlocksReadAsOneRunWithTheirOwnBitmaps)
{
    VhdFixture fixture;
    fixture.entries = 6;
    fixture.originalSize = fixture.currentSize = 6 * 4096;
    const uint32_t first = (uint32_t)(fixture.BodyStart() / 512);
    // File order: virtual blocks 0, 1, 2 side by side, then 4, then 3; block 5 has none.
    const int order[] = {0, 1, 2, 4, 3};
    // Indexed by virtual block, while the order array goes by position in the file.
    const uint8_t bitmaps[] = {0xFF, 0x5A, 0xF0, 0x81, 0x0F};
    fixture.bat.assign(6, VHDDynamic::kUnallocated);
    fixture.body.assign(5 * 9 * 512, 0);
    std::vector<char> expected(6 * 8 * 512, 0);
    for (int slot = 0; slot < 5; ++slot) {
        const int block = order[slot];
        fixture.bat[block] = first + slot * 9;
        const size_t at = (size_t)slot * 9 * 512;
        fixture.body[at] = (char)bitmaps[block];
        for (uint32_t s = 0; s < 8; ++s) {
            // Each of the 40 stored sectors has its own letter, so a sector read from the wrong
            // place shows up as a mismatch.
            const char data = (char)('A' + block * 8 + s);
            std::fill_n(fixture.body.begin() + at + (1 + s) * 512, 512, data);
            if (VHDDynamic::IsSectorPresent(&bitmaps[block], s))
                std::fill_n(expected.begin() + (block * 8 + s) * 512, 512, data);
        }
    }
    IDiskImage* image = IDiskImage::OpenImage(Write(fixture), DIMG_OPEN_READ, DIMG_TYPE_VHD_DYNAMIC, nullptr, nullptr);
    ASSERT_NE(nullptr, image);

    std::vector<char> run(40 * 512);
    // Starts as an error, so the Ok below must have been set by the call.
    DiskImageResult result = DiskImageResult::InvalidArg;
    // Five sectors are left in block 0, then come blocks 1 and 2 in full. Block 4 follows them in
    // the file, not block 3, so the run stops after 21 of the 40 sectors asked for.
    EXPECT_EQ(5u + 8 + 8, image->ReadRun(3, 40, run.data(), result)) << "blocks 0 to 2, from sector 3 on";
    EXPECT_EQ(DiskImageResult::Ok, result);
    EXPECT_TRUE(std::equal(run.begin(), run.begin() + 21 * 512, expected.begin() + 3 * 512));
    // A read from a block's start takes the bitmap in front of it in the same transfer, however
    // short; one from inside a single block is left to the block-by-block read.
    for (const auto& piece : {std::pair<uint32_t, uint32_t>{24, 8}, {32, 3}, {8, 8}}) {
        std::fill(run.begin(), run.end(), 'x');
        EXPECT_EQ(piece.second, image->ReadRun(piece.first, piece.second, run.data(), result)) << "sector " << piece.first;
        EXPECT_TRUE(std::equal(run.begin(), run.begin() + piece.second * 512, expected.begin() + piece.first * 512))
            << "sector " << piece.first;
        EXPECT_EQ('x', run[piece.second * 512]) << "nothing past the " << piece.second << " sectors asked for";
    }
    // Sector 26 is the third of block 3. A result of 0 means that no run was read and the caller
    // has to read another way.
    EXPECT_EQ(0u, image->ReadRun(26, 4, run.data(), result)) << "inside one block";
    EXPECT_EQ(0u, image->ReadRun(40, 8, run.data(), result)) << "a block the table does not name";

    // The same data through VirtualDisk, which has to join runs, single blocks and unallocated
    // space: the whole disk, two ranges that start inside a block, and 17 to 23, which stays
    // inside block 2.
    for (const auto& range : {std::pair<uint32_t, uint32_t>{0, 48}, {3, 40}, {9, 30}, {17, 7}}) {
        const std::vector<char> got = ReadVirtual(image, range.first, range.second);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + range.first * 512))
            << "sectors " << range.first << " +" << range.second;
    }
    image->Release();
}

TEST_F(VHDDynamicTest, ZeroFillStopsAtTheBlockEnd)
{
    VhdFixture fixture;
    const uint32_t first = (uint32_t)(fixture.BodyStart() / 512);
    fixture.bat = {first};
    // Ten sectors: the bitmap, eight of data, and one after the block that the bitmap does not
    // cover.
    fixture.body.assign(10 * 512, 'd');
    std::fill(fixture.body.begin(), fixture.body.begin() + 512, 0);   // nothing present
    std::fill(fixture.body.begin() + 9 * 512, fixture.body.end(), 'n');  // what follows the block
    IDiskImage* image = IDiskImage::OpenImage(Write(fixture), DIMG_OPEN_READ, DIMG_TYPE_VHD_DYNAMIC, nullptr, nullptr);
    ASSERT_NE(nullptr, image);
    std::vector<char> out(2 * 512, 'x');
    // ReadDirect takes a file sector. 4 + 1 + 7 = 12 is the block's last data sector, and the
    // second sector of the read, 13, is already outside the block.
    ASSERT_EQ(DiskImageResult::Ok, image->ReadDirect(out.data(), 2 * 512, first + 1 + 7));
    EXPECT_EQ(0, out[0]);
    // The clear bits must not blank this sector. It comes back as stored, since the zero fill ends
    // with the block.
    EXPECT_EQ('n', out[512]);
    EXPECT_EQ('n', out[1023]);
    image->Release();
}

TEST_F(VHDDynamicTest, WriteSetsTheBitsOfItsSectors)
{
    VhdFixture fixture;
    // Sixteen sectors need two bitmap bytes, so the test can tell whether the right byte is
    // changed.
    fixture.blockBytes = 16 * 512;
    const uint32_t first = (uint32_t)(fixture.BodyStart() / 512);
    fixture.bat = {first};
    fixture.body.assign(17 * 512, 0);
    const QString path = Write(fixture);
    IDiskImage* image = IDiskImage::OpenImage(path, DIMG_OPEN_READ | DIMG_OPEN_WRITE, DIMG_TYPE_VHD_DYNAMIC, nullptr,
                                              nullptr);
    ASSERT_NE(nullptr, image);
    std::vector<char> data(4 * 512, 'w');
    // WriteDirect takes a file sector, so virtual sector 8 is translated first. Sectors 8 to 11
    // are the four top bits of the second bitmap byte, 0xF0.
    ASSERT_EQ(DiskImageResult::Ok, image->WriteDirect(data.data(), 4 * 512, image->GetDirectOffset(8)));
    const std::vector<char> back = ReadVirtual(image, 0, 16);
    EXPECT_EQ(DiskImageResult::Ok, image->Close());
    image->Release();

    const QByteArray file = Read(path);
    const int bitmap = (int)fixture.BodyStart();
    EXPECT_EQ(0, file[bitmap]);
    EXPECT_EQ((char)0xF0, file[bitmap + 1]);   // sectors 8..11
    EXPECT_EQ(0, file[bitmap + 2]);
    for (uint32_t s = 0; s < 16; ++s)
        EXPECT_EQ(s >= 8 && s < 12 ? 'w' : 0, back[s * 512]) << "sector " << s;
}

TEST_F(VHDDynamicTest, NewBlockGoesWhereTheFooterWasAndRollsBack)
{
    VhdFixture fixture;
    // Fills the file up to exactly 10240 bytes, which puts the footer at byte 9728, sector 19.
    fixture.body.assign(10240 - 512 - fixture.BodyStart(), 'j');
    const QString path = Write(fixture);
    ASSERT_EQ(10240, Read(path).size());
    const QByteArray footer = Read(path).right(512);

    ExposedVhd image;
    ASSERT_EQ(DiskImageResult::Ok, image.Open(path, DIMG_OPEN_READ | DIMG_OPEN_WRITE));
    uint64_t value = 0;
    // The return value is a byte offset, while the argument receives the table element as a sector
    // number, already swapped so that a little-endian store leaves it big-endian in the file.
    EXPECT_EQ(9728u, image.GetNewBlockOffset(value));
    char stored[4];
    qToLittleEndian<quint32>((quint32)value, stored);   // as the base stores the element
    EXPECT_EQ(19u, qFromBigEndian<quint32>(stored));
    // A block write that failed half-way leaves junk past the old end.
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(9728);
        // Overwrites the footer at 9728 and extends the file to 14728 bytes, so the rollback has
        // to restore the one and cut off the other.
        file.write(QByteArray(5000, 'z'));
    }
    ASSERT_EQ(DiskImageResult::Ok, image.RollbackBlock());
    // The first call used up the pending block, so there is nothing left to undo.
    EXPECT_EQ(DiskImageResult::InvalidArg, image.RollbackBlock());
    EXPECT_EQ(DiskImageResult::Ok, image.Close());
    const QByteArray after = Read(path);
    EXPECT_EQ(10240, after.size());
    EXPECT_EQ(footer, after.right(512));
}

TEST_F(VHDDynamicTest, CreateBlockAppendsBitmapDataAndFooter)
{
    VhdFixture fixture;
    const QString path = Write(fixture);
    const QByteArray before = Read(path);
    IDiskImage* image = IDiskImage::OpenImage(path, DIMG_OPEN_READ | DIMG_OPEN_WRITE, DIMG_TYPE_VHD_DYNAMIC, nullptr,
                                              nullptr);
    ASSERT_NE(nullptr, image);
    std::vector<char> data(2 * 512, 'c');
    uint64_t dataSector = 0;
    // Virtual sector 11 is sector 3 of block 1, and the two sectors of data fill sectors 3 and 4.
    ASSERT_EQ(DiskImageResult::Ok, image->CreateBlock(8 + 3, dataSector, data.data(), (uint32_t)data.size()));
    // The sector returned is the first data sector of the new block, just after its bitmap, and
    // not the place of sector 11. The file was 2560 bytes, so the bitmap goes to sector 4 and the
    // data starts at 5.
    EXPECT_EQ((uint64_t)(before.size() - 512) / 512 + 1, dataSector);
    const std::vector<char> back = ReadVirtual(image, 8, 8);
    for (uint32_t s = 0; s < 8; ++s)
        EXPECT_EQ(s == 3 || s == 4 ? 'c' : 0, back[s * 512]) << "sector " << s;
    ASSERT_EQ(DiskImageResult::Ok, image->FlushCache());
    EXPECT_EQ(DiskImageResult::Ok, image->Close());
    image->Release();

    const QByteArray after = Read(path);
    ASSERT_EQ(before.size() + 512 + 8 * 512, after.size());
    EXPECT_EQ(before.right(512), after.right(512));
    // The bitmap of a new block is all ones, so sectors that were not given have to be zeros in
    // the file itself.
    EXPECT_EQ(QByteArray(512, (char)0xFF), after.mid(before.size() - 512, 512));
    // Entry 1 of the table holds the sector of the bitmap, where the old footer was.
    EXPECT_EQ((quint32)(before.size() - 512) / 512, qFromBigEndian<quint32>(after.constData() + kTableOffset + 4));
    EXPECT_EQ((char)0xFF, after[kTableOffset]);   // block 0 still unallocated
}

TEST_F(VHDDynamicTest, FlushesFailUntilTheTablePageIsWritten)
{
    const QString path = Write(VhdFixture());
    ScriptableImage<VHDDynamic> image;
    ASSERT_EQ(DiskImageResult::Ok, image.Open(path, DIMG_OPEN_READ | DIMG_OPEN_WRITE));
    // Virtual sector 10 is the third of block 1, which has no place in the file yet.
    ExpectFlushesFailUntilTheTablePageIsWritten(image, path, 8 + 2);
}

// A table page that never reached the file fails the close, which has no other word for it.
TEST_F(VHDDynamicTest, CloseFailsWhenATablePageIsNotWritten)
{
    const QString path = Write(VhdFixture());
    ScriptableImage<VHDDynamic> image;
    ASSERT_EQ(DiskImageResult::Ok, image.Open(path, DIMG_OPEN_READ | DIMG_OPEN_WRITE));
    // The limit is the first data offset, so it is the table in front of it that cannot be
    // written, while the block's own data lies beyond.
    image.Script()->failWritesBelow = image.FirstDataOffset();
    std::vector<char> data(512, 'c');
    uint64_t dataSector = 0;
    EXPECT_EQ(DiskImageResult::WriteFailed, image.CreateBlock(8, dataSector, data.data(), (uint32_t)data.size()));
    // The earlier failure does not clear the unwritten page, so closing reports it again.
    EXPECT_EQ(DiskImageResult::WriteFailed, image.Close());
}

TEST_F(VHDDynamicTest, CreateMakesNothing)
{
    IDiskImage::_Parameters params;
    params.Size = 2048;
    params.Type = DIMG_TYPE_VHD_DYNAMIC;
    params.Name = Path("new.vhd");
    // Starts as a value that is not Ok, so the check below proves that the call set it.
    DiskImageResult code = asDiskImageResult(~0u);
    IDiskImage* image = IDiskImage::CreateImage(params, DIMG_OPEN_READ | DIMG_OPEN_WRITE, Callbacker(), &code, nullptr);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(DiskImageResult::Ok, code);
    // Creation reports success and hands back an object, yet no file appears at the path.
    EXPECT_FALSE(QFile::exists(params.Name));
    EXPECT_EQ(DiskImageResult::NotImplemented, image->TruncateBlocks(1));
    image->Release();
}

}  // namespace
