/*
 * Reads and writes a block device or plain file by sector number. GetParams has to succeed first:
 * it learns the sector size and keeps it in m_Params, and Transfer, which does the work of both
 * Read and Write, needs it to turn sectors into byte offsets. Transfers use positioned calls, so
 * the descriptor's own file position plays no part. Written data is forced to the device only by
 * Flush.
 */
#include "agent/migration/BlockDeviceIo.h"

#include <errno.h>
#include <linux/fs.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "common/Logger.h"

namespace DiskImageFile {

namespace {

const char kCategory[] = "DiskImageFile";

// The kernel moves at most about 2 GiB per call; larger transfers go in pieces.
constexpr uint64_t kMaxPiece = 1u << 30;

// Each query returns 0 or the errno value itself, which lets GetDeviceSize tell EFBIG from other
// failures. Another implementation passed to the constructor can stand in for the kernel.
class CKernelQueries : public IBlockDeviceQueries {
public:
    int Stat(int fd, struct stat64& st) const override { return fstat64(fd, &st) == 0 ? 0 : errno; }
    int SectorSize(int fd, int& bytes) const override { return ioctl(fd, BLKSSZGET, &bytes) == 0 ? 0 : errno; }
    int SizeIn512Sectors(int fd, long& sectors) const override
    {
        return ioctl(fd, BLKGETSIZE, &sectors) == 0 ? 0 : errno;
    }
    int SizeInBytes(int fd, uint64_t& bytes) const override
    {
        return ioctl(fd, BLKGETSIZE64, &bytes) == 0 ? 0 : errno;
    }
};

}   // namespace

// Built on first use and kept until the program exits, so the reference can be held by long-lived
// objects.
const IBlockDeviceQueries& IBlockDeviceQueries::Kernel()
{
    static const CKernelQueries kernel;
    return kernel;
}

CBlockDeviceIo::CBlockDeviceIo(int fd, const IBlockDeviceQueries& queries) : m_nFd(fd), m_Queries(queries) {}

// The geometry is fixed, not measured; the real size is only in sizeInSectors. On failure out may
// be partly filled, but m_Params keeps what an earlier success stored.
bool CBlockDeviceIo::GetParams(DiskParameters& out)
{
    out.heads = 255;
    out.sectorsPerTrack = 63;
    out.cylinders = 1;

    struct stat64 st;
    if (const int error = m_Queries.Stat(m_nFd, st)) {
        log_release("", kCategory, 0, "Failed to fstat FD=%d: %s", m_nFd, strerror(error));
        return false;
    }
    // For a block device st_size does not give the capacity, so sizes come from ioctls; a plain
    // file uses st_size.
    if (S_ISBLK(st.st_mode)) {
        int sectorSize = 0;
        int error = m_Queries.SectorSize(m_nFd, sectorSize);
        if (!error && sectorSize <= 0)
            error = EINVAL;   // every size below is divided by it
        if (error) {
            log_release("", kCategory, 0, "Failed to get sector size: %s", strerror(error));
            return false;
        }
        uint64_t sectors512 = 0;
        if (!GetDeviceSize(sectors512))
            return false;
        // With 4096-byte sectors, 8388608 units of 512 bytes become 1048576 sectors. The product
        // is taken in 128 bits so that it cannot wrap.
        out.sectorSize = (uint32_t)sectorSize;
        // Counted in the device's own sectors: a caller addresses sectors of sectorSize bytes.
        out.sizeInSectors = (uint64_t)((unsigned __int128)sectors512 * 512 / (uint32_t)sectorSize);
        log_release("", kCategory, 0, "Disk size (block device) = %d * %llu", sectorSize,
                    (unsigned long long)out.sizeInSectors);
    } else {
        out.sectorSize = 512;
        // Rounds down: a file of 1300 bytes has 2 sectors, and its last 276 bytes are outside the
        // reported size.
        out.sizeInSectors = (uint64_t)st.st_size / 512;
        log_release("", kCategory, 0, "Disk size (file) = %d * %llu", 512, (unsigned long long)out.sizeInSectors);
    }
    m_Params = out;
    m_bHaveParams = true;
    return true;
}

// The size in 512-byte units. BLKGETSIZE fails with EFBIG where its count does not fit a long;
// BLKGETSIZE64 then gives the size in bytes.
bool CBlockDeviceIo::GetDeviceSize(uint64_t& sectors512) const
{
    long count = 0;
    if (const int error = m_Queries.SizeIn512Sectors(m_nFd, count)) {
        if (error != EFBIG) {
            log_release("", kCategory, 0, "Failed to detect disk size: %s", strerror(error));
            return false;
        }
        count = 0;
    }
    uint64_t bytes = 0;
    const int error = m_Queries.SizeInBytes(m_nFd, bytes);
    // The byte count is preferred: 1073741824 >> 9 gives 2097152 units. The sector count is used
    // when the byte query fails or gives 0, or when both numbers are equal, in which case the
    // value is taken as sectors already and not shifted.
    if (error || bytes == 0 || bytes == (uint64_t)count)
        sectors512 = (uint64_t)(int64_t)count;
    else
        sectors512 = bytes >> 9;
    return true;
}

AgentStatus CBlockDeviceIo::Read(uint64_t start, void* buffer, uint64_t count)
{
    return Transfer(false, start, buffer, count);
}

AgentStatus CBlockDeviceIo::Write(uint64_t start, const void* buffer, uint64_t count)
{
    // Transfer only reads from the buffer of a write.
    return Transfer(true, start, const_cast<void*>(buffer), count);
}

AgentStatus CBlockDeviceIo::Transfer(bool write, uint64_t start, void* buffer, uint64_t count)
{
    const uint32_t ss = m_bHaveParams ? m_Params.sectorSize : 0;
    const unsigned long long b = start, s = count;
    auto fail = [&](const char* error) {
        if (write)
            log_release("", kCategory, 0, "Failed write to block disk (b=%llu, s=%llu, ss=%d)  %s", b, s, (int)ss, error);
        else
            log_release("", kCategory, 0, "Failed read block disk (b=%llu, s=%llu, ss=%d)  %s", b, s, (int)ss, error);
        return agentStatus(Global::ErrorFailed);
    };

    // In 64 bits, sector 2^60 at 4096 bytes would wrap to offset 0 and hit the wrong place; 128
    // bits keep the true value for the range check below.
    const unsigned __int128 offset = (unsigned __int128)start * ss;
    const unsigned __int128 bytes = (unsigned __int128)count * ss;
    if (!write)
        ZLV_LOG(3, kCategory, "Read disk  (b=%llu, s=%llu, ss=%u , uiss=%u , seek=%llu)", b, s, ss, m_uiSectorSize,
                (unsigned long long)offset);
    if (!m_bHaveParams)
        return fail("disk parameters not read");
    // Past this check offset and length both fit in 64 bits, so the narrowing casts in the loop
    // lose nothing.
    if (offset + bytes > (unsigned __int128)std::numeric_limits<off64_t>::max()) {
        log_release("", kCategory, 0, "Failed seek disk  (b=%llu, s=%llu, ss=%d seek=%llu)  %s", b, s, (int)ss,
                    (unsigned long long)offset, strerror(EOVERFLOW));
        return agentStatus(Global::ErrorFailed);
    }

    auto* data = static_cast<unsigned char*>(buffer);
    uint64_t done = 0;
    // The kernel may move less than asked, so the loop goes on from what was done. A count of 0
    // succeeds without a call. After a failure, pieces already transferred stay transferred.
    while (done < (uint64_t)bytes) {
        const size_t piece = (size_t)std::min((uint64_t)bytes - done, kMaxPiece);
        const off64_t at = (off64_t)((uint64_t)offset + done);
        const ssize_t moved = write ? pwrite64(m_nFd, data + done, piece, at) : pread64(m_nFd, data + done, piece, at);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0)
            return fail(strerror(errno));
        // Without this, a transfer running past the end would repeat forever, since done would no
        // longer grow.
        if (moved == 0)
            return fail("end of the disk reached");
        done += (uint64_t)moved;
    }
    return AgentStatus::Success;
}

bool CBlockDeviceIo::Flush()
{
    // Writes are done once they are on the device, not in the page cache. Descriptors that cannot
    // be synchronised (character devices, pipes) hold nothing to flush.
    if (fdatasync(m_nFd) != 0 && errno != EINVAL && errno != EROFS) {
        log_release("", kCategory, 0, "Failed to flush block device: %s", strerror(errno));
        return false;
    }
    return true;
}

}   // namespace DiskImageFile
