/*
 * Turns a fuzzer's bytes into a file or a descriptor text and drives the library through it. The
 * image entries share one routine that writes the bytes to a work file and opens it three times in
 * turn, so that each later stage sees what the earlier one left on disk. A small owner class
 * closes and releases the image at the end of each stage. The descriptor entry works in memory and
 * is the one that checks a result: a text that doesn't survive being written and read again aborts
 * the run.
 */
#include "diskimage/fuzz/ImageFuzzInput.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <algorithm>
#include <vector>

#include "diskimage/IDiskImage.h"
#include "diskimage/KeyValueDataParser.h"
#include "diskimage/Partition.h"
#include "diskimage/VMDKSparseImage.h"
#include "diskimage/VirtualDisk.h"

namespace {

constexpr uint32_t kReadSectors = 64;
// Writes stage whole blocks; larger ones would make every run slow without reaching new code.
constexpr uint32_t kMaxWriteBlockSectors = 256;
// Bits of the used-blocks map that Compact gets, at most.
constexpr uint64_t kMaxCompactBlocks = 1 << 20;
constexpr uint32_t kCheckOnly = 0x1;
constexpr uint32_t kRepair = 0x2;

// A private folder for the image files, in memory where the host has /dev/shm.
QString WorkFile(const char* name)
{
    // Being static, the folder is made on the first call and removed when the process exits
    // normally. Every input reuses the same file names in it, so two inputs can't run in one
    // process at the same time.
    static QTemporaryDir dir(QDir(QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath())
                                 .filePath(QStringLiteral("zlv-fuzz-XXXXXX")));
    return dir.filePath(QString::fromLatin1(name));
}

bool WriteFile(const QString& path, const uint8_t* data, size_t size)
{
    // O_TRUNC matters because the name is reused: without it the tail of a longer earlier input
    // would stay behind a shorter one.
    const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < size) {
        // write may store less than asked, so the loop continues from where it stopped. An error
        // ends it and the function returns false; an empty input gives an empty file and true.
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    close(fd);
    return done == size;
}

// Results go unchecked throughout: crafted input may fail any call; what counts is that none
// crashes, leaks or reads out of bounds.
class Image {
public:
    Image(const QString& path, uint32_t flags, uint32_t type)
        : m_pImage(IDiskImage::OpenImage(path, flags, type, nullptr, nullptr)), m_Disk(m_pImage)
    {
        // A disk without an image has size 0, which makes HasDisk false, so the helpers skip
        // reading and writing when the parameters can't be had.
        if (m_pImage && failed(m_Disk.Init()))
            m_Disk = VirtualDisk(nullptr);
    }
    ~Image()
    {
        // Runs at the end of each scope in ExerciseImage, so one stage's image is closed before
        // the next opens the same file.
        if (m_pImage) {
            static_cast<void>(m_pImage->Close());
            m_pImage->Release();
        }
    }
    // A copy would close and release the same image a second time.
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    IDiskImage* get() const { return m_pImage; }
    bool HasDisk() const { return m_pImage && m_Disk.Size(); }
    const VirtualDisk& Disk() const { return m_Disk; }

private:
    // Must stay ahead of m_Disk: members are initialised in this order, and m_Disk is built from
    // this pointer.
    IDiskImage* m_pImage;
    VirtualDisk m_Disk;
};

// The first, a middle and the last sectors of the disk.
std::vector<uint64_t> Probes(uint64_t size)
{
    // For 100 sectors n is 64 and the places are 0, 18 and 36, the last ending exactly at 100. A
    // disk of up to 64 sectors gives 0 three times.
    const uint32_t n = (uint32_t)std::min<uint64_t>(size, kReadSectors);
    return {0, (size - n) / 2, size - n};
}

void ReadAround(const Image& image)
{
    if (!image.HasDisk())
        return;
    const VirtualDisk& disk = image.Disk();
    std::vector<char> buffer((size_t)kReadSectors * DIMG_SECTOR_SIZE);
    const uint32_t n = (uint32_t)std::min<uint64_t>(disk.Size(), kReadSectors);
    for (const uint64_t at : Probes(disk.Size()))
        static_cast<void>(disk.Read(at, n, buffer.data()));
}

void WriteAround(const Image& image)
{
    // Images without blocks report a block size of 0 and pass this limit.
    if (!image.HasDisk() || image.Disk().BlockSize() > kMaxWriteBlockSectors)
        return;
    const VirtualDisk& disk = image.Disk();
    std::vector<char> buffer((size_t)8 * DIMG_SECTOR_SIZE, 'w');
    // Probes leaves room for 64 sectors, or the whole disk if smaller, so these 8 or fewer fit at
    // each place.
    const uint32_t n = (uint32_t)std::min<uint64_t>(disk.Size(), 8);
    for (const uint64_t at : Probes(disk.Size()))
        static_cast<void>(disk.Write(at, n, buffer.data()));
    static_cast<void>(image.get()->FlushCache());
}

// The caller makes sure there is an image. Checking and repairing don't need a usable disk size,
// so they come before that test; Compact needs the block count and comes after it.
void CheckAndCompact(const Image& image)
{
    uint32_t duplicated = 0, corrupt = 0, unreferenced = 0, outOfDisk = 0;
    static_cast<void>(image.get()->CheckConsistency(kCheckOnly, duplicated, corrupt, unreferenced, outOfDisk, Callbacker()));
    static_cast<void>(image.get()->CheckConsistency(kRepair, duplicated, corrupt, unreferenced, outOfDisk, Callbacker()));
    const VirtualDisk& disk = image.Disk();
    if (!image.HasDisk() || !disk.BlockSize())
        return;
    // Rounded up so that a partial last block counts: 1000 sectors in blocks of 128 make 8. The
    // bitmap is then rounded up to whole 32-bit words, 4 bytes for these 8 blocks and 8 bytes for
    // 33.
    const uint64_t blocks = (disk.Size() + disk.BlockSize() - 1) / disk.BlockSize();
    // The size comes from the input, so without this limit a tiny file could ask for an enormous
    // bitmap.
    if (blocks > kMaxCompactBlocks)
        return;
    // Every other block counts as unused.
    std::vector<uint8_t> bitmap((size_t)(blocks + 31) / 32 * 4, 0x55);
    static_cast<void>(image.get()->Compact(bitmap.data(), disk.BlockSize(), Callbacker()));
}

// An input that can't be opened for reading is dropped before the writing stage. repairs adds the
// repair and compaction calls.
void ExerciseImage(uint32_t type, const uint8_t* data, size_t size, bool repairs)
{
    const QString path = WorkFile("image");
    if (!WriteFile(path, data, size))
        return;
    {
        Image image(path, DIMG_OPEN_READ, type);
        if (!image.get())
            return;
        ReadAround(image);
        uint32_t a = 0, b = 0, c = 0, d = 0;
        static_cast<void>(image.get()->CheckConsistency(kCheckOnly, a, b, c, d, Callbacker()));
    }
    {
        Image image(path, DIMG_OPEN_READ | DIMG_OPEN_WRITE | DIMG_OPEN_EXCLUSIVE, type);
        if (!image.get())
            return;
        WriteAround(image);
        if (repairs)
            CheckAndCompact(image);
        ReadAround(image);
    }
    // Opened afresh after the writer has closed, so it reads what reached the file and not what
    // the writer held in memory.
    Image again(path, DIMG_OPEN_READ, type);
    if (again.get())
        ReadAround(again);
}

// The embedded descriptor, where the header says it is, as a reader of the image would parse it.
void ParseEmbeddedDescriptor(const uint8_t* data, size_t size)
{
    if (size < sizeof(VMDKSparseImage::SparseExtentHeader))
        return;
    // The header is packed: three 32-bit fields and two 64-bit ones come first, 12 + 16 = 28
    // bytes, and the size follows 8 bytes later. Reading from the bytes needs no alignment of
    // data.
    const uint64_t offset = qFromLittleEndian<quint64>(data + 28);
    const uint64_t sectors = qFromLittleEndian<quint64>(data + 36);
    // Comparing in sectors, before the multiplication, keeps start from overflowing and inside the
    // input.
    if (offset == 0 || offset >= size / DIMG_SECTOR_SIZE)
        return;
    const uint64_t start = offset * DIMG_SECTOR_SIZE;
    // Limits the length to the whole sectors left. With 1636 bytes and offset 1, 1124 bytes remain
    // and at most 1024 are parsed, whatever the header claims.
    const uint64_t length = std::min<uint64_t>(sectors, (size - start) / DIMG_SECTOR_SIZE) * DIMG_SECTOR_SIZE;
    SmartPtr<KeyValueDataParser> parser = VMDKSparseImage::InitVMDKParser();
    QByteArray bytes(reinterpret_cast<const char*>(data), (int)size);
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    if (parser && parser->Parse(KeyValueDataParser::ReadOnly, device, start, length, 1024, 1000))
        parser->GetBlockValues(QStringLiteral("EXTENTS"));
}

QByteArray DumpText(const KeyValueDataParser& parser)
{
    QByteArray bytes;
    QBuffer device(&bytes);
    device.open(QIODevice::WriteOnly);
    parser.Dump(device, 0);
    return bytes;
}

bool ParseText(KeyValueDataParser& parser, KeyValueDataParser::OpenMode mode, const QByteArray& text)
{
    // QBuffer works on a QByteArray it may change, hence the copy of the const text.
    QByteArray bytes = text;
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    return parser.Parse(mode, device, 0, 0, 1024, 1000);
}

}  // namespace

void fuzzVhdInput(const uint8_t* data, size_t size)
{
    ExerciseImage(DIMG_TYPE_VHD_DYNAMIC, data, size, false);
}

void fuzzVmdkInput(const uint8_t* data, size_t size)
{
    ParseEmbeddedDescriptor(data, size);
    ExerciseImage(DIMG_TYPE_VMDK_SPARSE, data, size, false);
}

void fuzzExpandingInput(const uint8_t* data, size_t size)
{
    ExerciseImage(DIMG_TYPE_EXPANDING, data, size, true);
}

void fuzzPartitionInput(const uint8_t* data, size_t size)
{
    const QString path = WorkFile("disk");
    if (!WriteFile(path, data, size))
        return;
    Image image(path, DIMG_OPEN_READ, DIMG_TYPE_PLAIN);
    if (!image.get())
        return;
    CPartition::Map partitions;
    static_cast<void>(CPartition::EnumeratePartitions(image.get(), partitions));
    CPartition::DumpParts(partitions);
}

void fuzzDescriptorInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    // The first byte picks one of three modes, 4 giving mode 1 for example. An input of one byte
    // leaves an empty text.
    const auto mode = (KeyValueDataParser::OpenMode)(data[0] % 3);
    const QByteArray text(reinterpret_cast<const char*>(data) + 1, (int)(size - 1));
    SmartPtr<KeyValueDataParser> parser = VMDKSparseImage::InitVMDKParser();
    if (!parser || !ParseText(*parser, mode, text))
        return;
    const QByteArray first = DumpText(*parser);
    // What was written back reads back the same.
    SmartPtr<KeyValueDataParser> again = VMDKSparseImage::InitVMDKParser();
    // Two dumps are compared, not the dump with the input, because the first may change the form,
    // such as adding quotes to a header value. abort makes a difference count as a crash for the
    // fuzzer.
    if (!again || !ParseText(*again, mode, first) || DumpText(*again) != first)
        abort();

    QStringList keys;
    for (const char* block : {"HEADER", "EXTENTS", "DDB"}) {
        const QString name = QString::fromLatin1(block);
        parser->GetBlockValues(name);
        if (parser->GetBlockKeys(name, keys) && !keys.isEmpty()) {
            uint32_t index = 0;
            parser->GetLineIdx(name, keys.first(), index);
            parser->GetLineByIdx(name, index);
            // keys was filled before this rename, so in a block of one line the removal below asks
            // for the old name.
            parser->SetKey(name, keys.first(), keys.first() + QStringLiteral("x"));
            parser->RemoveLine(name, keys.last());
        }
    }
    parser->InsertLine(QStringLiteral("DDB"), QStringLiteral("ddb.fuzz"), {QStringLiteral("1")});
    parser->InsertLine(QStringLiteral("HEADER"), QStringLiteral("CID"), {QStringLiteral("0badcafe")});
    // Fixed in size, so that a longer descriptor meets the limit passed to Dump.
    char buffer[2048];
    parser->Dump(buffer, sizeof(buffer), 0);
    parser->ClearBlock(QStringLiteral("EXTENTS"));
    DumpText(*parser);
}
