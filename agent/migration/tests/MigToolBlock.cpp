// Block-device commands: parameters, and sector ranges copied between a device and a file.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "agent/migration/BlockDevice.h"
#include "agent/migration/PageAlignedBuffer.h"
#include "agent/migration/tests/MigTool.h"

namespace MigTool {

namespace {

using DiskImageFile::CBlockDevice;
using DiskImageFile::CBlockDeviceIo;
using DiskImageFile::DiskParameters;

// Opens a block device together with its parameters and copies sector ranges between it and a
// plain file, piece by piece, through a page-aligned buffer. Positions and counts are in the
// device's own sectors and become bytes only for the buffer and the file. OpenDisk::Open has to
// succeed before PieceSectors is used, since that divides by the sector size. BlkRead keeps its
// first failure in a result so that the output still gets closed, while BlkWrite returns at once
// and leaves the closing to ScopedFd.
constexpr uint64_t kPieceBytes = 1 << 20;

// A device opened with its I/O object and parameters.
struct OpenDisk {
    // Members are destroyed in reverse order, so the I/O object goes before the device that
    // created it.
    std::unique_ptr<CBlockDevice> device;
    std::unique_ptr<CBlockDeviceIo> io;
    DiskParameters params = {};

    bool Open(const char* path, bool readOnly)
    {
        if (CBlockDevice::Open({path, readOnly}, device) != Global::ErrorSuccess)
            return false;
        io = device->CreateIo();
        return io->GetParams(params);
    }
    // With 512-byte sectors a piece is 2048 sectors, with 4096-byte sectors 256. The minimum of 1
    // keeps the copy loops advancing if a sector were larger than a piece.
    uint64_t PieceSectors() const { return std::max<uint64_t>(1, kPieceBytes / params.sectorSize); }
};

struct ScopedFd {
    explicit ScopedFd(int fd) : fd(fd) {}
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    ~ScopedFd()
    {
        if (fd >= 0)
            close(fd);
    }
    const int fd;
};

// write may take fewer bytes than it was given, so the loop goes on from where it stopped.
bool WriteAll(int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= (size_t)n;
    }
    return true;
}

}   // namespace

int BlkParams(int, char** argv)
{
    OpenDisk disk;
    if (!disk.Open(argv[0], true))
        return Fail("cannot read the parameters of %s", argv[0]);
    printf("sectorSize=%u sizeInSectors=%llu\n", disk.params.sectorSize,
           (unsigned long long)disk.params.sizeInSectors);
    return ExitOk;
}

int BlkRead(int, char** argv)
{
    uint64_t start = 0, count = 0;
    if (!ParseNumber(argv[1], start) || !ParseNumber(argv[2], count))
        return ExitUsage;
    OpenDisk disk;
    if (!disk.Open(argv[0], true))
        return Fail("cannot open %s", argv[0]);
    // OUT is truncated only once the device is open, so a wrong device path leaves an existing
    // file as it was.
    const int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
        return Fail("cannot create %s: %s", argv[3], strerror(errno));
    Utils::CPageAlignedBuffer buffer;
    int result = ExitOk;
    for (uint64_t done = 0; done < count && result == ExitOk;) {
        const uint64_t sectors = std::min(count - done, disk.PieceSectors());
        const uint64_t bytes = sectors * disk.params.sectorSize;
        if (!buffer.Allocate(bytes))
            result = Fail("out of memory");
        else if (disk.io->Read(start + done, buffer.Data(), sectors) != Global::ErrorSuccess)
            result = Fail("read of sector %llu failed", (unsigned long long)(start + done));
        else if (!WriteAll(out, buffer.Data(), bytes))
            result = Fail("cannot write %s: %s", argv[3], strerror(errno));
        done += sectors;
    }
    // close can report a write error that came late. It is reported only if nothing failed
    // earlier, which keeps one message per run.
    if (close(out) != 0 && result == ExitOk)
        result = Fail("cannot write %s: %s", argv[3], strerror(errno));
    return result;
}

int BlkWrite(int, char** argv)
{
    uint64_t start = 0;
    if (!ParseNumber(argv[1], start))
        return ExitUsage;
    const ScopedFd in(open(argv[2], O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (in.fd < 0 || fstat(in.fd, &st) != 0)
        return Fail("cannot read %s: %s", argv[2], strerror(errno));
    OpenDisk disk;
    if (!disk.Open(argv[0], false))
        return Fail("cannot open %s", argv[0]);
    // Checked before the first write, so a file of, say, 1000 bytes (488 over one 512-byte sector)
    // leaves the device unchanged.
    if ((uint64_t)st.st_size % disk.params.sectorSize != 0)
        return Fail("%s is not a whole number of %u-byte sectors", argv[2], disk.params.sectorSize);
    const uint64_t count = (uint64_t)st.st_size / disk.params.sectorSize;
    Utils::CPageAlignedBuffer buffer;
    for (uint64_t done = 0; done < count;) {
        const uint64_t sectors = std::min(count - done, disk.PieceSectors());
        const uint64_t bytes = sectors * disk.params.sectorSize;
        if (!buffer.Allocate(bytes))
            return Fail("out of memory");
        // A short read counts as a failure too; otherwise the rest of the buffer would reach the
        // device with bytes that aren't from the file.
        if (pread(in.fd, buffer.Data(), bytes, (off_t)(done * disk.params.sectorSize)) != (ssize_t)bytes)
            return Fail("cannot read %s", argv[2]);
        if (disk.io->Write(start + done, buffer.Data(), sectors) != Global::ErrorSuccess)
            return Fail("write of sector %llu failed", (unsigned long long)(start + done));
        done += sectors;
    }
    if (!disk.io->Flush())
        return Fail("flush of %s failed", argv[0]);
    return ExitOk;
}

}   // namespace MigTool
