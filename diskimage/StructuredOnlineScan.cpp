// Online BAT scan of the structured formats: the used-blocks map, the list of blocks to move,
// and the image operations that an online compactor drives while the image stays in use.

#include "diskimage/StructuredBase.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "common/Logger.h"
#include "platform/fileio/ICommonFile.h"
#include "platform/fileio/SparseBitmap.h"
#include "platform/fileio/ZlvDio.h"

// Reads the table of a live image in chunks on an I/O worker and turns it into either a map of
// occupied physical blocks or a list of the farthest blocks. StartBatScanningOnline picks the
// chunk and completion steps, then Submit and DioCompletionCb alternate until the last element,
// reporting each step to the caller's callback. The consistency scan has to come first, because
// the move list and the final cut both rely on its count of used blocks. Once the map is Valid,
// allocation can take freed places from it. Where both locks are needed, m_BATMutex is taken
// before the map's own lock.
#define CLOG(level, ...) ZLV_LOG_P("Compact", level, "dimg", __VA_ARGS__)

namespace {

constexpr uint32_t kScanElements = 4096;
// Stands in for a bitmap error when there is no bitmap. It must stay below -1, because
// TruncateCompacted takes -1 from LastUsed to mean that no block is used.
constexpr int kBitmapError = -22;

const char* PathText(const QString& path)
{
    // The buffer is per thread and outlives the call, so the returned pointer stays good until the
    // same thread calls PathText again. Two calls in one log statement would therefore share one
    // buffer.
    thread_local QByteArray text;
    text = path.toUtf8();
    return text.constData();
}

}  // namespace

// One scan request: reads the BAT one chunk of 4096 elements at a time on the worker.
struct CStructImage::BATScanReq {
    CStructImage* m_pImage = nullptr;
    bool (*m_pfnChunk)(BATScanReq*) = nullptr;
    void (*m_pfnCompletion)(BATScanReq*) = nullptr;
    // Its return value counts only for ScanMore, where false stops the scan without a further
    // call. For an error or the final 0 it is ignored.
    bool (*m_pfnUser)(void* ctx, int result) = nullptr;
    void* m_pCtx = nullptr;
    // Embedded in the request together with the buffer pointer, so the request must stay alive
    // while a read is in flight.
    ZlvDio m_Dio;
    void* m_pBuffer = nullptr;
    uint32_t m_BufferLength = 0;
    uint32_t m_ElementSize = 0;
    uint64_t m_Total = 0;          // BAT elements
    uint64_t m_First = 0;          // current chunk [first, end)
    uint64_t m_End = 0;
    uint64_t m_VirtualSectors = 0;
    uint64_t m_BATOffset = 0;
    uint32_t m_BlockSize = 0;
    // The constructor cannot return a failure, so it leaves this false on each early exit and the
    // creator must test it.
    bool m_bValid = false;
    int m_Op = 0;
    // Whole blocks in the data area when the scan starts. The completion step compares it with the
    // current number to find blocks appended meanwhile.
    uint64_t m_OriginalBlocks = 0;
    // Counters of the consistency scan.
    uint32_t m_NotAligned = 0, m_OutOfDisk = 0, m_Duplicated = 0;

    explicit BATScanReq(CStructImage* image);
    ~BATScanReq() { free(m_pBuffer); }
    void Reset(uint64_t dataEnd);
    // Byte within the buffer of the chunk's first element.
    uint32_t ChunkStart() const;
    void Submit();
    static void DioCompletionCb(ZlvDio* dio);
};

CStructImage::BATScanReq::BATScanReq(CStructImage* image) : m_pImage(image)
{
    _Parameters params;
    if (failed(image->GetParameters(params)) || !image->m_Info.BlockSize || !image->m_Info.ElementSize)
        return;
    m_ElementSize = image->m_Info.ElementSize;
    m_BlockSize = image->m_Info.BlockSize;
    m_BATOffset = image->m_Info.BATOffset;
    m_VirtualSectors = params.Size;
    // Rounds up so that a partial last block still has its element: 5000 sectors with blocks of
    // 2048 give (5000 + 2047) / 2048 = 3 elements.
    m_Total = (params.Size + m_BlockSize - 1) / m_BlockSize;
    m_BufferLength = m_ElementSize * kScanElements;
    m_pBuffer = AllocIoBuffer(m_BufferLength);
    if (!m_pBuffer) {
        ZLV_LOG(0, "dimg", "Error: Buffer[%u] allocation out of memory", m_BufferLength);
        return;
    }
    // Later chunks start on buffer-size boundaries in the file. Those fall between elements only
    // when the table itself starts at a multiple of the element size.
    m_bValid = m_BATOffset % m_ElementSize == 0;
}

// Chunks are laid on multiples of the buffer size in the file, the first one starting at the BAT
// offset rounded down to that size, so no read starts before the buffer or runs beyond it.
void CStructImage::BATScanReq::Reset(uint64_t dataEnd)
{
    // With 4-byte elements the buffer is 16384 bytes. A table at offset 64 gives skip 64, a first
    // read from sector 0 and 4080 elements in the first chunk; element 4080 then lies at byte
    // 16384, the start of the next full chunk.
    const uint32_t skip = (uint32_t)(m_BATOffset % m_BufferLength);
    m_First = 0;
    m_End = std::min<uint64_t>(m_Total, (m_BufferLength - skip) / m_ElementSize);
    m_Dio.di_sector = (m_BATOffset - skip) / DIMG_SECTOR_SIZE;
    m_Dio.di_status = 0;
    m_Dio.di_syserr = 0;
    m_NotAligned = m_OutOfDisk = m_Duplicated = 0;
    // All ones means that the caller names no end, so the image's current data end is used.
    const uint64_t end = dataEnd == ~0ULL ? m_pImage->m_DataArea.End.load() : dataEnd;
    const uint64_t dataOffset = m_pImage->m_Info.DataOffset;
    // Rounds down, unlike RealBlocks, so a partial block at the end is not counted as present at
    // the start and the completion step can still mark it.
    m_OriginalBlocks = end > dataOffset ? (end - dataOffset) / m_pImage->BlockBytes() : 0;
}

uint32_t CStructImage::BATScanReq::ChunkStart() const
{
    // Only the first chunk can have foreign bytes in front of its elements; the others start
    // exactly at the buffer.
    return m_First == 0 ? (uint32_t)(m_BATOffset % m_BufferLength) : 0;
}

void CStructImage::BATScanReq::Submit()
{
    const uint64_t bytes = ChunkStart() + (m_End - m_First) * m_ElementSize;
    m_Dio.di_status = 0;
    m_Dio.di_syserr = 0;
    m_Dio.di_private = this;
    m_Dio.di_image = m_pImage;
    m_Dio.di_complete = DioCompletionCb;
    // Rounds the length up to whole sectors. It cannot pass the buffer, because a chunk ends at or
    // before the buffer's end and the buffer is itself a multiple of the sector size for 4-byte
    // elements.
    m_Dio.di_length = (uint32_t)((bytes + DIMG_SECTOR_SIZE - 1) / DIMG_SECTOR_SIZE * DIMG_SECTOR_SIZE);
    m_Dio.di_buffer = m_pBuffer;
    m_Dio.di_op = DIO_OP_READ;
    // Clears what the previous chunk left. Bytes that a read does not fill then decode as zero,
    // which both chunk steps pass over as not allocated.
    memset(m_pBuffer, 0, m_BufferLength);
    {
        // The scan reads the file: the BAT page that writers changed must be there first.
        QMutexLocker lock(&m_pImage->m_BATMutex);
        if (failed(m_pImage->FlushOffsetsLocked()))
            m_Dio.di_status |= ZLV_DIO_STATUS_IO_ERROR;
    }
    // The lock is already released here, so the completion can take m_BATMutex itself. The failure
    // travels in the dio status, the same place where DioCompletionCb looks for read errors.
    if (m_Dio.di_status & ZLV_DIO_STATUS_IO_ERROR) {
        dio_complete(&m_Dio);
        return;
    }
    if (!m_pImage->m_pFile) {
        m_Dio.di_status |= ZLV_DIO_STATUS_IO_ERROR;
        m_Dio.di_syserr = 9;
        dio_complete(&m_Dio);
        return;
    }
    m_pImage->m_pFile->Submit(&m_Dio);
}

// Drives the scan: checks the status, processes the chunk, then either finishes or advances and
// submits the next read. After a final result it does not touch the request again; the request
// stays allocated until FinishBatScanningOnline.
void CStructImage::BATScanReq::DioCompletionCb(ZlvDio* dio)
{
    BATScanReq* req = static_cast<BATScanReq*>(dio->di_private);
    CStructImage* image = req->m_pImage;
    const uint32_t status = dio->di_status & ZLV_DIO_STATUS_ERROR_MASK;
    if (status) {
        CLOG(0, "Error: process error, req=%p dio_err=0x%X, sys_err=%u", (void*)req, status, (unsigned)dio->di_syserr);
        req->m_pfnUser(req->m_pCtx, (int)DiskImageResult::ScanIo);
        return;
    }
    CLOG(4, "[%p] Range [%llu, %llu[", (void*)image, (unsigned long long)req->m_First,
         (unsigned long long)req->m_End);
    if (req->m_pfnChunk && !req->m_pfnChunk(req)) {
        req->m_bValid = false;
        req->m_pfnUser(req->m_pCtx, (int)DiskImageResult::InvalidTable);
        return;
    }
    // The completion step runs before the caller hears of success, so the map is already Valid, or
    // the move list complete, when the callback receives 0.
    if (req->m_End == req->m_Total) {
        if (req->m_pfnCompletion)
            req->m_pfnCompletion(req);
        req->m_pfnUser(req->m_pCtx, 0);
        return;
    }
    // The range moves on before the callback is asked. The division below is exact, because each
    // chunk after the first starts on a buffer-size boundary.
    req->m_First = req->m_End;
    req->m_End = std::min<uint64_t>(req->m_Total, req->m_End + kScanElements);
    req->m_Dio.di_sector = (req->m_BATOffset + req->m_First * req->m_ElementSize) / DIMG_SECTOR_SIZE;
    // The caller decides between chunks whether to go on, which lets it stop a long scan without
    // an error.
    if (req->m_pfnUser(req->m_pCtx, (int)DiskImageResult::ScanMore))
        req->Submit();
}

// --- the scan ---------------------------------------------------------------------------------

void CStructImage::StartBatScanningOnline(bool (*callback)(void* ctx, int result), void* ctx, AioWorker* worker,
                                          BatScanningOnlineOpcode op, int*& handle, uint64_t dataEnd)
{
    // The handle is the request itself behind an opaque pointer. A null handle makes a new
    // request; one from an earlier call is reused with its buffer and table geometry, and the map
    // is then not created again.
    BATScanReq* req = reinterpret_cast<BATScanReq*>(handle);
    if (!req) {
        // If anything fails in this branch the callback is never run and handle stays null, so the
        // caller has to check the handle after the call.
        if (!m_UsedBlocks.Create())
            return;
        req = new (std::nothrow) BATScanReq(this);
        if (!req) {
            CLOG(0, "[%p]Error: no memory for request creation", (void*)this);
            return;
        }
        if (!req->m_bValid) {
            CLOG(0, "[%p]Error: BATScanReq constructor failed", (void*)this);
            delete req;
            return;
        }
        CLOG(4, "[%p] New BATScanReq(%p) constructed", (void*)this, (void*)req);
        req->m_Dio.di_worker = worker;
        handle = reinterpret_cast<int*>(req);
    }
    req->Reset(dataEnd);
    // The worker is stored only when the request is created, so a reused handle must come with the
    // same worker.
    ZLV_ASSERT(req->m_Dio.di_worker == worker, "dimg");
    req->m_Op = op;
    req->m_pfnUser = callback;
    req->m_pCtx = ctx;
    if (op == BSO_CheckConsistency) {
        req->m_pfnChunk = ConsistencyCheckCb;
        req->m_pfnCompletion = ConsistencyCompletionCb;
    } else if (op == BSO_FindBlocksForMove) {
        req->m_pfnChunk = FindBlocksForMoveCb;
        req->m_pfnCompletion = FindBlocksForMoveCompletionCb;
        // Drops candidates of an earlier pass, whose values may name places that blocks have since
        // left.
        m_MaxEntries.Reset();
    } else {
        CLOG(0, "[%p] Warning: Unknown operation %d", (void*)this, (int)op);
        // No read is started, but the request stays in handle and still has to be released with
        // FinishBatScanningOnline.
        callback(ctx, (int)DiskImageResult::InvalidArg);
        return;
    }
    req->Submit();
}

// Frees the request and its buffer and clears the handle, so a second call does nothing. No read
// may be pending, since the dio lives inside the request.
void CStructImage::FinishBatScanningOnline(int*& handle)
{
    BATScanReq* req = reinterpret_cast<BATScanReq*>(handle);
    if (!req)
        return;
    CLOG(4, "[%p] BATScanReq(%p) deleted", (void*)this, (void*)req);
    delete req;
    handle = nullptr;
}

// Sets one map bit per allocated element and counts the elements that cannot be right. Such
// elements do not end the pass: the whole table is logged first and the verdict falls on the last
// chunk. The map must start out clear, or valid elements would count as duplicates.
bool CStructImage::ConsistencyCheckCb(BATScanReq* req)
{
    CStructImage* image = req->m_pImage;
    ZLV_ASSERT(sizeof(uint32_t) == image->m_Info.ElementSize, "dimg");
    const uint64_t dataSector = image->m_Info.DataOffset / DIMG_SECTOR_SIZE;
    const uint64_t granularity = image->m_Info.ElementGranularity;
    const uint32_t block = req->m_BlockSize;
    CLOG(4, "[%p] Check range [%llu, %llu[, used %u", (void*)image, (unsigned long long)req->m_First,
         (unsigned long long)req->m_End, image->m_UsedBlocks.Used());
    const char* base = static_cast<const char*>(req->m_pBuffer) + req->ChunkStart();
    for (uint64_t j = req->m_First; j < req->m_End; ++j) {
        const uint32_t v = image->GetBatElement(base, (uint32_t)(j - req->m_First));
        if (!v)
            continue;
        // The product is 64 bits wide because granularity is, so a large element with a coarse
        // unit does not wrap.
        const uint64_t sector = v * granularity;
        // A block below the data start has no index; past the virtual size the map has no bit.
        const bool below = sector < dataSector;
        const uint64_t index = below ? 0 : (sector - dataSector) / block;
        // With data at sector 2048 and blocks of 2048, sector 6144 gives index 2 with no
        // remainder, while sector 7000 leaves 856 and is not aligned. Elements below the data
        // start are kept out, because the unsigned subtraction would wrap.
        if (!below && (sector - dataSector) % block) {
            CLOG(0, "[%p] BAT[%u] offset = 0x%llX, idx = %u [NOT ALIGNED]", (void*)image, (unsigned)j,
                 (unsigned long long)sector, (unsigned)index);
            ++req->m_NotAligned;
        } else if (below || index >= req->m_Total) {
            CLOG(0, "[%p] BAT[%u] offset = 0x%llX, idx = %u [OUT OF IMAGE]", (void*)image, (unsigned)j,
                 (unsigned long long)sector, (unsigned)index);
            ++req->m_OutOfDisk;
        } else if (image->m_UsedBlocks.BlockIsUsed(index)) {
            CLOG(0, "[%p] BAT[%u] offset = 0x%llX (0x%X), idx = %u [DUPLICATED]", (void*)image, (unsigned)j,
                 (unsigned long long)sector, v, (unsigned)index);
            ++req->m_Duplicated;
        } else if (!image->m_UsedBlocks.MarkAsUsed(index)) {
            CLOG(0, "[%p] m_UsedBlocks error", (void*)image);
            image->m_UsedBlocks.Invalidate();
            return false;
        }
    }
    if (req->m_End == req->m_Total) {
        image->m_UsedBlocks.CountScan(req->m_NotAligned, req->m_OutOfDisk, req->m_Duplicated);
        if (req->m_NotAligned || req->m_OutOfDisk || req->m_Duplicated) {
            CLOG(0, "[%p] BAT consistency check failed:", (void*)image);
            CLOG(0, "[%p] NotAligned = %u, OutOfDisk = %u, Duplicated = %u", (void*)image, req->m_NotAligned,
                 req->m_OutOfDisk, req->m_Duplicated);
            // Once invalid, the map stays so until ResetUsedBlockMap. Until then no freed place is
            // reused and TruncateCompacted refuses to cut.
            image->m_UsedBlocks.Invalidate();
            return false;
        }
    }
    return true;
}

// Runs under the BAT lock: a block that a writer appends between counting and validating would
// otherwise never be marked, and could be handed out again.
void CStructImage::ConsistencyCompletionCb(BATScanReq* req)
{
    CStructImage* image = req->m_pImage;
    QMutexLocker lock(&image->m_BATMutex);
    const uint64_t end = image->m_DataArea.End.load();
    const uint64_t dataOffset = image->m_Info.DataOffset;
    const uint64_t current = end != ~0ULL && end > dataOffset ? (end - dataOffset) / image->BlockBytes() : 0;
    // The data area shrank during the scan, so bits may be set for blocks that no longer exist.
    // The map is dumped before it is invalidated, so the log shows the state the scan had reached.
    if (current < req->m_OriginalBlocks) {
        CLOG(0, "[%p] # of blocks: original %u, current %u", (void*)image, (unsigned)req->m_OriginalBlocks,
             (unsigned)current);
        CLOG(0, "[%p] DataArea.End %llu, DataOffset %llu, file size %llu", (void*)image, (unsigned long long)end,
             (unsigned long long)dataOffset, (unsigned long long)image->GetFileSize());
        image->m_UsedBlocks.Dump(0);
        image->m_UsedBlocks.Invalidate();
        ZLV_ASSERT(current >= req->m_OriginalBlocks, "dimg");
        return;
    }
    CLOG(4, "[%p] # of blocks: original %u, current %u", (void*)image, (unsigned)req->m_OriginalBlocks,
         (unsigned)current);
    for (uint64_t i = req->m_OriginalBlocks; i < current; ++i) {
        // The scan may or may not have seen the element of an appended block. Clearing the bit
        // first gives both cases the same start: MarkAsUsed then finds no set bit to assert on,
        // and the block is counted once in m_Used.
        image->m_UsedBlocks.MarkAsFree(i);
        image->m_UsedBlocks.MarkAsUsed(i);
    }
    {
        QMutexLocker map(&image->m_UsedBlocks.m_Lock);
        // A failed mark in the loop above has already made the map Invalid, and that must not be
        // overwritten with Valid.
        if (image->m_UsedBlocks.m_State != UsedBlocksMap::Invalid)
            image->m_UsedBlocks.m_State = UsedBlocksMap::Valid;
    }
    image->m_UsedBlocks.Dump(4);
}

bool CStructImage::FindBlocksForMoveCb(BATScanReq* req)
{
    CStructImage* image = req->m_pImage;
    ZLV_ASSERT(sizeof(uint32_t) == image->m_Info.ElementSize, "dimg");
    CLOG(4, "[%p] Scan range [%llu, %llu[", (void*)image, (unsigned long long)req->m_First,
         (unsigned long long)req->m_End);
    const char* base = static_cast<const char*>(req->m_pBuffer) + req->ChunkStart();
    // Elements that are zero or already low enough in the file are dropped inside PutEntry.
    for (uint64_t j = req->m_First; j < req->m_End; ++j)
        image->m_MaxEntries.PutEntry((uint32_t)j, image->GetBatElement(base, (uint32_t)(j - req->m_First)));
    return true;
}

void CStructImage::FindBlocksForMoveCompletionCb(BATScanReq* req)
{
    req->m_pImage->m_MaxEntries.Dump();
}

// --- image operations --------------------------------------------------------------------------

uint64_t CStructImage::Offset2PhyBlockIdx(uint64_t offset) const
{
    const uint64_t dataSector = m_Info.DataOffset / DIMG_SECTOR_SIZE;
    const uint64_t sector = offset / DIMG_SECTOR_SIZE;
    if (!m_Info.BlockSize || sector <= dataSector)
        return 0;
    return (sector - dataSector + m_Info.BlockSize - 1) / m_Info.BlockSize;
}

uint64_t CStructImage::RealBlocks() const
{
    const uint64_t end = m_DataArea.End.load();
    ZLV_ASSERT(0 == (end % DIMG_SECTOR_SIZE), "dimg");
    ZLV_ASSERT(0 == (m_Info.DataOffset % DIMG_SECTOR_SIZE), "dimg");
    // An unknown end counts as no blocks, so nothing is offered for reuse.
    return end == ~0ULL ? 0 : Offset2PhyBlockIdx(end);
}

bool CStructImage::CanCompactOnline()
{
    if (!m_bOpenedCorrectly) {
        CLOG(0, "Compacting impossible: image is not openned correctly");
        return false;
    }
    if (!(m_Flags & DIMG_OPEN_WRITE)) {
        CLOG(0, "Compacting impossible: image is not writable");
        return false;
    }
    return true;
}

bool CStructImage::HasBlocksForMove() const
{
    return m_MaxEntries.HasEntries();
}

bool CStructImage::TakeBlockForMove(uint32_t& batIndex, uint32_t& value)
{
    return m_MaxEntries.TakeEntry(batIndex, value);
}

// value is the element the block had before the move. Call this only once the BAT no longer names
// that place, because a new block may take it at once. The caller must not hold the BAT lock,
// which is taken here.
void CStructImage::BlockMoveDone(uint32_t value)
{
    QMutexLocker lock(&m_BATMutex);
    MarkBatEntryAsFree(value);
}

uint32_t CStructImage::GetFreeBlockCount() const
{
    return m_UsedBlocks.FreeCount();
}

bool CStructImage::IsConsistencyCheckNeeded() const
{
    // True only for a map not built yet. An Invalid map answers false, so a failed scan is not
    // asked for again until ResetUsedBlockMap.
    return m_UsedBlocks.State() == UsedBlocksMap::NotBuilt;
}

void CStructImage::ResetUsedBlockMap()
{
    m_UsedBlocks.Reset();
}

// Holds the BAT lock from reading the end to the cut, so that a block a writer appends in between
// is never cut away.
bool CStructImage::TruncateCompacted()
{
    if (m_UsedBlocks.State() != UsedBlocksMap::Valid)
        return false;
    // Comes before the lock below because m_BATMutex is not recursive and FlushCache is not one of
    // the operations that expect it to be held.
    if (failed(FlushCache())) {
        m_UsedBlocks.Invalidate();
        return false;
    }
    QMutexLocker lock(&m_BATMutex);
    uint64_t value = 0;
    const uint64_t end = GetNewBlockOffset(value);
    if (end == ~0ULL)
        return false;
    const uint64_t current = end / DIMG_SECTOR_SIZE;
    const int64_t last = m_UsedBlocks.LastUsed();
    // -1 is a proper answer, meaning that no block is used; the cut then goes back to the data
    // start. Anything lower is a bitmap error.
    if (last < -1) {
        CLOG(0, "[%s] m_UsedBlocks.LastUsed() failed (%lld)", "virtual bool CStructImage::TruncateCompacted()",
             (long long)last);
        m_UsedBlocks.Dump(0);
        ZLV_ASSERT(last >= -1, "dimg");
        return false;
    }
    // With data at sector 2048, blocks of 2048 and last used index 4, the new end is 2048 + 5 *
    // 2048 = 12288. If the current end is 20480, then (20480 - 12288) / 2048 = 4 blocks are cut.
    const uint64_t newEnd = m_Info.DataOffset / DIMG_SECTOR_SIZE + (uint64_t)(last + 1) * m_Info.BlockSize;
    if (newEnd == current)
        return true;
    if (newEnd > current) {
        CLOG(0, "[%s] Wrong newSizeSectors: new (%llu) >= current (%llu)",
             "virtual bool CStructImage::TruncateCompacted()", (unsigned long long)newEnd, (unsigned long long)current);
        m_UsedBlocks.Dump(0);
        ZLV_ASSERT(newEnd < current, "dimg");
        return false;
    }
    if (failed(__TruncateBlocks((uint32_t)((current - newEnd) / m_Info.BlockSize)))) {
        // After a failed cut the file's end and the map may no longer agree, so the map is given
        // up.
        m_UsedBlocks.Invalidate();
        return false;
    }
    return true;
}

// Returns the file offset of the lowest free place, or all ones when there is none or the map is
// not Valid. It does not reserve the place: the caller keeps the BAT lock until MarkOffsetAsUsed
// has run, or the same place could be handed out twice.
uint64_t CStructImage::GetOffsetFromUnused()
{
    if (m_UsedBlocks.State() != UsedBlocksMap::Valid) {
        CLOG(4, "[%p] m_UsedBlocks not inited, return -1", (void*)this);
        return ~0ULL;
    }
    if (!m_UsedBlocks.HasFreeBlocks()) {
        CLOG(4, "[%p] No free blocks, return -1", (void*)this);
        return ~0ULL;
    }
    const uint64_t index = m_UsedBlocks.GetFreeBlock();
    if (index == ~0ULL) {
        if (m_UsedBlocks.State() == UsedBlocksMap::Invalid)
            CLOG(0, "[%p] Error: GetFreeBlock() internal error", (void*)this);
        return ~0ULL;
    }
    const uint64_t offset = m_Info.DataOffset + index * BlockBytes();
    CLOG(4, "[%p] Free block idx %u, file offset %llu bytes", (void*)this, (unsigned)index, (unsigned long long)offset);
    return offset;
}

void CStructImage::MarkOffsetAsUsed(uint64_t offset)
{
    // Blocks placed while a scan is still running are passed over here; ConsistencyCompletionCb
    // marks the appended ones. The offset test keeps the subtraction below from wrapping.
    if (m_UsedBlocks.State() != UsedBlocksMap::Valid || offset < m_Info.DataOffset || !BlockBytes()) {
        CLOG(4, "[%p] Block with file offset %llu bytes skiped", (void*)this, (unsigned long long)offset);
        return;
    }
    const uint64_t index = (offset - m_Info.DataOffset) / BlockBytes();
    if (m_UsedBlocks.MarkAsUsed(index))
        CLOG(4, "[%p] Block idx %llu, file offset %llu bytes marked as used", (void*)this, (unsigned long long)index,
             (unsigned long long)offset);
    else
        CLOG(0, "[%p] Error: MarkAsUsed(%llu) internal error", (void*)this, (unsigned long long)index);
}

void CStructImage::MarkBatEntryAsFree(uint32_t value)
{
    if (m_UsedBlocks.State() != UsedBlocksMap::Valid || !m_Info.BlockSize)
        return;
    // Both block numbers are rounded down from the start of the file, so a data start that is not
    // block-aligned cancels out. With data at sector 3000 and blocks of 2048, block 5 lies at
    // sector 13240: 13240 / 2048 = 6, 3000 / 2048 = 1, index 5.
    const uint64_t blockOfValue = (uint64_t)value * m_Info.ElementGranularity / m_Info.BlockSize;
    const uint64_t firstBlock = m_Info.DataOffset / BlockBytes();
    if (blockOfValue < firstBlock)
        return;
    const uint64_t index = blockOfValue - firstBlock;
    CLOG(4, "[%p] Block(idx %u, offset %llu, bat offset %u) marked as free", (void*)this, (unsigned)index,
         (unsigned long long)((uint64_t)value * m_Info.ElementGranularity * DIMG_SECTOR_SIZE), value);
    if (!m_UsedBlocks.MarkAsFree(index))
        CLOG(0, "[%p] Error: MarkAsFree(offset %u idx %u) internal error", (void*)this, value, (unsigned)index);
}

// --- the used-blocks map -----------------------------------------------------------------------

CStructImage::UsedBlocksMap::~UsedBlocksMap()
{
    sp_bitmap_destroy(m_pBitmap);
}

// Prepares an empty bitmap with one bit per virtual block but leaves the state NotBuilt, since
// only a finished consistency scan makes it Valid. A Valid map is kept with its bits, which the
// move scan needs, and an Invalid one is refused until Reset.
bool CStructImage::UsedBlocksMap::Create()
{
    QMutexLocker lock(&m_Lock);
    if (m_State == Valid)
        return true;
    if (m_State == Invalid)
        return false;
    _Parameters params;
    if (failed(m_pImage->GetParameters(params)) || !m_pImage->m_Info.BlockSize)
        return false;
    const uint64_t bits = (params.Size + m_pImage->m_Info.BlockSize - 1) / m_pImage->m_Info.BlockSize;
    // The image may have changed size since the last map.
    if (m_pBitmap && sp_bitmap_size(m_pBitmap) == bits) {
        sp_bitmap_clear_all(m_pBitmap);
        m_Used = m_NotAligned = m_OutOfDisk = m_Duplicated = 0;
        return true;
    }
    sp_bitmap_destroy(m_pBitmap);
    m_pBitmap = sp_bitmap_create(bits);
    if (!m_pBitmap) {
        ZLV_LOG(0, "dimg", "Error: Map allocation out of memory");
        m_State = Invalid;
        return false;
    }
    sp_bitmap_clear_all(m_pBitmap);
    m_Used = 0;
    CLOG(4, "[%p] UsedBlocksMap created", (void*)this);
    return true;
}

// The way out of Invalid. The bitmap stays allocated, so Create can use it again if the size has
// not changed.
void CStructImage::UsedBlocksMap::Reset()
{
    QMutexLocker lock(&m_Lock);
    if (m_pBitmap)
        sp_bitmap_clear_all(m_pBitmap);
    m_Used = m_NotAligned = m_OutOfDisk = m_Duplicated = 0;
    m_State = NotBuilt;
    CLOG(4, "[%p] UsedBlocksMap resetted", (void*)this);
}

void CStructImage::UsedBlocksMap::InvalidateLocked()
{
    m_State = Invalid;
}

void CStructImage::UsedBlocksMap::Invalidate()
{
    {
        QMutexLocker lock(&m_Lock);
        InvalidateLocked();
    }
    // Called with m_Lock released, since that lock is not recursive and the image may come back to
    // the map.
    m_pImage->MarkImageToCheckConsistency();
}

int CStructImage::UsedBlocksMap::State() const
{
    QMutexLocker lock(&m_Lock);
    return m_State;
}

uint32_t CStructImage::UsedBlocksMap::Used() const
{
    QMutexLocker lock(&m_Lock);
    return m_Used;
}

uint64_t CStructImage::UsedBlocksMap::RealBlocks() const
{
    return m_pImage->RealBlocks();
}

uint32_t CStructImage::UsedBlocksMap::FreeCount() const
{
    QMutexLocker lock(&m_Lock);
    // A map that is not Valid has an incomplete count, which would make used blocks look free.
    if (m_State != Valid)
        return 0;
    const uint64_t real = RealBlocks();
    // The difference is the number of gaps inside the data area: 10 blocks in the file with 7 used
    // give 3.
    return real > m_Used ? (uint32_t)(real - m_Used) : 0;
}

void CStructImage::UsedBlocksMap::CountScan(uint32_t notAligned, uint32_t outOfDisk, uint32_t duplicated)
{
    QMutexLocker lock(&m_Lock);
    m_NotAligned = notAligned;
    m_OutOfDisk = outOfDisk;
    m_Duplicated = duplicated;
}

// False is not proof that a block is free: a missing bitmap or a failed lookup also gives false,
// and invalidates the map.
bool CStructImage::UsedBlocksMap::BlockIsUsed(uint64_t index)
{
    bool invalid = false;
    int bit = 0;
    {
        QMutexLocker lock(&m_Lock);
        bit = m_pBitmap ? sp_bitmap_is_set(m_pBitmap, index) : kBitmapError;
        invalid = bit < 0;
    }
    if (invalid)
        Invalidate();
    return bit > 0;
}

bool CStructImage::UsedBlocksMap::MarkAsUsedLocked(uint64_t index)
{
    if (m_State == Invalid || !m_pBitmap)
        return false;
    const int bit = sp_bitmap_is_set(m_pBitmap, index);
    if (bit < 0)
        return false;
    // A bit already set is reported but not counted again, so that m_Used stays equal to the
    // number of set bits.
    if (bit > 0) {
        CLOG(0, "[%p] Try to use USED block %u", (void*)this, (unsigned)index);
        log_backtrace(0, "MarkAsUsed:");
        ZLV_ASSERT(bit == 0, "dimg");
        return true;
    }
    if (sp_bitmap_set(m_pBitmap, index) < 0)
        return false;
    ++m_Used;
    return true;
}

bool CStructImage::UsedBlocksMap::MarkAsUsed(uint64_t index)
{
    bool ok;
    bool wasInvalid;
    {
        QMutexLocker lock(&m_Lock);
        // Remembers the earlier state so that the image is flagged only when this call made the
        // map Invalid, not on each later call that fails because of it.
        wasInvalid = m_State == Invalid;
        ok = MarkAsUsedLocked(index);
        if (!ok && !wasInvalid)
            InvalidateLocked();
    }
    if (!ok && !wasInvalid)
        m_pImage->MarkImageToCheckConsistency();
    return ok;
}

bool CStructImage::UsedBlocksMap::MarkAsFreeLocked(uint64_t index)
{
    if (m_State == Invalid || !m_pBitmap)
        return false;
    const int bit = sp_bitmap_is_set(m_pBitmap, index);
    if (bit < 0)
        return false;
    // Freeing a free block succeeds without touching m_Used, which would otherwise drift and could
    // wrap below zero.
    if (bit == 0)
        return true;
    if (sp_bitmap_clear(m_pBitmap, index) < 0)
        return false;
    --m_Used;
    return true;
}

bool CStructImage::UsedBlocksMap::MarkAsFree(uint64_t index)
{
    bool ok;
    bool wasInvalid;
    {
        QMutexLocker lock(&m_Lock);
        wasInvalid = m_State == Invalid;
        ok = MarkAsFreeLocked(index);
        if (!ok && !wasInvalid)
            InvalidateLocked();
    }
    if (!ok && !wasInvalid)
        m_pImage->MarkImageToCheckConsistency();
    return ok;
}

bool CStructImage::UsedBlocksMap::HasFreeBlocks()
{
    QMutexLocker lock(&m_Lock);
    // Fewer used blocks than places in the file means that there is a gap. RealBlocks takes no
    // lock, so calling it with m_Lock held is possible.
    return m_State != Invalid && m_Used < RealBlocks();
}

uint64_t CStructImage::UsedBlocksMap::GetFreeBlock()
{
    int64_t found;
    {
        QMutexLocker lock(&m_Lock);
        // Limits the search to blocks that exist both in the file and in the bitmap; a clear bit
        // beyond the data end is not a place that can be reused.
        const uint64_t real = std::min<uint64_t>(RealBlocks(), m_pBitmap ? sp_bitmap_size(m_pBitmap) : 0);
        found = m_pBitmap ? sp_bitmap_find_first_clear(m_pBitmap, real) : kBitmapError;
        // All places being used is a normal result and leaves the map Valid, whereas a negative
        // result below invalidates it.
        if (found >= 0 && (uint64_t)found >= real)
            return ~0ULL;
    }
    if (found < 0) {
        Invalidate();
        return ~0ULL;
    }
    return (uint64_t)found;
}

int64_t CStructImage::UsedBlocksMap::LastUsed()
{
    QMutexLocker lock(&m_Lock);
    if (m_State == Invalid || !m_pBitmap)
        return kBitmapError;
    // Bits beyond the current data end are ignored, so the answer cannot name a block outside the
    // file.
    const uint64_t real = std::min<uint64_t>(RealBlocks(), sp_bitmap_size(m_pBitmap));
    return sp_bitmap_find_last_set(m_pBitmap, real);
}

// Takes m_Lock, so it must not be called by code that already holds it.
void CStructImage::UsedBlocksMap::Dump(int level)
{
    // Level 0 (modulo 16) is always written; others only when the log level reaches them.
    if ((level % 16) >= 1 && level > GetLogLevel())
        return;
    QMutexLocker lock(&m_Lock);
    const CStructImage* image = m_pImage;
    CLOG(level, "[%p] === UsedBlocksMap info", (void*)this);
    CLOG(level, "[%p] Path: %s", (void*)this, PathText(image->m_Path));
    CLOG(level, "[%p] State: %d", (void*)this, m_State);
    CLOG(level, "[%p] Blocks used: %u", (void*)this, m_Used);
    // In sectors, the end the data area would have if all used blocks were packed together;
    // PutEntry uses the same limit.
    CLOG(level, "[%p] Compact limit offset:: %u", (void*)this,
         (unsigned)(image->m_Info.DataOffset / DIMG_SECTOR_SIZE + (uint64_t)image->m_Info.BlockSize * m_Used));
    CLOG(level, "[%p] Not aligned: %u", (void*)this, m_NotAligned);
    CLOG(level, "[%p] Out of disk: %u", (void*)this, m_OutOfDisk);
    CLOG(level, "[%p] Duplucated: %u", (void*)this, m_Duplicated);
    if (m_pBitmap) {
        const uint64_t bits = sp_bitmap_size(m_pBitmap);
        CLOG(level, "[%p] Blocks total: %u", (void*)this, (unsigned)bits);
        CLOG(level, "[%p] Map of the allocated blocks:", (void*)this);
        uint64_t from = 0;
        for (uint64_t i = 1; i <= bits; ++i) {
            const int set = sp_bitmap_is_set(m_pBitmap, from);
            // Logs runs of equal bits: bits 1, 1, 0 give [0, 1] Used and [2, 2] Unused. The end
            // test stands first, so no bit past the last is read.
            if (i == bits || sp_bitmap_is_set(m_pBitmap, i) != set) {
                CLOG(level, "[%p] range[%u, %u] - %s", (void*)this, (unsigned)from, (unsigned)(i - 1),
                     set > 0 ? "Used" : "Unused");
                from = i;
            }
        }
    }
    CLOG(level, "[%p] ==============", (void*)this);
}

// --- the list of blocks to move ----------------------------------------------------------------

void CStructImage::BatEntryMaxList::PutEntry(uint32_t index, uint32_t value)
{
    if (!value)
        return;
    const _STRUCTURED_INFO& info = m_pImage->m_Info;
    // With data at sector 2048, blocks of 2048 and 3 used blocks the limit is 8192: blocks 0 to 2
    // end there and stay, while a block at sector 8192 or later is a candidate. Used() takes the
    // map's lock and releases it before the list's lock is taken.
    const uint64_t limit =
        info.DataOffset / DIMG_SECTOR_SIZE + (uint64_t)info.BlockSize * m_pImage->m_UsedBlocks.Used();
    if ((uint64_t)value * info.ElementGranularity < limit)
        return;
    QMutexLocker lock(&m_Lock);
    if (m_Entries.size() >= kCapacity) {
        // When the list is full, a value must beat the smallest kept one, which then gives way.
        // What remains are the farthest blocks, whose removal lets the file shrink most.
        if (value <= m_Entries.begin()->first)
            return;
        m_Entries.erase(m_Entries.begin());
    }
    m_Entries.emplace(value, index);
}

bool CStructImage::BatEntryMaxList::TakeEntry(uint32_t& index, uint32_t& value)
{
    QMutexLocker lock(&m_Lock);
    if (m_Entries.empty())
        return false;
    // The map is ordered by value, so the last entry is the farthest block; moving from the end
    // inwards empties the tail that is to be cut.
    const auto last = std::prev(m_Entries.end());
    value = last->first;
    index = last->second;
    m_Entries.erase(last);
    return true;
}

bool CStructImage::BatEntryMaxList::HasEntries() const
{
    QMutexLocker lock(&m_Lock);
    return !m_Entries.empty();
}

void CStructImage::BatEntryMaxList::Reset()
{
    QMutexLocker lock(&m_Lock);
    m_Entries.clear();
}

void CStructImage::BatEntryMaxList::Dump()
{
    if (GetLogLevel() < 4)
        return;
    QMutexLocker lock(&m_Lock);
    const _STRUCTURED_INFO& info = m_pImage->m_Info;
    // Avoids a division by zero in the block numbers below when the geometry is not set.
    const uint32_t block = info.BlockSize ? info.BlockSize : 1;
    CLOG(4, "[%p]=== BatEntryMaxList ===\n", (void*)this);
    CLOG(4, "[%p] Path: %s", (void*)this, PathText(m_pImage->m_Path));
    CLOG(4, "[%p] used: %u of %u\n", (void*)this, (unsigned)m_Entries.size(), kCapacity);
    if (m_Entries.empty()) {
        CLOG(4, "[%p] No entries in list\n", (void*)this);
    } else {
        const auto& low = *m_Entries.begin();
        const auto& high = *m_Entries.rbegin();
        CLOG(4, "[%p] minimal: [%u] = %u (%u)\n", (void*)this, low.second, low.first,
             (unsigned)((uint64_t)low.first * info.ElementGranularity / block));
        CLOG(4, "[%p] maximal: [%u] = %u (%u)\n", (void*)this, high.second, high.first,
             (unsigned)((uint64_t)high.first * info.ElementGranularity / block));
    }
    CLOG(4, "[%p]====================\n", (void*)this);
}
