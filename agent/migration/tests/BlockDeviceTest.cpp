// Block-device I/O on files and /dev/null, with the kernel's size requests played through the
// query seam where this machine cannot make such a device. Loop devices: migtool_block_test.sh.

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

#include "agent/migration/BlockDevice.h"
#include "testsupport/TestFiles.h"
#include "testsupport/TraceLogCapture.h"

namespace {

using namespace DiskImageFile;

const Global::ErrorCode kSuccess = Global::ErrorSuccess;
const Global::ErrorCode kFailed = Global::ErrorFailed;

// Restores the level in its destructor, so a failed ASSERT, which returns from the test at once,
// does not leave the changed level to the tests that follow.
class LogLevelGuard {
public:
    explicit LogLevelGuard(int level) : m_nOld(GetLogLevel()) { SetLogLevel(level); }
    ~LogLevelGuard() { SetLogLevel(m_nOld); }

private:
    int m_nOld;
};

class BlockDeviceTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a directory to put its files
    // in.
    void SetUp() override { ASSERT_TRUE(m_Dir.isValid()); }

    // A file of the given size whose sectors differ: each 512 bytes hold their sector number.
    QByteArray MakeFile(const char* name, qint64 size)
    {
        QByteArray bytes(size, '\0');
        // Sector n is filled with the low byte of n + 1, so sector 0 differs from a hole and
        // neighbours differ from each other; the pattern repeats after 256 sectors. The minimum
        // shortens the last fill: a file of 1000 bytes gets 512 and then 488.
        for (qint64 at = 0; at < size; at += 512)
            memset(bytes.data() + at, int((at / 512 + 1) & 0xFF), (size_t)std::min<qint64>(512, size - at));
        return WriteFile(name, bytes, size);
    }
    // Sparse beyond the given bytes.
    QByteArray WriteFile(const char* name, const QByteArray& bytes, qint64 size)
    {
        const QString path = m_Dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Extends the file without writing data, so even the 64 MiB case costs almost nothing.
        file.resize(size);
        return QFile::encodeName(path);
    }
    static QByteArray FileBytes(const QByteArray& path) { return readFile(QFile::decodeName(path)); }

    QTemporaryDir m_Dir;
    TraceLogCapture m_Log;
};

// Tells only whether the number is in use: if another open got the same number meanwhile, this
// says true for the wrong file. Callers must check before anything else can be opened.
bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

// Open() puts the new device into the holder only once it is open. A failure leaves the former
// device in place with its descriptor valid; a success closes the former one.
TEST_F(BlockDeviceTest, OpenReplacesTheHoldersDeviceOnlyOnSuccess)
{
    LogLevelGuard level(3);
    const QByteArray first = MakeFile("first.img", 4096), second = MakeFile("second.img", 4096);
    std::unique_ptr<CBlockDevice> holder;
    ASSERT_EQ(kSuccess, CBlockDevice::Open({first}, holder));
    ASSERT_TRUE(holder);
    const int firstFd = holder->GetFd();
    EXPECT_EQ(O_RDWR, fcntl(firstFd, F_GETFL) & O_ACCMODE);
    EXPECT_TRUE(fcntl(firstFd, F_GETFD) & FD_CLOEXEC) << "a disk must not leak into the commands the agent runs";
    EXPECT_TRUE(m_Log.contains(QStringLiteral("Opened disk fd=%1 '%2'").arg(firstFd).arg(QString(first))));

    CBlockDevice* kept = holder.get();
    const QByteArray missing = QFile::encodeName(m_Dir.filePath("missing.img"));
    EXPECT_EQ(kFailed, CBlockDevice::Open({missing}, holder));
    EXPECT_EQ(kept, holder.get());
    EXPECT_TRUE(IsOpen(firstFd));
    EXPECT_TRUE(m_Log.contains(
        QStringLiteral("Failed to open block device %1: No such file or directory").arg(QString(missing))));

    // The second member asks for read-only access, which the access mode below confirms; without
    // it the device is opened for reading and writing.
    ASSERT_EQ(kSuccess, CBlockDevice::Open({second, true}, holder));
    // `kept` may point to a destroyed object by now and is compared only as an address. The new
    // device was made while the old one still existed, so neither the address nor the descriptor
    // number can be the same.
    EXPECT_NE(kept, holder.get());
    EXPECT_FALSE(IsOpen(firstFd)) << "the replaced device is closed";
    EXPECT_EQ(O_RDONLY, fcntl(holder->GetFd(), F_GETFL) & O_ACCMODE);
    EXPECT_EQ(1, m_Log.count("Closed block device"));
}

TEST_F(BlockDeviceTest, CloseReportsEachFailure)
{
    LogLevelGuard level(3);
    // A negative descriptor is refused with a line of its own, not with the system's error text.
    CBlockDevice invalid(-1);
    EXPECT_EQ(kFailed, invalid.Close());
    EXPECT_TRUE(m_Log.contains("Wrong file descriptor to close"));

    // Opened and closed at once to get a number that was valid and no longer is. Nothing may open
    // a file before stale.Close(), or that call would close the newcomer.
    const int unused = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(unused, 0);
    close(unused);
    CBlockDevice stale(unused);
    EXPECT_EQ(kFailed, stale.Close());
    EXPECT_TRUE(m_Log.contains("Failed to close block device: Bad file descriptor"));

    std::unique_ptr<CBlockDevice> device;
    ASSERT_EQ(kSuccess, CBlockDevice::Open({MakeFile("a.img", 512)}, device));
    const int fd = device->GetFd();
    m_Log.mark();
    EXPECT_EQ(kSuccess, device->Close());
    EXPECT_FALSE(IsOpen(fd));
    EXPECT_TRUE(m_Log.contains("Closed block device"));
    // After a successful close the object has given up its descriptor. The second Close() fails
    // and the destructor logs nothing more, so the count below stays at one; closing the number
    // again could hit a file opened since.
    EXPECT_EQ(kFailed, device->Close()) << "a closed descriptor is never closed twice";
    device.reset();
    EXPECT_EQ(1, m_Log.count("Closed block device"));
}

// No descriptor is needed, since construction queries nothing: sector size and last sector stay 0
// until GetParams() succeeds.
TEST_F(BlockDeviceTest, IoStartsWithTheInterfaceDefaults)
{
    CBlockDeviceIo io(-1);
    EXPECT_EQ(0u, io.GetSectorSize());
    EXPECT_EQ(0u, io.GetLastSector());
    const UFdisk::BiosLocus locus = io.GetBiosMaxLocus();
    EXPECT_EQ(63, locus.sector);
    EXPECT_EQ(15, locus.head);
    EXPECT_EQ(0u, locus.cylinder);
    for (int code : {0, 1, 0x1234, -1})
        EXPECT_EQ(Global::ErrorNotImplemented, io.IoControl(code, nullptr));
}

// The size is rounded down to whole sectors: 1000 / 512 gives 1, 511 gives 0, and 64 MiB gives
// 67108864 / 512 = 131072.
TEST_F(BlockDeviceTest, FilesCountWhole512ByteSectors)
{
    const struct {
        qint64 bytes;
        uint64_t sectors;
    } rows[] = {{0, 0}, {511, 0}, {1000, 1}, {1024, 2}, {64 << 20, 131072}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        std::unique_ptr<CBlockDevice> device;
        // The rows share one file name; opening it write-only truncates it, so nothing is left
        // from the row before.
        ASSERT_EQ(kSuccess, CBlockDevice::Open({WriteFile("f.img", {}, row.bytes), true}, device));
        DiskParameters params = {};
        ASSERT_TRUE(device->CreateIo()->GetParams(params));
        // The geometry is the same for each size and does not multiply up to it. Only
        // sizeInSectors tells how big the disk is.
        EXPECT_EQ(255u, params.heads);
        EXPECT_EQ(63u, params.sectorsPerTrack);
        EXPECT_EQ(1u, params.cylinders);
        EXPECT_EQ(512u, params.sectorSize);
        EXPECT_EQ(row.sectors, params.sizeInSectors);
        EXPECT_TRUE(m_Log.contains(QStringLiteral("Disk size (file) = 512 * %1").arg(row.sectors)));
    }
}

// A block device as the kernel might describe it; each request answers a value or an errno.
struct FakeQueries : IBlockDeviceQueries {
    // Each error field is 0 for success or the errno that its query returns.
    int statError = 0;
    int sectorError = 0, sectorSize = 512;
    int sizeError = 0;
    long size512 = 0;
    int size64Error = 0;
    uint64_t size64 = 0;

    int Stat(int, struct stat64& st) const override
    {
        memset(&st, 0, sizeof st);
        // The block-device type sends the I/O object to the size queries below instead of the
        // length of a file.
        st.st_mode = S_IFBLK | 0600;
        return statError;
    }
    int SectorSize(int, int& bytes) const override
    {
        bytes = sectorSize;
        return sectorError;
    }
    int SizeIn512Sectors(int, long& sectors) const override
    {
        sectors = size512;
        return sizeError;
    }
    // Like the other queries, this fills in its value even when it answers an error, so a caller
    // that ignored the error would use it: with 1 << 20 bytes and ENOTTY the size would come out
    // as 2048 sectors instead of the expected 100.
    int SizeInBytes(int, uint64_t& bytes) const override
    {
        bytes = size64;
        return size64Error;
    }
};

// One device and what GetParams() must make of it. The sector size and count are compared only
// when `ok` is set; `line` must appear in the log either way and may be just a part of the logged
// line.
struct SizeRow {
    const char* name;
    FakeQueries device;
    bool ok;
    uint32_t sectorSize;
    uint64_t sectors;
    const char* line;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of dumping
// its bytes.
void PrintTo(const SizeRow& row, std::ostream* os)
{
    *os << row.name;
}

class DeviceSizeTest : public BlockDeviceTest, public ::testing::WithParamInterface<SizeRow> {};

TEST_P(DeviceSizeTest, FollowsTheKernelsAnswers)
{
    const SizeRow& row = GetParam();
    // Descriptor 7 need not be open, because the row's object answers the queries; the number
    // shows up only in the fstat failure's line. The I/O object refers to the queries rather than
    // copying them, so they must outlive it.
    CBlockDeviceIo io(7, row.device);
    DiskParameters params = {};
    EXPECT_EQ(row.ok, io.GetParams(params));
    if (row.ok) {
        EXPECT_EQ(row.sectorSize, params.sectorSize);
        EXPECT_EQ(row.sectors, params.sizeInSectors);
    }
    EXPECT_TRUE(m_Log.contains(QString::fromLatin1(row.line))) << m_Log.text().toStdString();
}

// `size512` counts units of 512 bytes whatever the sector size is, while `size64` is in bytes.
FakeQueries Device(long size512, uint64_t size64, int sizeError = 0, int size64Error = 0, int sectorSize = 512)
{
    FakeQueries q;
    q.size512 = size512;
    q.size64 = size64;
    q.sizeError = sizeError;
    q.size64Error = size64Error;
    q.sectorSize = sectorSize;
    return q;
}

// Starts from a consistent device, 8 * 512 = 4096 bytes, and sets only the error chosen by the
// member pointer, so a failure can be traced to that query. With value 0 and sector size 0 the
// query succeeds and the size itself is what must be refused.
FakeQueries Failing(int FakeQueries::*error, int value, int sectorSize = 512)
{
    FakeQueries q = Device(8, 4096);
    q.*error = value;
    q.sectorSize = sectorSize;
    return q;
}

// The byte size wins when it is usable: 64 MiB / 512 = 131072, or / 4096 = 16384. If it fails, is
// zero or equals the 512-byte count, the count is taken; equal numbers of 131072 mean that many
// sectors, not 131072 / 512 = 256. EFBIG from the count is tolerated, since the count may not fit
// its type: 5 << 40 bytes give 5 << 31 = 10737418240 sectors. With no bytes either, the disk is
// empty but the call succeeds. Other errors of the count fail it.
const SizeRow kSizeRows[] = {
    {"BytesGiveTheSize", Device(131072, 64u << 20), true, 512, 131072, "Disk size (block device) = 512 * 131072"},
    {"SameNumberTakesTheCount", Device(131072, 131072), true, 512, 131072, "Disk size (block device) = 512 * 131072"},
    {"NoBytesTakesTheCount", Device(100, 0), true, 512, 100, "Disk size (block device) = 512 * 100"},
    {"FailedBytesTakeTheCount", Device(100, 1 << 20, 0, ENOTTY), true, 512, 100, "* 100"},
    {"TooBigTakesTheBytes", Device(-1, 5ull << 40, EFBIG), true, 512, 5ull << 31, "* 10737418240"},
    {"TooBigWithoutBytesIsEmpty", Device(-1, 0, EFBIG, EIO), true, 512, 0, "Disk size (block device) = 512 * 0"},
    {"OtherSizeErrorFails", Device(0, 0, EIO), false, 0, 0, "Failed to detect disk size: Input/output error"},
    {"LargeSectorsCountDeviceSectors", Device(131072, 64u << 20, 0, 0, 4096), true, 4096, 16384,
     "Disk size (block device) = 4096 * 16384"},
    {"SectorSizeFails", Failing(&FakeQueries::sectorError, ENOTTY), false, 0, 0,
     "Failed to get sector size: Inappropriate ioctl for device"},
    {"ZeroSectorSizeFails", Failing(&FakeQueries::sectorError, 0, 0), false, 0, 0,
     "Failed to get sector size: Invalid argument"},
    {"StatFails", Failing(&FakeQueries::statError, EBADF), false, 0, 0, "Failed to fstat FD=7: Bad file descriptor"},
};

// The names become parts of test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Rows, DeviceSizeTest, ::testing::ValuesIn(kSizeRows),
                         [](const ::testing::TestParamInfo<SizeRow>& info) { return info.param.name; });

TEST_F(BlockDeviceTest, TransfersMoveWholeSectorsAtTheirOffset)
{
    LogLevelGuard level(3);
    const QByteArray path = MakeFile("disk.img", 16 * 512);
    std::unique_ptr<CBlockDevice> device;
    ASSERT_EQ(kSuccess, CBlockDevice::Open({path}, device));
    auto io = device->CreateIo();
    QByteArray buffer(2 * 512, 'x');
    // GetParams() has to come first: offsets are sector numbers times the sector size, which is
    // still 0 here, as the logged ss=0 shows.
    EXPECT_EQ(kFailed, io->Read(3, buffer.data(), 2)) << "no transfer before the sector size is known";
    EXPECT_TRUE(m_Log.contains("Failed read block disk (b=3, s=2, ss=0)"));

    DiskParameters params;
    ASSERT_TRUE(io->GetParams(params));
    // Sector 3 starts at byte 3 * 512 = 1536, the seek value in the log line.
    ASSERT_EQ(kSuccess, io->Read(3, buffer.data(), 2));
    EXPECT_EQ(FileBytes(path).mid(3 * 512, 2 * 512), buffer);
    EXPECT_TRUE(m_Log.contains("Read disk  (b=3, s=2, ss=512 , uiss=0 , seek=1536)"));

    const QByteArray written(3 * 512, 'w');
    // Sectors 13 to 15 are the last three of the 16, so the write ends exactly at the end of the
    // file and must not lengthen it.
    ASSERT_EQ(kSuccess, io->Write(13, written.constData(), 3));
    EXPECT_TRUE(io->Flush());
    const QByteArray after = FileBytes(path);
    EXPECT_EQ(written, after.mid(13 * 512));
    EXPECT_EQ(16 * 512, after.size());
    // A transfer of nothing succeeds and leaves the null buffer alone.
    EXPECT_EQ(kSuccess, io->Read(0, nullptr, 0));
}

TEST_F(BlockDeviceTest, TransfersFailWithTheirLine)
{
    std::unique_ptr<CBlockDevice> device;
    // 1000 bytes hold sector 0 whole and 488 bytes of sector 1.
    ASSERT_EQ(kSuccess, CBlockDevice::Open({MakeFile("short.img", 1000), true}, device));
    auto io = device->CreateIo();
    DiskParameters params;
    ASSERT_TRUE(io->GetParams(params));
    QByteArray buffer(4 * 512, '\0');

    // The partial last sector is no sector: a read that reaches it ends short.
    EXPECT_EQ(kFailed, io->Read(1, buffer.data(), 1));
    EXPECT_TRUE(m_Log.contains("Failed read block disk (b=1, s=1, ss=512)  end of the disk reached"));
    EXPECT_EQ(kFailed, io->Read(0, buffer.data(), 4));

    // The kernel answers EBADF for a write to a descriptor that is open only for reading, hence
    // the text about a bad descriptor although it is open.
    EXPECT_EQ(kFailed, io->Write(0, buffer.constData(), 1));
    EXPECT_TRUE(m_Log.contains("Failed write to block disk (b=0, s=1, ss=512)  Bad file descriptor"))
        << "opened read-only";

    // 2^60 sectors of 512 bytes are 2^69 bytes, more than 64 bits hold. The product wraps to 0, so
    // the expected line says seek=0; the range must be judged before multiplying, or the read
    // would quietly start at sector 0.
    const uint64_t huge = 1ull << 60;
    EXPECT_EQ(kFailed, io->Read(huge, buffer.data(), 1));
    EXPECT_TRUE(m_Log.contains(QStringLiteral("Failed seek disk  (b=%1, s=1, ss=512 seek=%2)  Value too large")
                                   .arg(huge)
                                   .arg(huge * 512)));
    // Here the offset is fine and the length is what does not fit. The refusal comes before any
    // transfer, so the buffer of four sectors is not overrun.
    EXPECT_EQ(kFailed, io->Read(0, buffer.data(), huge));
    EXPECT_TRUE(m_Log.contains(QStringLiteral("Failed seek disk  (b=0, s=%1, ss=512 seek=0)").arg(huge)));
}

TEST_F(BlockDeviceTest, AFailedGetParamsKeepsTheLastSectorSize)
{
    const QByteArray path = MakeFile("disk.img", 4 * 4096);
    std::unique_ptr<CBlockDevice> device;
    ASSERT_EQ(kSuccess, CBlockDevice::Open({path, true}, device));
    // Scripted answers over a real file: 32 * 512 and 4 * 4096 are both 16384 bytes, so the
    // answers agree with the file while the sector size is 4096.
    FakeQueries queries = Device(32, 4 * 4096, 0, 0, 4096);
    CBlockDeviceIo io(device->GetFd(), queries);
    DiskParameters params;
    ASSERT_TRUE(io.GetParams(params));
    // Takes effect on the existing I/O object, which holds a reference to `queries`.
    queries.sizeError = EIO;
    EXPECT_FALSE(io.GetParams(params));
    QByteArray sector(4096, '\0');
    // Sector 2 must still mean byte 8192. Had the failed query reset the sector size to 0, the
    // read would be refused; at 512 it would start at byte 1024, where the pattern differs.
    ASSERT_EQ(kSuccess, io.Read(2, sector.data(), 1));
    EXPECT_EQ(FileBytes(path).mid(2 * 4096, 4096), sector);
}

// The kernel's count of bytes this thread has passed to write calls. If it cannot be read, both
// readings are 0 and the comparison fails, so a missing counter does not pass as success.
uint64_t ThreadBytesWritten()
{
    QFile io(QStringLiteral("/proc/thread-self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toULongLong();
    return 0;
}

TEST_F(BlockDeviceTest, OneTransferMovesMoreThanFourGiB)
{
    // 8388609 * 512 = 4294967808, which is 2^32 + 512; a length kept in 32 bits would shrink to
    // 512. Linux also moves at most 2147479552 bytes in one write call, so the transfer has to go
    // on after short writes, at least three calls in all.
    const uint64_t sectors = 8388609;   // 4 GiB and one sector
    const size_t bytes = sectors * 512;
    // Never touched: the pages stay unallocated while the kernel copies nothing out of them.
    void* source = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(MAP_FAILED, source);
    std::unique_ptr<CBlockDevice> device;
    ASSERT_EQ(kSuccess, CBlockDevice::Open({"/dev/null"}, device));
    auto io = device->CreateIo();
    DiskParameters params;
    ASSERT_TRUE(io->GetParams(params));
    // The byte count above assumes 512-byte sectors, so another size would make the comparison
    // meaningless.
    ASSERT_EQ(512u, params.sectorSize);

    // The counter includes whatever this thread writes, so nothing else may write between the two
    // readings.
    const uint64_t before = ThreadBytesWritten();
    EXPECT_EQ(kSuccess, io->Write(0, source, sectors));
    EXPECT_EQ(bytes, ThreadBytesWritten() - before) << "every byte passed to the kernel";
    munmap(source, bytes);
}

}   // namespace
