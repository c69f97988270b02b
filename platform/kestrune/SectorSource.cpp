/*
 * Turns sector requests into reads of a device, a file or a disk image, directly or through views
 * stacked on other sources. Each source checks a request against its own size first; a view then
 * shifts the start and passes the request down, while a device source turns sectors into bytes and
 * loops over pread64. A device source begins with direct I/O where the open allows it and can
 * switch to cached reads in the middle of a transfer. Sources that share a ReadGate enter and
 * leave it around each system call, which is how one Stop reaches them all.
 */
#include "platform/kestrune/SectorSource.h"

#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/Logger.h"

namespace Zolvane {
namespace Kestrune {

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be private to this file.
const char kLogCategory[] = "Kestrune";

namespace {

constexpr size_t kAlignment = 4096;
// Unaligned reads of a device opened for direct I/O go through a bounce block of this size.
constexpr size_t kBouncePiece = 1 << 20;
// The kernel moves at most about 2 GiB per call.
constexpr size_t kMaxPiece = 1u << 30;

// Always returns false, so that a Read can log the refusal and return in one statement.
bool Outside(const ISectorSource& source, const char* what, uint64_t start, uint64_t count)
{
    log_release("", kLogCategory, 0, "Read of sectors %llu+%llu is outside %s %s (%llu sectors)",
                (unsigned long long)start, (unsigned long long)count, what, source.Name().constData(),
                (unsigned long long)source.Sectors());
    return false;
}

bool Aligned(const void* p, uint64_t value)
{
    return ((uintptr_t)p % kAlignment) == 0 && value % kAlignment == 0;
}

}   // namespace

// The allocation is rounded up to whole 4096-byte units while `size` keeps the request: 5000 bytes
// allocate 8192 and record 5000. For zero bytes or a failed allocation `data` stays null and
// nothing is thrown, so users must test `data`.
AlignedBlock::AlignedBlock(size_t bytes)
{
    void* p = nullptr;
    if (bytes && posix_memalign(&p, kAlignment, (bytes + kAlignment - 1) / kAlignment * kAlignment) == 0) {
        data = static_cast<uint8_t*>(p);
        size = bytes;
    }
}

AlignedBlock::~AlignedBlock()
{
    free(data);
}

// The stop flag and the counts share one mutex, so a read is either refused or already counted
// when Stop collects its list. Each true result needs one Leave with the same device.
bool ReadGate::Enter(const QByteArray& device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bStopped)
        return false;
    ++m_Reading[device];
    return true;
}

void ReadGate::Leave(const QByteArray& device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_Reading.find(device);
    // Erasing at zero keeps the map down to devices with a read under way, which lets Stop return
    // its keys as they are.
    if (it != m_Reading.end() && --it->second <= 0)
        m_Reading.erase(it);
}

std::vector<QByteArray> ReadGate::Stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStopped = true;
    std::vector<QByteArray> devices;
    for (const auto& reading : m_Reading)
        devices.push_back(reading.first);
    return devices;
}

bool ReadGate::IsStopped() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bStopped;
}

// Widens the byte range to whole sectors and copies the wanted part out. With 512-byte sectors,
// offset 1000 and length 100 give first 1 and last 3: 1024 bytes are read and the copy begins at
// byte 488 of them.
bool ReadBytes(ISectorSource& source, uint64_t offset, size_t length, void* buffer)
{
    if (length == 0)
        return true;
    const uint32_t ss = source.SectorSize();
    const uint64_t first = offset / ss;
    const uint64_t end = offset + length;
    // An offset and length whose sum wraps past 64 bits are refused before any sector is computed.
    if (end < offset)
        return false;
    const uint64_t last = (end + ss - 1) / ss;
    if (offset % ss == 0 && length % ss == 0)
        return source.Read(first, last - first, buffer);
    const uint64_t span = (last - first) * ss;
    // The widened range is held in memory as one block, hence the 2 GiB limit; the sector-aligned
    // path above allocates nothing and has no such limit.
    if (span > (1ULL << 31))
        return false;
    AlignedBlock block((size_t)span);
    if (!block.data || !source.Read(first, last - first, block.data))
        return false;
    memcpy(buffer, block.data + (offset - first * ss), length);
    return true;
}

std::unique_ptr<CDeviceSource> CDeviceSource::Open(const QByteArray& path, CWrapError& error,
                                                   std::shared_ptr<ReadGate> gate)
{
    // Direct reads see what a mounted file system wrote past the page cache; some file systems
    // (tmpfs) refuse them, and their files are read through the cache.
    bool direct = true;
    int fd = open(path.constData(), O_RDONLY | O_CLOEXEC | O_DIRECT);
    // EINVAL alone leads to the cached attempt; another error, such as a missing file or denied
    // access, fails the open.
    if (fd < 0 && errno == EINVAL) {
        direct = false;
        fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        log_release("", kLogCategory, 0, "Failed to open disk %s: %s", path.constData(), strerror(errno));
        error.SetCode(KES_E_OPEN);
        return nullptr;
    }
    // From here the source owns the descriptor, so the early returns below close it through the
    // destructor.
    std::unique_ptr<CDeviceSource> source(new CDeviceSource(fd, path));
    source->m_bDirect = direct;
    source->m_pGate = std::move(gate);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        log_release("", kLogCategory, 0, "Failed to stat disk %s: %s", path.constData(), strerror(errno));
        error.SetCode(KES_E_OPEN);
        return nullptr;
    }
    if (S_ISBLK(st.st_mode)) {
        int sectorSize = 0;
        uint64_t bytes = 0;
        if (ioctl(fd, BLKSSZGET, &sectorSize) != 0 || ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
            log_release("", kLogCategory, 0, "Failed to read the geometry of %s: %s", path.constData(),
                        strerror(errno));
            error.SetCode(KES_E_OPEN);
            return nullptr;
        }
        // A power of two shares no bit with its predecessor: 4096 & 4095 is 0, while 520 & 519 is
        // 512 and is refused. The lower bound also keeps zero out of the divisions by the sector
        // size.
        if (sectorSize < 512 || sectorSize > 65536 || (sectorSize & (sectorSize - 1)) != 0) {
            log_release("", kLogCategory, 0, "Disk %s reports a sector size of %d", path.constData(), sectorSize);
            error.SetCode(KES_E_OPEN);
            return nullptr;
        }
        source->m_uiSectorSize = (uint32_t)sectorSize;
        source->m_ullSectors = bytes / (uint32_t)sectorSize;
        source->m_Device = st.st_rdev;
    } else if (S_ISREG(st.st_mode)) {
        // Files keep the default 512-byte sector, and a partial sector at the end is not counted:
        // 1300 bytes give 2 sectors.
        source->m_ullSectors = (uint64_t)st.st_size / 512;
    } else {
        log_release("", kLogCategory, 0, "%s is neither a block device nor a file", path.constData());
        error.SetCode(KES_E_OPEN);
        return nullptr;
    }
    return source;
}

// A file on a file system whose blocks are larger than this disk's sectors refuses direct reads
// of single sectors: the descriptor goes over to cached reads for good.
bool CDeviceSource::DropDirect()
{
    // The cached descriptor is opened first, so a failure here leaves the direct one in place.
    const int fd = open(m_Path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // dup3 swaps the open file under the descriptor at once for every reader.
    const bool swapped = dup3(fd, m_nFd, O_CLOEXEC) >= 0;
    // After dup3 m_nFd refers to the open file by itself, so the temporary descriptor can go.
    close(fd);
    if (swapped) {
        m_bDirect = false;
        log_release("", kLogCategory, 1, "Disk %s is read through the page cache", m_Path.constData());
    }
    return swapped;
}

CDeviceSource::~CDeviceSource()
{
    close(m_nFd);
}

bool CDeviceSource::Read(uint64_t start, uint64_t count, void* buffer)
{
    // The second test keeps the byte length within what ssize_t can hold. InRange compares by
    // subtraction, so a huge count cannot wrap around and pass.
    if (!InRange(start, count) || count > (uint64_t)SSIZE_MAX / m_uiSectorSize)
        return Outside(*this, "disk", start, count);
    const uint64_t offset = start * m_uiSectorSize;
    const uint64_t length = count * m_uiSectorSize;
    // A request goes straight into the caller's buffer when reads are cached, or when buffer,
    // offset and length are all multiples of 4096. With 512-byte sectors, sectors 8+8 qualify
    // given an aligned buffer, while 1+8 start at byte 512 and take the bounce block.
    if (!m_bDirect || (Aligned(buffer, offset) && length % kAlignment == 0))
        return Transfer(offset, (size_t)length, buffer);
    // Direct I/O wants an aligned buffer: go through a bounce block.
    AlignedBlock bounce((size_t)std::min<uint64_t>(length, kBouncePiece));
    if (!bounce.data)
        return false;
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint64_t done = 0; done < length;) {
        const size_t piece = (size_t)std::min<uint64_t>(length - done, kBouncePiece);
        if (!Transfer(offset + done, piece, bounce.data))
            return false;
        memcpy(out + done, bounce.data, piece);
        done += piece;
    }
    return true;
}

// Loops until the whole length has arrived, since pread64 may return less than asked. On failure
// the buffer may be partly filled.
bool CDeviceSource::Transfer(uint64_t offset, size_t length, void* buffer)
{
    auto* data = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < length) {
        const size_t piece = std::min(length - done, kMaxPiece);
        // The gate is entered anew for each system call, retries included, so a stop takes effect
        // between the pieces of a long transfer.
        if (m_pGate && !m_pGate->Enter(m_Path)) {
            // The exchange lets one thread log the first refusal; later ones on this source fail
            // silently.
            if (!m_bRefusalLogged.exchange(true))
                log_release("", kLogCategory, 0, "Reads of %s were stopped", m_Path.constData());
            return false;
        }
        // pread64 carries its own offset and leaves the file position alone, which lets several
        // threads share the descriptor.
        const ssize_t n = pread64(m_nFd, data + done, piece, (off64_t)(offset + done));
        if (m_pGate)
            m_pGate->Leave(m_Path);
        if (n < 0 && errno == EINTR)
            continue;
        // A direct read refused by the file system is repeated at the same position once the
        // descriptor has gone over to cached reads; `done` keeps what already arrived.
        if (n < 0 && errno == EINVAL && m_bDirect && DropDirect())
            continue;
        // Zero bytes mean the data ended before the requested length, which counts as a failure:
        // the caller gets all of its sectors or false.
        if (n <= 0) {
            log_release("", kLogCategory, 0, "Failed to read %zu bytes at %llu of %s: %s", piece,
                        (unsigned long long)(offset + done), m_Path.constData(),
                        n < 0 ? strerror(errno) : "end of the disk");
            return false;
        }
        done += (size_t)n;
    }
    return true;
}

std::unique_ptr<CImageSource> CImageSource::Create(IAbstractDiskImage* image, const QByteArray& name, CWrapError& error)
{
    AbstractDiskImageParameters params = {};
    if (!image || !image->GetDiskParameters(params)) {
        log_release("", kLogCategory, 0, "Failed to read the parameters of disk %s", name.constData());
        error.SetCode(KES_E_OPEN);
        return nullptr;
    }
    if (params.sectorSize < 512 || params.sectorSize > 65536 || (params.sectorSize & (params.sectorSize - 1)) != 0) {
        log_release("", kLogCategory, 0, "Disk %s reports a sector size of %u", name.constData(), params.sectorSize);
        error.SetCode(KES_E_OPEN);
        return nullptr;
    }
    std::unique_ptr<CImageSource> source(new CImageSource(image, name));
    source->m_uiSectorSize = params.sectorSize;
    source->m_ullSectors = params.sizeInSectors;
    return source;
}

bool CImageSource::Read(uint64_t start, uint64_t count, void* buffer)
{
    if (!InRange(start, count))
        return Outside(*this, "disk", start, count);
    // An empty read succeeds without calling the image, but its start must still lie within the
    // disk.
    if (count == 0)
        return true;
    if (!m_pImage->Read(start, count, buffer)) {
        log_release("", kLogCategory, 0, "Failed to read sectors %llu+%llu of disk %s", (unsigned long long)start,
                    (unsigned long long)count, m_Name.constData());
        return false;
    }
    return true;
}

bool CRangeSource::Read(uint64_t start, uint64_t count, void* buffer)
{
    if (!InRange(start, count))
        return Outside(*this, "volume", start, count);
    // The base gets the shifted start and applies its own range check, so a view reaching past its
    // base fails there, under the base's name in the log.
    return m_Base.Read(m_ullFirst + start, count, buffer);
}

// The volume's size is the sum of the segment counts. The bases are held as plain pointers and not
// freed here, so they must stay alive as long as reads are made.
CSegmentSource::CSegmentSource(uint32_t sectorSize, std::vector<Segment> segments, QByteArray name)
    : m_uiSectorSize(sectorSize), m_Segments(std::move(segments)), m_Name(std::move(name))
{
    for (const Segment& segment : m_Segments)
        m_ullSectors += segment.count;
}

bool CSegmentSource::ConcurrentReads() const
{
    // One base without concurrent reads rules them out for the whole volume.
    return std::all_of(m_Segments.begin(), m_Segments.end(),
                       [](const Segment& segment) { return segment.base->ConcurrentReads(); });
}

bool CSegmentSource::Read(uint64_t start, uint64_t count, void* buffer)
{
    if (!InRange(start, count))
        return Outside(*this, "volume", start, count);
    auto* out = static_cast<uint8_t*>(buffer);
    // Walks the segments with `segmentStart` as the volume sector where the current one begins.
    // With segments of 100 and 50 sectors, a read of 90+20 takes 10 sectors at offset 90 of the
    // first, then 10 at offset 0 of the second.
    uint64_t segmentStart = 0;
    for (const Segment& segment : m_Segments) {
        if (count == 0)
            break;
        const uint64_t segmentEnd = segmentStart + segment.count;
        if (start < segmentEnd) {
            const uint64_t n = std::min(count, segmentEnd - start);
            // A failure here leaves the data of earlier segments in the buffer.
            if (!segment.base->Read(segment.baseStart + (start - segmentStart), n, out))
                return false;
            out += n * m_uiSectorSize;
            start += n;
            count -= n;
        }
        segmentStart = segmentEnd;
    }
    return true;
}

}   // namespace Kestrune
}   // namespace Zolvane
