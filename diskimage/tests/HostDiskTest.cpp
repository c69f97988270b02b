// Host disks (type 4) and partitions (type 5) as images: a read-only loop device made by the
// test, and files standing in for devices the process cannot use.

#include <linux/fs.h>
#include <sys/ioctl.h>

#include <stdio.h>

#include <QFileInfo>

#include "diskimage/IDiskImage.h"
#include "diskimage/tests/DiskImageTestSupport.h"

namespace {

// Opens host disks and partitions through the image library, using a loop device made with losetup
// for the working case and plain files or missing paths for the failures. Shell commands run
// through a helper that returns their output without trailing blanks and line ends, so a printed
// device path can go straight into the next command. The disk tests take the size from the device,
// while the partition tests take it from a parent callback. Image references are held by a small
// guard, so an assertion that leaves a test early still releases them.
std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char chunk[256];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        out.append(chunk, n);
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// Owns one sector of memory aligned to DIMG_IO_ALIGNMENT for the ReadDirect calls.
struct AlignedSector {
    AlignedSector()
    {
        // On failure posix_memalign leaves the pointer without a defined value, so it is set to
        // null, which free accepts.
        if (posix_memalign(&data, DIMG_IO_ALIGNMENT, DIMG_SECTOR_SIZE) != 0)
            data = nullptr;
    }
    ~AlignedSector() { free(data); }
    void* data = nullptr;
};

// Releases the image at the end of the scope; after a failed open the pointer is null and nothing
// is released.
struct ImageRef {
    ~ImageRef()
    {
        if (image)
            image->Release();
    }
    IDiskImage* image = nullptr;
};

// A file of 16387 sectors on a read-only loop device; the last sector carries a pattern.
class LoopDiskTest : public DiskImageTest {
protected:
    // An odd count, 16387 * 512 = 8390144 bytes, so a size rounded to a larger power-of-two unit
    // would show up in the checks.
    static constexpr uint64_t kSectors = 16387;

    void SetUp() override
    {
        DiskImageTest::SetUp();
        m_File = MakeFile("backing.img", kSectors * 512);
        QFile file(m_File);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The last sector starts at 16386 * 512 = 8389632.
        file.seek((kSectors - 1) * 512);
        file.write(QByteArray(512, 'z'));
        // Closing writes out what QFile still buffers, before losetup attaches the file.
        file.close();
        // losetup picks a free device, attaches the file read-only and prints the device path,
        // which becomes m_Loop.
        m_Loop = RunCommand("losetup -f --show -r '" + m_File.toStdString() + "'");
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test. Empty output from a failed command stops the test here.
        ASSERT_EQ(0u, m_Loop.rfind("/dev/loop", 0)) << "losetup: " << m_Loop;
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp stopped at a failed assertion, so the device is detached
        // only if a device path was really obtained.
        if (m_Loop.rfind("/dev/loop", 0) == 0)
            RunCommand("losetup -d " + m_Loop);
        DiskImageTest::TearDown();
    }

    QString m_File;
    std::string m_Loop;
};

TEST_F(LoopDiskTest, OpensWithTheDeviceSize)
{
    ImageRef ref;
    // Starts from a value other than Ok, so the check below passes only if OpenImage writes its
    // result.
    DiskImageResult code = asDiskImageResult(~0u);
    const QString loop = QString::fromStdString(m_Loop);
    ref.image = IDiskImage::OpenImage(loop, DIMG_OPEN_READ, DIMG_TYPE_PHYSICAL_DISK, &code, nullptr);
    ASSERT_NE(nullptr, ref.image) << diskImageResultName(code);
    EXPECT_EQ(DiskImageResult::Ok, code);

    IDiskImage::_Parameters params;
    ASSERT_EQ(DiskImageResult::Ok, ref.image->GetParameters(params));
    // The size in bytes comes from blockdev, a second source beside the constant the backing file
    // was made with.
    const uint64_t bytes = std::stoull(RunCommand("blockdev --getsize64 " + m_Loop));
    EXPECT_EQ(bytes / 512, params.Size);
    EXPECT_EQ(kSectors, params.Size);
    EXPECT_EQ(DIMG_TYPE_PHYSICAL_DISK, params.Type);
    EXPECT_EQ(2048u, params.BlockSize);
    EXPECT_EQ(loop, params.Name);

    AlignedSector sector;
    ASSERT_EQ(DiskImageResult::Ok, ref.image->ReadDirect(sector.data, 512, kSectors - 1));
    EXPECT_EQ(QByteArray(512, 'z'), QByteArray(static_cast<const char*>(sector.data), 512));
    // Sector numbers count from 0, so kSectors is the first one past the end.
    EXPECT_EQ(DiskImageResult::ReadFailed, ref.image->ReadDirect(sector.data, 512, kSectors));

    // A host disk is never created, resized or re-cached through the library.
    EXPECT_EQ(DiskImageResult::Ok, ref.image->Create(params, DIMG_OPEN_READ | DIMG_OPEN_WRITE, Callbacker()));
    // These two calls answer NotSupported, whereas Create above reports Ok.
    EXPECT_EQ(DiskImageResult::NotSupported, ref.image->SetCachingPolicy(ZLV_CACHING_SEQUENTIAL));
    EXPECT_EQ(DiskImageResult::NotSupported, ref.image->IncreaseCapacity(kSectors + 1, Callbacker()));
    EXPECT_EQ(DiskImageResult::Ok, ref.image->FlushCache());
    // Since Create reports Ok, the backing file is measured again: it must still have its 8390144
    // bytes.
    EXPECT_EQ(kSectors * 512, (uint64_t)QFileInfo(m_File).size());
}

// Paths a host disk cannot be opened from: each iteration fails the same way, three times.
struct UnusableDiskCase {
    const char* name;
    const char* path;        // inside the test folder; "" for an empty path
    bool regularFile;        // made as a plain file (and linked to when path names a link)
    DiskImageResult code;
    std::vector<const char*> lines;   // each logged once per iteration
    // Expected count for each entry in lines; 0 means that the text must not appear in the log.
    int iterations;
};

// GoogleTest finds this function by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const UnusableDiskCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnusableDiskTest : public DiskImageTest, public ::testing::WithParamInterface<UnusableDiskCase> {};

TEST_P(UnusableDiskTest, FailsAfterThreeIterations)
{
    const UnusableDiskCase& c = GetParam();
    QString path;
    if (*c.path) {
        path = Path(c.path);
        // MakeFile always makes file.img. If the case names another path, such as hdc, that path
        // becomes a link to it, so the same content is opened under a different name.
        if (c.regularFile) {
            const QString file = MakeFile("file.img", 1 << 20);
            if (file != path) {
                ASSERT_TRUE(QFile::link(file, path));
            }
        }
    }
    // No row expects Ok, so a code that OpenImage left unwritten would fail the comparison.
    DiskImageResult code = DiskImageResult::Ok;
    ImageRef ref;
    ref.image = IDiskImage::OpenImage(path, DIMG_OPEN_READ, DIMG_TYPE_PHYSICAL_DISK, &code, nullptr);
    EXPECT_EQ(nullptr, ref.image);
    EXPECT_EQ(c.code, code);
    for (const char* line : c.lines)
        EXPECT_EQ(c.iterations, LogCount(line)) << line << "\n" << LogText().constData();
}

// The name steers the path taken: a plain file reached as hdc fails at HDIO_GET_IDENTITY, and the
// same kind of file as file.img fails at BLKGETSIZE. A missing path fails earlier, in the local
// open, and goes on to the dispatcher. The empty path is refused before any of these lines is
// logged. Case names become part of the test names, so they hold letters only.
INSTANTIATE_TEST_SUITE_P(
    Rows, UnusableDiskTest,
    ::testing::Values(
        UnusableDiskCase{"MissingTriesTheDispatcher", "missing", false, DiskImageResult::NotImplemented,
                         {"Local open failed, try remotely via dispatcher (root)",
                          "Open via dispatcher failed: 0x80000008"},
                         3},
        UnusableDiskCase{"IdeNameWithoutIdentity", "hdc", true, DiskImageResult::IdentityMismatch,
                         {"HDIO_GET_IDENTITY ioctl failed", "Fill disk parameters failed: 0x80024003"}, 3},
        UnusableDiskCase{"NotABlockDevice", "file.img", true, DiskImageResult::InvalidParam,
                         {"BLKGETSIZE ioctl failed", "Fill disk parameters failed: 0x80021011"}, 3},
        UnusableDiskCase{"EmptyPath", "", false, DiskImageResult::InvalidParam, {"Local open failed", "Fill disk parameters"},
                         0}),
    [](const ::testing::TestParamInfo<UnusableDiskCase>& info) { return std::string(info.param.name); });

// Describes a partition of 100 sectors starting at sector 10 of its disk.
class FakeParent : public IImageCallback {
public:
    int GetFileKind() override { return ZLV_FILE_KIND_DEFAULT; }
    uint64_t GetStartSector() override { return 10; }
    // The end is exclusive: 110 - 10 = 100 sectors, the length of the backing file in the tests.
    uint64_t GetEndSector() override { return 110; }
    uint32_t GetBlockSize() override { return 64; }
};

// With a null callback there is nothing to give the partition its range, so the open ends with
// NoParent and a single log line, although the file itself exists.
TEST_F(DiskImageTest, PartitionNeedsAParent)
{
    const QString file = MakeFile("part.img", 100 * 512);
    DiskImageResult code = DiskImageResult::Ok;
    ImageRef ref;
    ref.image = IDiskImage::OpenImage(file, DIMG_OPEN_READ, DIMG_TYPE_PARTITION, &code, nullptr);
    EXPECT_EQ(nullptr, ref.image);
    EXPECT_EQ(DiskImageResult::NoParent, code);
    EXPECT_EQ(1, LogCount("Operation is not allowed for partition, opened as image"));
}

TEST_F(DiskImageTest, PartitionFromItsParent)
{
    const QString file = MakeFile("part.img", 100 * 512);
    FakeParent parent;
    DiskImageResult code = DiskImageResult::Ok;
    ImageRef ref;
    ref.image = IDiskImage::OpenImage(file, DIMG_OPEN_READ, DIMG_TYPE_PARTITION, &code, &parent);
    ASSERT_NE(nullptr, ref.image) << diskImageResultName(code);
    IDiskImage::_Parameters params;
    ASSERT_EQ(DiskImageResult::Ok, ref.image->GetParameters(params));
    // Size and block size follow the parent's answers: 110 - 10 = 100, and 64 where the loop disk
    // reported 2048.
    EXPECT_EQ(100u, params.Size);
    EXPECT_EQ(64u, params.BlockSize);
    EXPECT_EQ(DIMG_TYPE_PARTITION, params.Type);
    EXPECT_EQ(file, params.Name);
    AlignedSector sector;
    // Sector numbers are relative to the opened file. Sector 99 is its last one; if the start
    // sector 10 were added, the read would land at 109, past the end.
    EXPECT_EQ(DiskImageResult::Ok, ref.image->ReadDirect(sector.data, 512, 99));
    EXPECT_EQ(DiskImageResult::ReadFailed, ref.image->ReadDirect(sector.data, 512, 100));
    EXPECT_EQ(DiskImageResult::NotSupported, ref.image->SetCachingPolicy(ZLV_CACHING_SEQUENTIAL));

    // Described only: nothing is opened, not even a missing device.
    ASSERT_EQ(DiskImageResult::Ok, ref.image->Open(Path("missing"), DIMG_OPEN_READ | DIMG_OPEN_FAKE));
    // IsOpened is reached through the base class, hence the cast. The earlier open of part.img
    // does not count any more after the fake one.
    EXPECT_FALSE(dynamic_cast<CDiskImageBase*>(ref.image)->IsOpened());
    EXPECT_EQ(1, LogCount("Open: fake open of device"));
    EXPECT_EQ(0, LogCount("device open error"));
}

}  // namespace
