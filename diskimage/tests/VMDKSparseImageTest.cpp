// Sparse VMDK: the layout Create writes, the header checks of Open, the clean-shutdown mark and
// both copies of the grain tables. Interplay with qemu-img is in vhdvmdk_test.sh.

#include <QtEndian>
#include <vector>

#include "diskimage/VMDKSparseImage.h"
#include "diskimage/tests/DiskImageTestSupport.h"

namespace {

// Drives sparse VMDK images through their public calls and then judges the result from the raw
// bytes of the file, so a wrong layout can't hide behind the class's own reader. A typical test
// creates an image, closes or releases it, and reads header fields and table entries back at
// offsets counted in 512-byte sectors. Damage is made the other way round: a finished file is
// patched or resized and opened again. Write failures need a scriptable image object instead of
// the factory. The mark for an unclean shutdown runs through many of the tests: it is 1 while an
// image is open for writing and 0 after a good close.
typedef VMDKSparseImage::SparseExtentHeader Header;

class VMDKSparseImageTest : public DiskImageTest {
protected:
    // Size and grain are in sectors. Type 91 embeds a text descriptor in the file and type 93 does
    // not. The result is null when creation is refused, with the reason in code if the caller
    // passed one; otherwise the caller has to call Release.
    IDiskImage* Create(const QString& path, uint64_t sectors, uint32_t grain, uint32_t type, DiskImageResult* code = nullptr)
    {
        IDiskImage::_Parameters params;
        params.Size = sectors;
        params.BlockSize = grain;
        params.Type = type;
        params.Name = path;
        return IDiskImage::CreateImage(params, DIMG_OPEN_READ | DIMG_OPEN_WRITE, Callbacker(), code, nullptr);
    }

    // Reads through a file handle of its own, so it also works while an image object still has the
    // file open. A file that can't be opened gives an empty array, not a failure.
    static QByteArray Read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The file must exist and hold at least a whole header, because the copy takes sizeof(header)
    // bytes without looking at the length.
    static Header HeaderOf(const QString& path)
    {
        Header header;
        memcpy(&header, Read(path).constData(), sizeof(header));
        return header;
    }

    // Returns void because ASSERT_TRUE needs that; a failed open ends only this helper, not the
    // calling test. ReadWrite matters as well: WriteOnly alone would truncate the file before the
    // patch.
    static void Patch(const QString& path, qint64 offset, const void* bytes, qint64 length)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(offset);
        file.write(static_cast<const char*>(bytes), length);
    }

    // Entry index of the little-endian 32-bit table that starts at the given sector. Entry 3 of
    // sector 2 is read at byte 2 * 512 + 3 * 4 = 1036.
    static uint32_t U32At(const QByteArray& file, qint64 sector, uint32_t index)
    {
        return qFromLittleEndian<quint32>(file.constData() + sector * 512 + index * 4);
    }
};

TEST_F(VMDKSparseImageTest, CreateLaysOutHeaderDescriptorAndBothDirectories)
{
    struct Row {
        uint32_t type;
        uint64_t rgd, gd, overHead, descriptorSize;
    };
    // 2097152 sectors in grains of 128 make 16384 grains, or 32 tables of 512 entries. With type
    // 91 the descriptor fills sectors 1 to 32, so the redundant directory is at 33, the other one
    // at 33 + 1 + 128 = 162, and the end at 291 is rounded up to whole grains: 384. Type 93 starts
    // at 1, which gives 130 and 259, rounded up to 384 too.
    for (const Row& row : {Row{91, 33, 162, 384, 32}, Row{93, 1, 130, 384, 0}}) {
        const QString path = Path(row.type == 91 ? "a91.vmdk" : "a93.vmdk");
        IDiskImage* image = Create(path, 2097152, 128, row.type);
        ASSERT_NE(nullptr, image);
        // Looked at before Close, which is what resets the mark to 0.
        EXPECT_EQ(1, HeaderOf(path).uncleanShutdown);
        EXPECT_EQ(DiskImageResult::Ok, image->Close());
        image->Release();

        const QByteArray file = Read(path);
        // No grain is allocated yet, so the file ends exactly where the data will begin.
        ASSERT_EQ((int)(row.overHead * 512), file.size());
        const Header h = HeaderOf(path);
        // The unary plus passes a copy of the value. The header is packed (capacity is at byte
        // 12), and a reference to a misaligned field can't be bound by the macro.
        EXPECT_EQ(0x564D444Bu, +h.magicNumber);
        EXPECT_EQ(1u, +h.version);
        EXPECT_EQ(3u, +h.flags);
        EXPECT_EQ(2097152u, +h.capacity);
        EXPECT_EQ(128u, +h.grainSize);
        EXPECT_EQ(row.descriptorSize ? 1u : 0u, +h.descriptorOffset);
        EXPECT_EQ(row.descriptorSize, +h.descriptorSize);
        EXPECT_EQ(512u, +h.numGTEsPerGT);
        EXPECT_EQ(row.rgd, +h.rgdOffset);
        EXPECT_EQ(row.gd, +h.gdOffset);
        EXPECT_EQ(row.overHead, +h.overHead);
        EXPECT_EQ(0, +h.uncleanShutdown);
        // Compares four neighbouring one-byte fields in one go, starting at the first of them.
        EXPECT_EQ(0, memcmp(&h.singleEndLineChar, "\n \r\n", 4));
        EXPECT_EQ(0, +h.compressAlgorithm);
        // Must match for type 91 and must not for type 93, where sector 1 holds the redundant
        // directory instead.
        EXPECT_EQ(row.descriptorSize != 0, file.mid(512, 21) == "# Disk DescriptorFile");
        // 32 grain tables of 4 sectors each, right after each one-sector directory.
        for (uint32_t j = 0; j < 32; ++j) {
            ASSERT_EQ(row.rgd + 1 + 4 * j, U32At(file, row.rgd, j)) << j;
            ASSERT_EQ(row.gd + 1 + 4 * j, U32At(file, row.gd, j)) << j;
        }
        // The first entry after the 32 in use stays zero.
        EXPECT_EQ(0u, U32At(file, row.rgd, 32));
        // Nothing but zeros in the tables.
        EXPECT_EQ(QByteArray(128 * 512, 0), file.mid((row.rgd + 1) * 512, 128 * 512));
        EXPECT_EQ(QByteArray(128 * 512, 0), file.mid((row.gd + 1) * 512, 128 * 512));
    }
}

TEST_F(VMDKSparseImageTest, SizeIsRoundedUpToWholeGrains)
{
    // 1000 sectors are 7.8 grains of 128, so the image gets 8 grains, 1024 sectors.
    IDiskImage* image = Create(Path("r.vmdk"), 1000, 128, 93);
    ASSERT_NE(nullptr, image);
    IDiskImage::_Parameters params;
    ASSERT_EQ(DiskImageResult::Ok, image->GetParameters(params));
    EXPECT_EQ(1024u, params.Size);
    EXPECT_EQ(128u, params.BlockSize);
    EXPECT_EQ(93u, params.Type);
    image->Release();
}

TEST_F(VMDKSparseImageTest, CreateRefusalsLeaveNoFile)
{
    struct Row {
        const char* name;
        uint64_t sectors;
        uint32_t grain;
        uint32_t type;
        DiskImageResult code;
        const char* message;
    };
    // The limits are met exactly: a grain of 2^23 sectors is 2^32 bytes, one more than 32 bits
    // hold, and 2^32 sectors is one more than a 32-bit sector number can reach. The name with a
    // quote uses type 91, the type that has a descriptor.
    const Row rows[] = {
        {"zero-grain.vmdk", 2048, 0, 91, DiskImageResult::InvalidParam, "Error: invalid size"},
        {"huge-grain.vmdk", 1ULL << 24, 1u << 23, 91, DiskImageResult::InvalidParam, "Error: invalid size"},
        {"too-big.vmdk", 1ULL << 32, 128, 93, DiskImageResult::InvalidArg, "is too big for VMDK image"},
        {"quo\"te.vmdk", 2048, 128, 91, DiskImageResult::InvalidParam, "Error: can't create embedded descriptor"},
    };
    for (const Row& row : rows) {
        const QString path = Path(row.name);
        DiskImageResult code = DiskImageResult::Ok;
        EXPECT_EQ(nullptr, Create(path, row.sectors, row.grain, row.type, &code)) << row.name;
        EXPECT_EQ(row.code, code) << row.name;
        EXPECT_FALSE(QFile::exists(path)) << row.name;
        EXPECT_GT(LogCount(row.message), 0) << row.name;
    }

    // A type the format does not make is refused after the file was opened, and the file goes.
    VMDKSparseImage image;
    IDiskImage::_Parameters params;
    params.Size = 2048;
    params.BlockSize = 128;
    params.Type = 92;
    params.Name = Path("type.vmdk");
    EXPECT_EQ(DiskImageResult::InvalidParam, image.Create(params, DIMG_OPEN_READ | DIMG_OPEN_WRITE, Callbacker()));
    EXPECT_FALSE(QFile::exists(params.Name));
    // The type is valid now, so what gets refused is an open mode without write access.
    params.Type = 93;
    EXPECT_EQ(DiskImageResult::InvalidParam, image.Create(params, DIMG_OPEN_READ, Callbacker()));

    // An existing file is neither overwritten nor removed.
    const QString existing = MakeFile("existing.vmdk", 4096);
    EXPECT_EQ(nullptr, Create(existing, 2048, 128, 93));
    EXPECT_EQ(4096, QFileInfo(existing).size());
}

TEST_F(VMDKSparseImageTest, OpenRefusesHeadersItCannotRead)
{
    struct Row {
        const char* what;
        qint64 offset;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // Offsets are bytes into the header and values are little-endian. {0, 1, 0, 0} at 44 is 256;
    // {3, 0, 1, 0} at 8 keeps the usual flags 3 and adds bit 16; 0x800000 sectors at 20 are 2^32
    // bytes per grain. Byte 75 is the carriage return of the line-end characters, which a
    // text-mode copy would change.
    const Row rows[] = {
        {"magic", 0, {'K', 'D', 'M', 'X'}, "has invalid format"},
        {"version 2", 4, {2, 0, 0, 0}, "has invalid format"},
        {"text-mode transfer", 75, {'\n'}, "was corrupted"},
        {"grain tables of 256", 44, {0, 1, 0, 0}, "has invalid header, wrong NumGTEsPerGT=256"},
        {"compressed flag", 8, {3, 0, 1, 0}, "is compressed"},
        {"compression algorithm", 77, {1, 0}, "is compressed"},
        {"zero capacity", 12, {0, 0, 0, 0, 0, 0, 0, 0}, "has invalid header"},
        {"grain bytes beyond 32 bits", 20, {0, 0, 0x80, 0, 0, 0, 0, 0}, "has invalid header"},
        {"no redundant directory to read", 48, {0, 0, 0, 0, 0, 0, 0, 0}, "has invalid header"},
    };
    const QString original = Path("orig.vmdk");
    IDiskImage* made = Create(original, 4096, 128, 93);
    ASSERT_NE(nullptr, made);
    made->Release();
    for (const Row& row : rows) {
        const QString path = Path("bad.vmdk");
        // QFile::copy never overwrites, so the copy of the previous row has to go first. A fresh
        // copy keeps each row down to a single fault.
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(original, path));
        Patch(path, row.offset, row.bytes.data(), (qint64)row.bytes.size());
        DiskImageResult code = DiskImageResult::Ok;
        EXPECT_EQ(nullptr, IDiskImage::OpenImage(path, DIMG_OPEN_READ | DIMG_OPEN_WRITE,
                                                 DIMG_TYPE_VMDK_SPARSE_NO_DESCRIPTOR, &code, nullptr))
            << row.what;
        EXPECT_EQ(DiskImageResult::BadFormat, code) << row.what;
        EXPECT_GT(LogCount(row.message), 0) << row.what;
        // The open asked for write access, so a mark still at 0 shows that the header was refused
        // before it was marked.
        EXPECT_EQ(0, HeaderOf(path).uncleanShutdown) << row.what;
    }
}

TEST_F(VMDKSparseImageTest, CleanShutdownMark)
{
    const QString path = Path("m.vmdk");
    IDiskImage* image = Create(path, 4096, 128, 91);
    ASSERT_NE(nullptr, image);
    image->Release();
    const QByteArray closed = Read(path);

    image = IDiskImage::OpenImage(path, DIMG_OPEN_READ, DIMG_TYPE_VMDK_SPARSE, nullptr, nullptr);
    ASSERT_NE(nullptr, image);
    IDiskImage::_Parameters params;
    ASSERT_EQ(DiskImageResult::Ok, image->GetParameters(params));
    EXPECT_EQ(91u, params.Type);
    image->Release();
    // A read-only open leaves every byte as it was, the mark included.
    EXPECT_EQ(closed, Read(path));

    image = IDiskImage::OpenImage(path, DIMG_OPEN_READ | DIMG_OPEN_WRITE, DIMG_TYPE_VMDK_SPARSE, nullptr, nullptr);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(1, HeaderOf(path).uncleanShutdown);
    EXPECT_EQ(DiskImageResult::Ok, image->Close());
    // Read before Release, so it is Close itself that is seen to clear the mark.
    EXPECT_EQ(0, HeaderOf(path).uncleanShutdown);
    image->Release();
}

// A close that could not write the header that calls the image clean says so, and the image keeps
// its unclean mark.
TEST_F(VMDKSparseImageTest, CloseFailsWhenTheCleanHeaderIsNotWritten)
{
    const QString path = Path("h.vmdk");
    IDiskImage* created = Create(path, 4096, 128, 93);
    ASSERT_NE(nullptr, created);
    created->Release();
    ScriptableImage<VMDKSparseImage> image;
    ASSERT_EQ(DiskImageResult::Ok, image.Open(path, DIMG_OPEN_READ | DIMG_OPEN_WRITE));
    EXPECT_EQ(1, HeaderOf(path).uncleanShutdown);
    // Set only after Open, which has to succeed in writing the mark checked above. The header lies
    // below the first data, so the write in Close is hit.
    image.Script()->failWritesBelow = image.FirstDataOffset();
    EXPECT_EQ(DiskImageResult::WriteFailed, image.Close());
    EXPECT_EQ(1, HeaderOf(path).uncleanShutdown);
}

TEST_F(VMDKSparseImageTest, FlushesFailUntilTheTablePageIsWritten)
{
    const QString path = Path("t.vmdk");
    for (uint32_t type : {91u, 93u}) {
        SCOPED_TRACE(type);
        IDiskImage* created = Create(path, 4096, 128, type);
        ASSERT_NE(nullptr, created);
        created->Release();
        ScriptableImage<VMDKSparseImage> image;
        ASSERT_EQ(DiskImageResult::Ok, image.Open(path, DIMG_OPEN_READ | DIMG_OPEN_WRITE));
        // Sector 400 lies in grain 3, 16 sectors from its start.
        ExpectFlushesFailUntilTheTablePageIsWritten(image, path, 3 * 128 + 16);
        // Create refuses an existing file, so the second type needs the path free.
        QFile::remove(path);
    }
}

TEST_F(VMDKSparseImageTest, NewGrainGoesToTheEndAndIntoBothTables)
{
    const QString path = Path("g.vmdk");
    IDiskImage* image = Create(path, 4096, 128, 93);
    ASSERT_NE(nullptr, image);
    const Header h = HeaderOf(path);
    const qint64 end = Read(path).size();
    std::vector<char> data(8 * 512, 'g');
    uint64_t dataSector = 0;
    // Only 8 sectors are written, from sector 16 of grain 3 on. dataSector returns the start of
    // the whole new grain, not the place of the data: the file ended at sector 128, so the grain
    // starts there and sector 400 is found at 144.
    ASSERT_EQ(DiskImageResult::Ok, image->CreateBlock(3 * 128 + 16, dataSector, data.data(), (uint32_t)data.size()));
    EXPECT_EQ((uint64_t)end / 512, dataSector);
    EXPECT_EQ((uint64_t)end / 512 + 16, image->GetDirectOffset(3 * 128 + 16));
    // All bits set means that the grain has no place in the file; grain 2 was never written.
    EXPECT_EQ(~0ULL, image->GetDirectOffset(2 * 128));
    // Grains past the capacity have no table entry to take them.
    EXPECT_EQ(DiskImageResult::InvalidOffset, image->UpdateBATSync(4096, 0));
    EXPECT_EQ(DiskImageResult::Ok, image->Close());
    image->Release();

    const QByteArray file = Read(path);
    // The file grows by a full grain although the data was shorter.
    EXPECT_EQ(end + 128 * 512, file.size());
    EXPECT_EQ((uint32_t)(end / 512), U32At(file, h.rgdOffset + 1, 3));
    EXPECT_EQ((uint32_t)(end / 512), U32At(file, h.gdOffset + 1, 3));
    EXPECT_EQ(0u, U32At(file, h.gdOffset + 1, 2));
    EXPECT_EQ(QByteArray(8 * 512, 'g'), file.mid(end + 16 * 512, 8 * 512));
    EXPECT_EQ(QByteArray(16 * 512, 0), file.mid(end, 16 * 512));
}

TEST_F(VMDKSparseImageTest, GrainAfterACutFileStartsOnTheNextSector)
{
    const QString path = Path("cut.vmdk");
    IDiskImage* image = Create(path, 4096, 128, 93);
    ASSERT_NE(nullptr, image);
    image->Release();
    const qint64 size = Read(path).size() + 100;
    // Lengthens the file by 100 bytes, so that it ends inside a sector. From 65636 bytes the next
    // whole sector is 129, and the grain must start there.
    ASSERT_EQ(0, truncate(path.toLocal8Bit().constData(), size));
    image = IDiskImage::OpenImage(path, DIMG_OPEN_READ | DIMG_OPEN_WRITE, DIMG_TYPE_VMDK_SPARSE_NO_DESCRIPTOR, nullptr,
                                  nullptr);
    ASSERT_NE(nullptr, image);
    std::vector<char> data(512, 'c');
    uint64_t dataSector = 0;
    ASSERT_EQ(DiskImageResult::Ok, image->CreateBlock(0, dataSector, data.data(), 512));
    EXPECT_EQ((uint64_t)(size + 511) / 512, dataSector);
    image->Release();
    EXPECT_EQ(QByteArray(512, 'c'), Read(path).mid((int)dataSector * 512, 512));
}

TEST_F(VMDKSparseImageTest, EntryBeyondTheImageIsUsedAndMarksACheck)
{
    // 256 sectors in grains of 8: data starts at sector 16, so the image ends at sector 272.
    const QString path = Path("o.vmdk");
    IDiskImage* image = Create(path, 256, 8, 93);
    ASSERT_NE(nullptr, image);
    image->Release();
    const Header h = HeaderOf(path);
    ASSERT_EQ(16u, +h.overHead);
    // Makes sector 300 exist in the file while it still lies past the configured end at 272.
    ASSERT_EQ(0, truncate(path.toLocal8Bit().constData(), 400 * 512));
    const uint32_t beyond = 300;
    Patch(path, (h.rgdOffset + 1) * 512, &beyond, 4);
    // Both copies get the same entry for grain 0, so they agree with each other and only the range
    // is odd.
    Patch(path, (h.gdOffset + 1) * 512, &beyond, 4);

    image = IDiskImage::OpenImage(path, DIMG_OPEN_READ | DIMG_OPEN_WRITE, DIMG_TYPE_VMDK_SPARSE_NO_DESCRIPTOR, nullptr,
                                  nullptr);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(300u + 5, image->GetDirectOffset(5));
    EXPECT_GT(LogCount("Error: offset 300 lay out of configured disk size 272"), 0);
    EXPECT_EQ(DiskImageResult::Ok, image->Close());
    image->Release();
    // Marked for a check: the image is not declared clean.
    EXPECT_EQ(1, HeaderOf(path).uncleanShutdown);
}

}  // namespace
