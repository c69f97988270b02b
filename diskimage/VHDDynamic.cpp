/*
 * Reads and writes dynamic VHD images, whose BAT maps each virtual block to a place in the file
 * where a sector bitmap precedes the data. Open checks the header, sizes the bitmap and collects
 * the sorted block starts, which later lead from a bare file sector back to its block's bitmap.
 * Reads move the data and then zero the sectors whose bits are clear; writes store the data and
 * then set the bits. The transfers share one cached bitmap and the starts under m_BitmapMutex. A
 * new block replaces the trailing footer, and RollbackBlock takes it back.
 */
#include "diskimage/VHDDynamic.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>

#include <QtEndian>
#include <algorithm>
#include <memory>
#include <vector>

#include "common/Logger.h"
#include "diskimage/DiskImageHost.h"
#include "platform/fileio/ICommonFile.h"

namespace {

// The header is read right behind the 512-byte footer copy that opens the file.
constexpr uint64_t kHeaderOffset = 512;

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};

}  // namespace

// The caller owns the object and gives it back through Release, which deletes it.
CDiskImageBase* CreateVHDDynamicImage(uint32_t)
{
    return new VHDDynamic;
}

VHDDynamic::VHDDynamic()
{
    memset(&m_Header, 0, sizeof(m_Header));
}

VHDDynamic::~VHDDynamic()
{
    CloseQuietly();
}

void VHDDynamic::Release()
{
    delete this;
}

DiskImageResult VHDDynamic::Create(const _Parameters&, uint32_t, const Callbacker&)
{
    return DiskImageResult::Ok;
}

DiskImageResult VHDDynamic::EnlargeOnOneBlock(uint64_t&)
{
    return DiskImageResult::NotImplemented;
}

DiskImageResult VHDDynamic::TruncateBlocks(uint32_t)
{
    return DiskImageResult::NotImplemented;
}

// Bits run from the most significant down: sector 10 is in byte 1 under the mask 0x80 >> 2 = 0x20.
// SetSectorPresent must keep the same order.
bool VHDDynamic::IsSectorPresent(const uint8_t* bitmap, uint32_t k)
{
    return bitmap[k / 8] & (0x80 >> (k % 8));
}

void VHDDynamic::SetSectorPresent(uint8_t* bitmap, uint32_t k)
{
    bitmap[k / 8] |= (uint8_t)(0x80 >> (k % 8));
}

// --- header ----------------------------------------------------------------------------------

void VHDDynamic::ConvertPEntry(_PARENT_LOCATOR* entry)
{
    entry->platformDataSpace = qFromBigEndian(entry->platformDataSpace);
    entry->platformDataLength = qFromBigEndian(entry->platformDataLength);
    entry->platformDataOffset = qFromBigEndian<quint64>(entry->platformDataOffset);
}

// Converts in place and must run once after each read of the header. The block size and table
// position are meaningless on a little-endian host until it has run.
void VHDDynamic::ConvertHeader()
{
    Header& h = m_Header;
    h.dataOffset = qFromBigEndian<quint64>(h.dataOffset);
    h.tableOffset = qFromBigEndian<quint64>(h.tableOffset);
    h.maxTableEntries = qFromBigEndian(h.maxTableEntries);
    h.blockSize = qFromBigEndian(h.blockSize);
    h.checksum = qFromBigEndian(h.checksum);
    h.parentTimeStamp = qFromBigEndian(h.parentTimeStamp);
    for (_PARENT_LOCATOR& entry : h.parentLocators)
        ConvertPEntry(&entry);
}

uint64_t VHDDynamic::CalcOffsetForBAT(uint64_t offset) const
{
    return offset / DIMG_SECTOR_SIZE;
}

uint64_t VHDDynamic::GetUnalignedBATEnd() const
{
    // The count is widened first, so that 2^30 entries of 4 bytes give 2^32 instead of wrapping to
    // 0 in 32 bits.
    return m_Header.tableOffset + (uint64_t)m_Header.maxTableEntries * sizeof(uint32_t);
}

// Describes the layout to the structured base. Units differ: BlockSize is in sectors, while the
// offsets and the prefix, footer and element sizes are in bytes. The prefix is the bitmap in front
// of each block's data.
int VHDDynamic::FillStructInfo(_STRUCTURED_INFO& info)
{
    info.ElementSize = sizeof(uint32_t);
    info.ElementGranularity = 1;
    info.BlockSize = BlockSectors();
    info.BATOffset = m_Header.tableOffset;
    // The header's own data offset is all ones in a dynamic VHD.
    info.DataOffset = m_DataStartSector * DIMG_SECTOR_SIZE;
    info.PrefixSize = BitmapSectors() * DIMG_SECTOR_SIZE;
    info.PostfixSize = 0;
    info.FooterSize = sizeof(Footer);
    return 0;
}

// --- open and close --------------------------------------------------------------------------

namespace {

struct BlockStartScan {
    uint64_t dataStart = 0;    // sectors
    uint64_t fileSectors = 0;
    std::vector<uint32_t>* starts = nullptr;
};

// Adds one batch of raw BAT elements to the sorted list of starts. With {10, 20} already there and
// a batch of {30, 20, 20}, the tail is sorted to {20, 20, 30}, merged in, and stripped of repeats
// to leave {10, 20, 30}.
int CollectBlockStarts(CStructImage*, uint64_t, uint32_t* elements, uint32_t count, bool&, void* ctx)
{
    BlockStartScan& scan = *static_cast<BlockStartScan*>(ctx);
    std::vector<uint32_t>& starts = *scan.starts;
    const size_t before = starts.size();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t sector = qFromBigEndian(elements[i]);
        // Only a block that starts in the data area can hold data the guest reads.
        if (sector != VHDDynamic::kUnallocated && sector >= scan.dataStart && sector < scan.fileSectors)
            starts.push_back(sector);
    }
    // A table of repeated elements stays as small as the blocks it names.
    std::sort(starts.begin() + before, starts.end());
    // Merging needs both halves sorted: the front is so from earlier batches, the tail from the
    // sort just done. The result must stay sorted because ReadBitmap searches it by bisection.
    std::inplace_merge(starts.begin(), starts.begin() + before, starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return 0;
}

}  // namespace

// Only the elements the virtual size needs are read: the rest can never be reached, and the
// header's own count may be anything up to 2^32.
DiskImageResult VHDDynamic::LoadBlockStarts()
{
    m_BlockStarts.clear();
    const uint64_t size = m_Footer.originalSize;
    // Rounds up without adding to the size, which could overflow: 5 MiB in blocks of 2 MiB needs 3
    // elements. The division relies on Open having refused a zero block size.
    const uint64_t needed = size / m_Header.blockSize + (size % m_Header.blockSize ? 1 : 0);
    BlockStartScan scan;
    scan.dataStart = m_DataStartSector;
    scan.fileSectors = GetFileSize() / DIMG_SECTOR_SIZE;
    scan.starts = &m_BlockStarts;
    QMutexLocker lock(&m_BATMutex);
    const DiskImageResult code =
        ProcessBATRange(0, std::min<uint64_t>(needed, m_Header.maxTableEntries), CollectBlockStarts, &scan);
    if (failed(code))
        ZLV_LOG(0, "dimg", "Error reading BAT [%llu:%llu]", (unsigned long long)m_Header.tableOffset,
                (unsigned long long)std::min<uint64_t>(needed, m_Header.maxTableEntries) * sizeof(uint32_t));
    return code;
}

DiskImageResult VHDDynamic::Open(const QString& path, uint32_t flags)
{
    // The previous image is closed while m_Flags still belongs to it, since Close uses those flags
    // to decide whether the table cache must be flushed.
    CloseQuietly();
    m_Path = path;
    m_Flags = flags;
    // Must come first: it opens m_pFile, through which the header is read, and fills the footer
    // whose size LoadBlockStarts needs. From here on, each failure past this call goes through
    // CloseQuietly, so a half-opened image is not left behind.
    DiskImageResult code = InitVHD();
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Open: can't initialize base VHD");
        return code;
    }
    code = CStructImage::InitValues(path, flags, false);
    if (failed(code)) {
        CloseQuietly();
        return code;
    }
    memset(&m_Header, 0, sizeof(m_Header));
    if (!m_pFile->ReadAt(&m_Header, sizeof(m_Header), nullptr, kHeaderOffset)) {
        ZLV_LOG(0, "dimg", "Error reading Dynamic disk header");
        CloseQuietly();
        return DiskImageResult::ReadFailed;
    }
    if (memcmp(m_Header.cookie, "cxsparse", sizeof(m_Header.cookie)) != 0) {
        ZLV_LOG(0, "dimg", "Error, the cookie in dynamic disk header is not set");
        CloseQuietly();
        return DiskImageResult::BadFormat;
    }
    ConvertHeader();
    // Every later step divides by the block size or counts its sectors, and a new block is staged
    // whole in memory.
    if (m_Header.blockSize == 0 || m_Header.blockSize % DIMG_SECTOR_SIZE || m_Header.blockSize > kMaxBlockBytes) {
        ZLV_LOG(0, "dimg", "Error, VHD \"%s\" is corrupted: block size %u", path.toUtf8().constData(),
                m_Header.blockSize);
        CloseQuietly();
        return DiskImageResult::BadFormat;
    }
    // The table lies inside the file, on an element boundary.
    if (m_Header.tableOffset % sizeof(uint32_t)) {
        ZLV_LOG(0, "dimg", "Error, VHD \"%s\" is corrupted: BAT offset %llu", path.toUtf8().constData(),
                (unsigned long long)m_Header.tableOffset);
        CloseQuietly();
        return DiskImageResult::BadFormat;
    }
    if (GetUnalignedBATEnd() > GetFileSize()) {
        ZLV_LOG(0, "dimg", "Error, VHD \"%s\" is corrupted: BAT ends at %llu, beyond the file",
                path.toUtf8().constData(), (unsigned long long)GetUnalignedBATEnd());
        CloseQuietly();
        return DiskImageResult::BadFormat;
    }

    // One bit per sector, rounded up to bytes: a 2 MiB block has 4096 sectors and so 512 bytes of
    // bits. The buffer below is larger if needed, because bitmaps are read and written in whole
    // sectors.
    m_BitmapSize = (BlockSectors() + 7) / 8;
    m_pBitmap = static_cast<uint8_t*>(AllocIoBuffer((size_t)BitmapSectors() * DIMG_SECTOR_SIZE));
    if (!m_pBitmap) {
        ZLV_LOG(0, "dimg", "Bitmap memory allocation failed");
        CloseQuietly();
        return DiskImageResult::NoMemory;
    }
    // All ones means that no bitmap is cached. A real offset is a multiple of the sector size and
    // can't equal it.
    m_BitmapOffset = ~0ULL;
    // The first sector after the BAT; blocks of qemu-made images start right there.
    m_DataStartSector = (GetUnalignedBATEnd() + DIMG_SECTOR_SIZE - 1) / DIMG_SECTOR_SIZE;

    code = InitStructured();
    if (failed(code)) {
        CloseQuietly();
        return code;
    }
    // Needs m_DataStartSector, set above, to drop elements that point into the header or the
    // table. Without the list, ReadBitmap would find no block for any sector.
    code = LoadBlockStarts();
    if (failed(code)) {
        CloseQuietly();
        return code;
    }
    m_bOpenedCorrectly = true;
    SetDataStart(m_DataStartSector * DIMG_SECTOR_SIZE);
    SetDataEnd(GetFileSize());
    return DiskImageResult::Ok;
}

DiskImageResult VHDDynamic::Close()
{
    // The table cache goes out first: nothing the caller changed is dropped with the file, and a
    // page that does not reach it fails the close.
    DiskImageResult result = DiskImageResult::Ok;
    // The flush has to precede DeinitVHD, which closes the file. An image opened without the write
    // flag skips it.
    if (IsOpened() && (m_Flags & DIMG_OPEN_WRITE)) {
        QMutexLocker lock(&m_BATMutex);
        if (m_bBATPageDirty)
            result = FlushOffsetsLocked();
        // Cleared even after a failed flush; the failure survives only in the returned result,
        // while the rest of the cleanup still runs.
        m_bBATPageDirty = false;
        InvalidateOffsetsLocked();
    }
    DeinitVHD();
    DeinitValues();
    {
        // The buffer, its offset and the starts go together under the lock, so that a later lookup
        // can't match an offset whose buffer has been freed.
        QMutexLocker lock(&m_BitmapMutex);
        free(m_pBitmap);
        m_pBitmap = nullptr;
        m_BitmapOffset = ~0ULL;
        m_BlockStarts.clear();
    }
    m_bOpenedCorrectly = false;
    SetDataStart(0);
    SetDataEnd(~0ULL);
    return result;
}

DiskImageResult VHDDynamic::GetParameters(_Parameters& params)
{
    // The base sets Type and BlockSize to 0, so it has to run before the two are filled in here.
    const DiskImageResult code = VHDBase::GetParameters(params);
    if (failed(code))
        return code;
    params.Type = DIMG_TYPE_VHD_DYNAMIC;
    params.BlockSize = BlockSectors();
    return DiskImageResult::Ok;
}

// --- blocks and bitmaps ----------------------------------------------------------------------

uint64_t VHDDynamic::GetBlockOffset(const void* page, uint32_t element)
{
    // The raw element is still big-endian. Comparing it with the marker before the swap works
    // because the marker reads the same in either byte order.
    const uint32_t raw = GetBatElement(page, element);
    if (raw == kUnallocated)
        return 0;
    // The BAT names the sector of the bitmap, and the data follows it: an element of 11 with a
    // one-sector bitmap gives 12. The result is in sectors, and 0 stands for an unallocated block.
    return (uint64_t)qFromBigEndian(raw) + BitmapSectors();
}

// Picks the place for an appended block and returns it in bytes, or all ones on failure; value
// receives the BAT element. It also enters the start in m_BlockStarts, so that the new block's
// bitmap can be found at once.
uint64_t VHDDynamic::GetNewBlockOffset(uint64_t& value)
{
    value = 0;
    const uint64_t size = GetFileSize();
    if (size == ~0ULL || size < sizeof(Footer)) {
        ZLV_LOG(0, "dimg", "VHD: Get file size failed");
        return ~0ULL;
    }
    // The block begins where the footer is now. A file of 2560 bytes gives 2048; one of 1535
    // bytes, with a 511-byte footer, gives 1023 rounded up to 1024.
    const uint64_t offset = (size - sizeof(Footer) + DIMG_SECTOR_SIZE - 1) / DIMG_SECTOR_SIZE * DIMG_SECTOR_SIZE;
    if (offset / DIMG_SECTOR_SIZE >= kUnallocated) {
        ZLV_LOG(0, "dimg", "VHD: no BAT value for a block at %llu", (unsigned long long)offset);
        return ~0ULL;
    }
    // Despite its name, this holds the file size before the block was added, which RollbackBlock
    // needs to restore the file's length and footer.
    m_LastNewBlockOffset = size;
    // Stored little-endian by the base, this lands big-endian in the file.
    value = qToBigEndian((uint32_t)(offset / DIMG_SECTOR_SIZE));
    QMutexLocker lock(&m_BitmapMutex);
    const uint32_t start = (uint32_t)(offset / DIMG_SECTOR_SIZE);
    // Inserting at the upper bound keeps the list sorted for the searches in ReadBitmap and
    // RollbackBlock.
    m_BlockStarts.insert(std::upper_bound(m_BlockStarts.begin(), m_BlockStarts.end(), start), start);
    return offset;
}

int VHDDynamic::FillPrefix(void* place)
{
    // A new block starts with all its sectors marked present, so later writes to it find no bit to
    // set and leave the bitmap in the file alone.
    memset(place, 0xFF, BitmapSectors() * DIMG_SECTOR_SIZE);
    return 0;
}

int VHDDynamic::FillPostfix(void*)
{
    return 0;
}

int VHDDynamic::FillFooter(void* place)
{
    // Uses the footer as read, still big-endian and with its original checksum. The converted
    // m_Footer would be wrong here on a little-endian host.
    memcpy(place, &m_RawFooter, sizeof(m_RawFooter));
    return 0;
}

bool VHDDynamic::IsImageEmpty()
{
    return false;
}

// Undoes GetNewBlockOffset: forgets the block's start, cuts the file to its former size and puts
// the footer back. The saved size is cleared only at the end, so after a failure the call can be
// repeated; a start that is already gone is tolerated.
DiskImageResult VHDDynamic::RollbackBlock()
{
    if (m_LastNewBlockOffset == 0) {
        ZLV_LOG(0, "dimg", "Invalid parameter stored for block rollback.");
        return DiskImageResult::InvalidArg;
    }
    const uint64_t size = m_LastNewBlockOffset;
    {
        QMutexLocker lock(&m_BitmapMutex);
        // The same rounding as in GetNewBlockOffset, so that it names the same sector: a saved
        // size of 2560 gives 4, which is byte 2048.
        const uint32_t start = (uint32_t)((size - sizeof(Footer) + DIMG_SECTOR_SIZE - 1) / DIMG_SECTOR_SIZE);
        auto it = std::lower_bound(m_BlockStarts.begin(), m_BlockStarts.end(), start);
        if (it != m_BlockStarts.end() && *it == start)
            m_BlockStarts.erase(it);
        // The next block may be placed at this very offset, and a cached bitmap of the removed one
        // must not be taken for its own.
        m_BitmapOffset = ~0ULL;
    }
    if (!m_pFile || !m_pFile->SetEndOfFile(size)) {
        ZLV_LOG(0, "dimg", "Failed to truncate file at rollback new block creation");
        return DiskImageResult::SetEof;
    }
    // The new block began on top of the footer, so truncating alone doesn't bring it back. A size
    // of 2560 puts it at 2048, and a size of 1535 at 1024.
    const uint64_t footer = size % DIMG_SECTOR_SIZE == 0 ? size - DIMG_SECTOR_SIZE
                                                           : (size - 1) / DIMG_SECTOR_SIZE * DIMG_SECTOR_SIZE;
    if (!m_pFile->WriteAt(&m_RawFooter, sizeof(m_RawFooter), nullptr, footer)) {
        ZLV_LOG(0, "dimg", "Failed to write footer at rollback new block creation");
        return DiskImageResult::WriteFailed;
    }
    m_LastNewBlockOffset = 0;
    return DiskImageResult::Ok;
}

// Brings the bitmap of the block holding fileSector into m_pBitmap and sets first to the sector's
// index in that block. The caller must hold m_BitmapMutex and keep it while using the buffer,
// since another call may replace the contents.
DiskImageResult VHDDynamic::ReadBitmap(uint64_t fileSector, uint32_t& first)
{
    // The block is the one whose start the BAT names last before the sector.
    auto it = std::upper_bound(m_BlockStarts.begin(), m_BlockStarts.end(), fileSector);
    const uint64_t data = it == m_BlockStarts.begin() ? ~0ULL : (uint64_t)*(it - 1) + BitmapSectors();
    // With a start of 11, a one-sector bitmap and 4096-sector blocks, the data spans sectors 12 to
    // 4107. Sector 20 gives first = 8, while 11, the bitmap itself, and 4108 are refused.
    if (data == ~0ULL || fileSector < data || fileSector - data >= BlockSectors()) {
        ZLV_LOG(0, "dimg", "Error reading bitmap: sector %llu is in no block", (unsigned long long)fileSector);
        return DiskImageResult::ReadFailed;
    }
    first = (uint32_t)(fileSector - data);
    const uint64_t offset = (data - BitmapSectors()) * DIMG_SECTOR_SIZE;
    if (offset == m_BitmapOffset)
        return DiskImageResult::Ok;
    const uint32_t bytes = BitmapSectors() * DIMG_SECTOR_SIZE;
    if (!m_pFile || !m_pFile->ReadAt(m_pBitmap, bytes, nullptr, offset)) {
        ZLV_LOG(0, "dimg", "Error reading bitmap [%llu:%u]", (unsigned long long)offset, m_BitmapSize);
        // A failed read may have overwritten part of the buffer, so the old offset must no longer
        // match.
        m_BitmapOffset = ~0ULL;
        return DiskImageResult::ReadFailed;
    }
    m_BitmapOffset = offset;
    return DiskImageResult::Ok;
}

DiskImageResult VHDDynamic::ReadDirect(void* buffer, uint32_t length, uint64_t fileSector)
{
    // The data is read before the lock is taken, so slow transfers don't hold up other users of
    // the bitmap.
    DiskImageResult code = CDiskImageBase::ReadDirect(buffer, length, fileSector);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Base ReadDirect returned error 0x%x", toZlvResult(code));
        return code;
    }
    QMutexLocker lock(&m_BitmapMutex);
    uint32_t first = 0;
    code = ReadBitmap(fileSector, first);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Reading bitmap failed with error 0x%x", toZlvResult(code));
        return code;
    }
    // Sectors past this block belong to what follows it in the file; they are left as read.
    const uint32_t sectors = std::min(length / DIMG_SECTOR_SIZE, BlockSectors() - first);
    char* out = static_cast<char*>(buffer);
    for (uint32_t i = 0; i < sectors; ++i)
        if (!IsSectorPresent(m_pBitmap, first + i))
            memset(out + (size_t)i * DIMG_SECTOR_SIZE, 0, DIMG_SECTOR_SIZE);
    return DiskImageResult::Ok;
}

// Reads several blocks that lie back to back in the file with one scattered transfer. Returns the
// number of sectors read, which may be less than count, or 0 when the request has to go block by
// block; the buffer may then be partly filled. The result stays Ok in either case.
uint32_t VHDDynamic::ReadRun(uint64_t sector, uint32_t count, void* buffer, DiskImageResult& result)
{
    // At most this many blocks and bytes a transfer: the iovec array stays far below IOV_MAX.
    const size_t kMaxRunBlocks = 64;
    const uint64_t kMaxRunSectors = (64u << 20) / DIMG_SECTOR_SIZE;
    result = DiskImageResult::Ok;
    const uint32_t blockSectors = BlockSectors();
    const uint32_t gap = BitmapSectors();
    // A read from the start of a block takes its bitmap, which lies just before the data, in the
    // same transfer: readers of other blocks never wait for the one cached bitmap.
    const bool fromBlockStart = blockSectors && sector % blockSectors == 0;
    // A request that stays inside one block and starts past its beginning gains nothing from a
    // combined transfer.
    if (!blockSectors || (count <= blockSectors - sector % blockSectors && !fromBlockStart))
        return 0;
    const int fd = m_pFile ? m_pFile->GetHandle(0, 0, 0) : -1;
    const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (flags < 0 || (flags & O_DIRECT))
        return 0; // direct I/O wants aligned pieces: block by block
    const uint64_t start = GetDirectOffset(sector);
    if (start == ~0ULL)
        return 0;

    // The run: each next block's data lies one bitmap behind the end of the previous one.
    std::vector<uint32_t> lengths{std::min(count, blockSectors - (uint32_t)(sector % blockSectors))};
    // With 4096-sector blocks and one-sector bitmaps, 5000 sectors from sector 4000 split into 96,
    // 4096 and 808. If the blocks are adjacent, the transfer spans 5002 sectors, since two bitmaps
    // lie in between.
    uint32_t run = lengths[0];
    uint64_t end = start + run;
    while (run < count && lengths.size() < kMaxRunBlocks) {
        const uint32_t take = std::min(blockSectors, count - run);
        if (end + gap + take - start > kMaxRunSectors)
            break;
        const uint64_t next = GetDirectOffset(sector + run);
        // Stops at the first block that is unallocated or lies elsewhere; what has been gathered
        // so far is still read.
        if (next == ~0ULL || next != end + gap)
            break;
        lengths.push_back(take);
        run += take;
        end = next + take;
    }
    // The transfer starts at the first block's bitmap when the run starts at its block's start.
    const uint64_t from = fromBlockStart ? start - gap : start;
    if ((lengths.size() < 2 && !fromBlockStart) || start < gap ||
        !CheckOpArea(from * DIMG_SECTOR_SIZE, (uint32_t)((end - from) * DIMG_SECTOR_SIZE), "read"))
        return 0;

    uint32_t first = 0;
    const size_t bitmapBytes = (size_t)gap * DIMG_SECTOR_SIZE;
    std::vector<uint8_t> bitmaps(bitmapBytes * lengths.size());
    if (!fromBlockStart) {
        // The run's own copy of each bitmap: other readers go on while this one waits for the file.
        QMutexLocker lock(&m_BitmapMutex);
        if (failed(ReadBitmap(start, first)))
            return 0;
        memcpy(bitmaps.data(), m_pBitmap, bitmapBytes);
    }
    std::vector<iovec> pieces;
    char* out = static_cast<char*>(buffer);
    // The pieces follow the file order, bitmap then data, so each bitmap lands in its own slot and
    // the guest data stays contiguous in the buffer. A run that begins inside a block has no
    // bitmap piece for its first block, as that one was copied from the cache.
    for (size_t k = 0; k < lengths.size(); ++k) {
        if (k || fromBlockStart)
            pieces.push_back({bitmaps.data() + k * bitmapBytes, bitmapBytes});
        pieces.push_back({out, (size_t)lengths[k] * DIMG_SECTOR_SIZE});
        out += (size_t)lengths[k] * DIMG_SECTOR_SIZE;
    }
    const size_t total = (size_t)(end - from) * DIMG_SECTOR_SIZE;
    size_t done = 0;
    size_t piece = 0;
    while (done < total) {
        const ssize_t n = preadv(fd, pieces.data() + piece, (int)(pieces.size() - piece),
                                 (off_t)(from * DIMG_SECTOR_SIZE + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0; // the file ends early or fails: block by block tells which
        done += (size_t)n;
        // A short read may end inside a piece. Finished pieces are skipped and the current one is
        // shortened, so that the next preadv resumes at the exact byte.
        for (size_t left = (size_t)n; left;) {
            const size_t step = std::min(left, pieces[piece].iov_len);
            pieces[piece].iov_base = static_cast<char*>(pieces[piece].iov_base) + step;
            pieces[piece].iov_len -= step;
            left -= step;
            if (!pieces[piece].iov_len)
                ++piece;
        }
    }

    out = static_cast<char*>(buffer);
    for (size_t k = 0; k < lengths.size(); ++k) {
        const uint8_t* bitmap = bitmaps.data() + k * bitmapBytes;
        // Only the first block can begin at a nonzero bit; the later ones are read from their
        // start. For a run from a block start, first is still 0.
        const uint32_t bit = k ? 0 : first;
        for (uint32_t i = 0; i < lengths[k]; ++i)
            if (!IsSectorPresent(bitmap, bit + i))
                memset(out + (size_t)i * DIMG_SECTOR_SIZE, 0, DIMG_SECTOR_SIZE);
        out += (size_t)lengths[k] * DIMG_SECTOR_SIZE;
    }
    return run;
}

DiskImageResult VHDDynamic::WriteDirect(void* buffer, uint32_t length, uint64_t fileSector)
{
    // Data goes out before the bitmap. If the bitmap update then fails, the sectors still read as
    // absent, whereas the reverse order could mark sectors present whose data never arrived.
    DiskImageResult code = CDiskImageBase::WriteDirect(buffer, length, fileSector);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Base WriteDirect returned error 0x%x", toZlvResult(code));
        return code;
    }
    // Held from loading the bitmap to writing it back, so that two writers in the same block can't
    // lose each other's bits.
    QMutexLocker lock(&m_BitmapMutex);
    uint32_t first = 0;
    code = ReadBitmap(fileSector, first);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Reading bitmap failed with error 0x%x", toZlvResult(code));
        return code;
    }
    // The bits stop at the end of this block, even if the length goes further.
    const uint32_t sectors = std::min(length / DIMG_SECTOR_SIZE, BlockSectors() - first);
    bool changed = false;
    for (uint32_t i = 0; i < sectors; ++i) {
        if (!IsSectorPresent(m_pBitmap, first + i)) {
            SetSectorPresent(m_pBitmap, first + i);
            changed = true;
        }
    }
    // Rewriting sectors that are already present changes no bit and costs no bitmap write.
    if (changed && !m_pFile->WriteAt(m_pBitmap, BitmapSectors() * DIMG_SECTOR_SIZE, nullptr, m_BitmapOffset)) {
        ZLV_LOG(0, "dimg", "Error writing bitmap");
        // The cached copy has bits the file does not: read it again next time.
        m_BitmapOffset = ~0ULL;
        return DiskImageResult::WriteFailed;
    }
    return DiskImageResult::Ok;
}
