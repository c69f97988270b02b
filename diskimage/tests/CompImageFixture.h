/*
 * Checks an expanding image against a plain file that gets the same writes at the same offsets.
 * The fixture keeps the images a test makes, the shadow's descriptor and a list of written ranges;
 * Write feeds all of them and the Expect methods read them back. Create has to come before Write
 * or a comparison, since it opens the shadow, while Open only adds another image. The free helpers
 * read or patch the image file behind the library's back, so tests can see and damage what is on
 * disk.
 */
#pragma once
// Expanding-image fixture shared by the test programs: an image beside a raw shadow file that
// receives every write alongside it, and helpers that reach the file directly.

#include <algorithm>
#include <random>

#include "DiskImageTestSupport.h"
#include "diskimage/DiskImageComp.h"
#include "diskimage/VirtualDisk.h"

namespace {

constexpr uint32_t kRW = DIMG_OPEN_READ | DIMG_OPEN_WRITE;
constexpr uint64_t kGiB = 1024ULL * 1024 * 1024;

// Reaches the protected half of the image.
class TestCompImage : public CCompImage {
public:
    using CCompImage::ClearOffsetRange;
    using CCompImage::GetNewBlockOffset;
    using CCompImage::ReadHeader;
    using CCompImage::WriteHeader;
    using CCompImage::m_bOpenedCorrectly;
    using CCompImage::m_pFile;
    // Puts a scripted file around the one the image has now, so it is called once the image is
    // created or open. The image's later calls through m_pFile reach the wrapper first.
    ScriptedFile* Script()
    {
        auto* scripted = new ScriptedFile(m_pFile);
        m_pFile = scripted;
        return scripted;
    }
    // Lets a test meet the size limit with a small file.
    void SetMaxFileSize(uint64_t bytes) { m_MaxFileSize = bytes; }
    DiskImageResult ClearRange(uint32_t first, uint32_t last)
    {
        // Taken here because ClearOffsetRange is called directly, without the public methods
        // around it.
        QMutexLocker lock(&m_BATMutex);
        return ClearOffsetRange(first, last);
    }
};

CCompImage::__IMAGE_PARAMETERS RawHeader(const QString& path)
{
    CCompImage::__IMAGE_PARAMETERS header;
    memset(&header, 0, sizeof(header));
    QFile file(path);
    // EXPECT and not ASSERT, since ASSERT returns without a value and works only in void
    // functions. If the read fails, the caller gets the zeroed header.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ((qint64)sizeof(header), file.read(reinterpret_cast<char*>(&header), sizeof(header)));
    return header;
}

void PatchFile(const QString& path, uint64_t offset, const void* data, size_t length)
{
    // Neither O_CREAT nor O_TRUNC: the file must exist, and the bytes outside the patch stay as
    // they are.
    const int fd = open(path.toLocal8Bit().constData(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ((ssize_t)length, pwrite(fd, data, length, (off_t)offset));
    close(fd);
}

uint32_t RawElement(const QString& path, uint64_t index)
{
    uint32_t value = 0;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    // Elements are 4 bytes each and start at byte 64, so element 3 is at 76. Past the end of the
    // file the result stays 0.
    file.seek(64 + 4 * index);
    file.read(reinterpret_cast<char*>(&value), 4);
    return value;
}

uint64_t FileSize(const QString& path)
{
    return (uint64_t)QFileInfo(path).size();
}

void Pattern(char* data, size_t bytes, uint32_t seed)
{
    // The same seed always gives the same bytes. The + 1 is for seed 0: the shifts and xors below
    // would turn a zero state into zeros forever.
    uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (size_t i = 0; i < bytes; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The last step may be short: 20 bytes are filled as 8, 8 and 4.
        memcpy(data + i, &x, std::min<size_t>(8, bytes - i));
    }
}

// Virtual-sector I/O through the library's one path.
DiskImageResult IoVirtual(IDiskImage* image, uint64_t sector, uint32_t count, char* data, bool write)
{
    VirtualDisk disk(image);
    const DiskImageResult code = disk.Init();
    if (failed(code))
        return code;
    return write ? disk.Write(sector, count, data) : disk.Read(sector, count, data);
}

class CompImageTest : public DiskImageTest {
protected:
    void TearDown() override
    {
        // Tests leave their images to this loop, which also takes those whose Create or Open was
        // expected to fail.
        for (IDiskImage* image : m_Images) {
            static_cast<void>(image->Close());   // some tests fail the file on purpose
            image->Release();
        }
        if (m_Shadow >= 0)
            close(m_Shadow);
        DiskImageTest::TearDown();
    }

    // Creates an expanding image and a sparse raw shadow of the same size.
    TestCompImage* Create(const char* name, uint64_t sectors, uint32_t block, DiskImageResult expect = DiskImageResult::Ok)
    {
        auto* image = new TestCompImage();
        IDiskImage::_Parameters params;
        params.Size = sectors;
        params.BlockSize = block;
        params.Type = DIMG_TYPE_EXPANDING;
        params.Name = Path(name);
        EXPECT_EQ(expect, image->Create(params, kRW, Callbacker()));
        m_Images.push_back(image);
        // All images of a test share one shadow. It starts empty and grows with the writes, so it
        // can be shorter than the image.
        if (m_Shadow < 0) {
            m_Shadow = open(Path("shadow.raw").toLocal8Bit().constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
            EXPECT_GE(m_Shadow, 0);
        }
        return image;
    }

    TestCompImage* Open(const char* name, uint32_t flags, DiskImageResult expect = DiskImageResult::Ok)
    {
        auto* image = new TestCompImage();
        EXPECT_EQ(expect, image->Open(Path(name), flags));
        m_Images.push_back(image);
        return image;
    }

    void Write(IDiskImage* image, uint64_t sector, uint32_t count, uint32_t seed)
    {
        std::vector<char> data((size_t)count * DIMG_SECTOR_SIZE);
        Pattern(data.data(), data.size(), seed);
        // The image goes first: if its write fails, the assertion leaves this function before the
        // shadow and the list of ranges change.
        ASSERT_EQ(DiskImageResult::Ok, IoVirtual(image, sector, count, data.data(), true));
        ASSERT_EQ((ssize_t)data.size(), pwrite(m_Shadow, data.data(), data.size(), (off_t)(sector * 512)));
        m_Written.emplace_back(sector, count);
    }

    // Compares [sector, sector + count) of the image with the shadow.
    void ExpectRange(IDiskImage* image, uint64_t sector, uint64_t count)
    {
        // At most 2048 sectors are compared at a time, which bounds the memory for large ranges.
        const size_t bytes = (size_t)std::min<uint64_t>(count, 2048) * 512;
        std::vector<char> got(bytes), want(bytes);
        while (count) {
            const uint32_t n = (uint32_t)std::min<uint64_t>(count, got.size() / 512);
            ASSERT_EQ(DiskImageResult::Ok, IoVirtual(image, sector, n, got.data(), false));
            const ssize_t r = pread(m_Shadow, want.data(), (size_t)n * 512, (off_t)(sector * 512));
            ASSERT_GE(r, 0);
            // What lies beyond the shadow's end was never written and has to read as zeros. If 16
            // sectors are asked for and 10 remain, r is 5120 and the other 3072 bytes are cleared.
            memset(want.data() + r, 0, (size_t)n * 512 - (size_t)r);
            ASSERT_EQ(0, memcmp(got.data(), want.data(), (size_t)n * 512)) << "at sector " << sector;
            sector += n;
            count -= n;
        }
    }

    // Small images: all of it; large ones: every written range with a margin on both sides.
    void ExpectShadow(IDiskImage* image)
    {
        IDiskImage::_Parameters params;
        ASSERT_EQ(DiskImageResult::Ok, image->GetParameters(params));
        // 512 * 1024 sectors are 256 MiB.
        if (params.Size <= 512 * 1024) {
            ExpectRange(image, 0, params.Size);
            return;
        }
        for (const auto& range : m_Written) {
            // The margin of 256 sectors catches writes that spill into their neighbours. A range
            // of 8 sectors at 100 is compared from 0 to 364, cut at either end of the disk.
            const uint64_t from = range.first >= 256 ? range.first - 256 : 0;
            ExpectRange(image, from, std::min<uint64_t>(range.first + range.second + 256, params.Size) - from);
        }
    }

    // Random patterns at random places, a third of them across a block boundary.
    void WriteRandom(IDiskImage* image, uint64_t sectors, uint32_t block, int n, uint32_t seed)
    {
        // A fixed seed repeats the same places and lengths on every run, so a failure can be
        // reproduced.
        std::mt19937 random(seed);
        for (int i = 0; i < n; ++i) {
            uint64_t sector = random() % sectors;
            uint32_t count = 1 + random() % (2 * block);
            if (i % 3 == 0 && sector / block + 1 < sectors / block)
                sector = (sector / block + 1) * block - 1 - random() % 4;
            count = (uint32_t)std::min<uint64_t>(count, sectors - sector);
            // Each write has its own pattern, so data left over from an earlier overlapping write
            // shows up in the comparison.
            Write(image, sector, count, seed + i);
        }
    }

    std::vector<IDiskImage*> m_Images;
    std::vector<std::pair<uint64_t, uint32_t>> m_Written;
    int m_Shadow = -1;
};

}  // namespace
