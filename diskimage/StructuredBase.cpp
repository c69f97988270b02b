/*
 * Keeps the block allocation table (BAT) of a structured disk image: it maps guest blocks to
 * places in the image file, allocates new blocks and makes whole-table passes. Lookups and single
 * updates go through one cached table page guarded by m_BATMutex; ReadOffsets loads it and
 * FlushOffsetsLocked writes it back. Helpers ending in Locked, and the page, offset and range
 * helpers that take no lock themselves, expect the caller to hold that mutex. Code that reads the
 * table straight from the file, such as ProcessBATRange and FillTableSync, first writes the cached
 * page back. InitValues must run before the cache is used, and DeinitValues drops it without
 * saving.
 */
#include "diskimage/StructuredBase.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <QtEndian>
#include <algorithm>
#include <memory>
#include <new>

#include "common/Logger.h"
#include "diskimage/DiskImageHost.h"
#include "platform/fileio/ICommonFile.h"
#include "platform/fileio/ZlvDio.h"

namespace {

// Numeric values of ENOMEM, EFAULT and ENOSPC, used with the last-error value of DiskImageHost.
constexpr int kErrNoMemory = 12;
constexpr int kErrBadAddress = 14;
constexpr int kErrNoSpace = 28;
// Number of table elements GetBlockOffsets translates in one go. A table of 10000 elements takes
// three runs: 4096, 4096 and 1808.
constexpr uint32_t kFillRun = 4096;

// Buffers from AllocIoBuffer come from posix_memalign, so they must go back through free and not
// through delete.
struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
typedef std::unique_ptr<void, FreeDeleter> IoBuffer;

const char* PathText(const QString& path)
{
    // The bytes live in a per-thread buffer so that the returned pointer outlasts the call. The
    // next call on the same thread replaces them, so one log statement can use this once.
    thread_local QByteArray text;
    text = path.toUtf8();
    return text.constData();
}

}  // namespace

// Returns zeroed memory aligned to DIMG_IO_ALIGNMENT, or null for a zero size or a failed
// allocation. Callers rely on the zeroing: whatever a short read leaves untouched counts as
// unallocated table elements. The caller releases it with free.
void* AllocIoBuffer(size_t bytes)
{
    void* raw = nullptr;
    if (bytes == 0 || posix_memalign(&raw, DIMG_IO_ALIGNMENT, bytes) != 0)
        return nullptr;
    memset(raw, 0, bytes);
    return raw;
}

// One table read on its way into the callers' block tables. It owns its buffer but borrows descs,
// so with FillTableAsync the descriptor array and the tables it points to must live until the
// callback. FillTableSync keeps it on the stack; FillTableAsync puts it on the heap and
// DioCompletion deletes it.
struct CStructImage::AsyncBATReq {
    void (*callback)(void* ctx, int result) = nullptr;
    void* ctx = nullptr;
    CStructImage* image = nullptr;
    void* buffer = nullptr;
    uint64_t offset = 0;
    uint32_t length = 0;
    uint32_t inPage = 0;   // byte of the first element within the buffer
    // The half-open range first to last indexes the caller's table, not the BAT; the BAT position
    // is already contained in offset and inPage.
    uint32_t first = 0;
    uint32_t last = 0;
    uint32_t owner = 0;
    uint32_t level = 0;
    const BlocksTableDesc* descs = nullptr;
    uint32_t count = 0;
    ZlvDio dio;

    ~AsyncBATReq() { free(buffer); }
};

CStructImage::CStructImage() = default;

CStructImage::~CStructImage()
{
    // Frees the buffers without writing a changed page, so pending table changes must have been
    // flushed by now.
    DeinitValues();
}

// Size of one block as stored in the file: prefix, data, postfix and footer. The sum is made in 64
// bits so that it cannot wrap; callers compare it with the 32-bit limit before they narrow it.
uint64_t CStructImage::RecordBytes() const
{
    return (uint64_t)m_Info.PrefixSize + m_Info.PostfixSize + m_Info.FooterSize + (uint64_t)BlockBytes();
}

// Number of whole elements between the table's start and its unaligned end, or 0 when the element
// size is unset or the table is empty. With BATOffset 64, an end at 4160 and 4-byte elements this
// gives 1024. The bounds checks in this class rest on it.
uint64_t CStructImage::BATEntries() const
{
    const uint64_t end = GetUnalignedBATEnd();
    if (!m_Info.ElementSize || end <= m_Info.BATOffset)
        return 0;
    return (end - m_Info.BATOffset) / m_Info.ElementSize;
}

// --- set-up and tear-down -------------------------------------------------------------------

DiskImageResult CStructImage::InitValues(const QString& path, uint32_t, bool)
{
    {
        QMutexLocker lock(&m_BATMutex);
        // Starting from a clean state lets an image be initialised again: the old buffers are
        // freed and no page counts as cached, so the first lookup reads the file.
        DeinitValuesLocked();
        m_pBATPage = AllocIoBuffer(kPageSize);
        if (!m_pBATPage) {
            ZLV_LOG(0, "dimg", "Error allocating memory for temporary offsets storage.");
            return DiskImageResult::NoMemory;
        }
    }
    m_MaxFileSize = DiskImageHost::GetMaxFileSize(path);
    m_bMaxFileSizeKnown = true;
    return DiskImageResult::Ok;
}

// Needs m_BATMutex held and takes m_NullBlockMutex inside it, the same order as CreateBlock. Keep
// that order, or two threads can deadlock.
void CStructImage::DeinitValuesLocked()
{
    {
        QMutexLocker lock(&m_NullBlockMutex);
        free(m_pNullBlock);
        m_pNullBlock = nullptr;
    }
    free(m_pBATPage);
    m_pBATPage = nullptr;
    // An offset of all ones means that no page is cached. The dirty flag is cleared without a
    // write, so unsaved elements are dropped here.
    m_BATPageOffset = ~0ULL;
    m_bBATPageDirty = false;
    m_bMaxFileSizeKnown = false;
    m_PreallocatedBlocks = 0;
    m_LastNewBlockOffset = 0;
}

void CStructImage::DeinitValues()
{
    QMutexLocker lock(&m_BATMutex);
    DeinitValuesLocked();
}

DiskImageResult CStructImage::InitStructured()
{
    // A negative code is a failure. A code of zero or more is handed back as it came, so a
    // positive status is not flattened to Ok.
    const int code = FillStructInfo(m_Info);
    if (code < 0) {
        ZLV_LOG(0, "dimg", "Error fillig information for structured disk");
        return asDiskImageResult((ZLV_RESULT)code);
    }
    DumpInfo();
    return asDiskImageResult((ZLV_RESULT)code);
}

void CStructImage::DumpInfo()
{
    ZLV_LOG(0, "dimg", "Structured disk parameters:");
    ZLV_LOG(0, "dimg", "Element size:           %u", m_Info.ElementSize);
    ZLV_LOG(0, "dimg", "Element granularity     %u", m_Info.ElementGranularity);
    ZLV_LOG(0, "dimg", "Block size              %u", m_Info.BlockSize);
    ZLV_LOG(0, "dimg", "BAT offset              %llu", (unsigned long long)m_Info.BATOffset);
    ZLV_LOG(0, "dimg", "Data offset             %llu", (unsigned long long)m_Info.DataOffset);
    ZLV_LOG(0, "dimg", "Prefix size             %u", m_Info.PrefixSize);
    ZLV_LOG(0, "dimg", "Postfix size            %u", m_Info.PostfixSize);
    ZLV_LOG(0, "dimg", "Footer size             %u", m_Info.FooterSize);
}

// --- the BAT page cache -----------------------------------------------------------------------

DiskImageResult CStructImage::ReadOffsets(uint64_t pageOffset)
{
    // pageOffset must be a multiple of kPageSize, since the cache recognises a page by its exact
    // offset.
    if (m_pBATPage && m_BATPageOffset == pageOffset)
        return DiskImageResult::Ok;
    // The single buffer is about to be overwritten, so a changed page has to reach the file first.
    // If that write fails, the old page stays cached and dirty and the caller gets the error.
    if (m_bBATPageDirty) {
        const DiskImageResult code = FlushOffsetsLocked();
        if (failed(code))
            return code;
    }
    uint32_t done = 0;
    if (!m_pBATPage || !m_pFile || !m_pFile->ReadAt(m_pBATPage, kPageSize, &done, pageOffset)) {
        // The last page of a small image may reach past the end of the file.
        const bool shortAtEnd = m_pBATPage && m_pFile && done > 0 && pageOffset + done == GetFileSize();
        if (!shortAtEnd) {
            ZLV_LOG(0, "dimg", "ReadOffsets failed. Read [Offset %llu] Error %u", (unsigned long long)pageOffset,
                    (unsigned)DiskImageHost::GetLastError());
            // The failed read may have overwritten part of the buffer, so it no longer counts as
            // any page. The dirty flag is already clear by now, so this does not write the damaged
            // contents out.
            InvalidateOffsetsLocked();
            return DiskImageResult::ReadFailed;
        }
        // The missing tail is filled with zeros, which read as unallocated elements. With
        // 4096-byte pages and a file of 5000 bytes, the page at 4096 gets 904 bytes from the file
        // and 3192 zeros; without this the previous page's elements would show through.
        memset(static_cast<char*>(m_pBATPage) + done, 0, kPageSize - done);
    }
    m_BATPageOffset = pageOffset;
    m_bBATPageDirty = false;
    return DiskImageResult::Ok;
}

// Writes the cached page whether or not it is marked dirty, and does nothing when no page is
// cached. After a failed write the dirty flag stays as it was, so a later flush tries again.
DiskImageResult CStructImage::FlushOffsetsLocked()
{
    if (m_BATPageOffset == ~0ULL || !m_pBATPage)
        return DiskImageResult::Ok;
    // Only the header and the table go back: the rest of the page may be data that was written
    // since the page was read.
    const uint64_t end = std::max<uint64_t>(GetUnalignedBATEnd(), m_Info.BATOffset);
    uint32_t length = 0;
    // For a page at 8192 and a table ending at 10000 this writes 1808 bytes. A page that starts at
    // or past the end writes nothing and simply becomes clean.
    if (m_BATPageOffset < end)
        length = (uint32_t)std::min<uint64_t>(kPageSize, end - m_BATPageOffset);
    if (length && (!m_pFile || !m_pFile->WriteAt(m_pBATPage, length, nullptr, m_BATPageOffset))) {
        ZLV_LOG(0, "dimg", "FlushOffsets failed. Write [Offset %llu] Error %d", (unsigned long long)m_BATPageOffset,
                DiskImageHost::GetLastError());
        return DiskImageResult::WriteFailed;
    }
    m_bBATPageDirty = false;
    return DiskImageResult::Ok;
}

DiskImageResult CStructImage::FlushOffsets()
{
    QMutexLocker lock(&m_BATMutex);
    return FlushOffsetsLocked();
}

// Forgets the cached page so that the next ReadOffsets goes to the file. The page is dropped even
// when its write fails, and its changes are then gone.
void CStructImage::InvalidateOffsetsLocked()
{
    // FlushOffsetsLocked logs a failed page write; a close flushes first and reports it.
    if (m_bBATPageDirty)
        static_cast<void>(FlushOffsetsLocked());
    m_BATPageOffset = ~0ULL;
    m_bBATPageDirty = false;
}

void CStructImage::InvalidateOffsets()
{
    QMutexLocker lock(&m_BATMutex);
    InvalidateOffsetsLocked();
}

// The table page must be in the file before the base class flushes, so that its flush covers the
// page too. A failed page write ends the call and the base flush is skipped.
DiskImageResult CStructImage::FlushCache()
{
    {
        QMutexLocker lock(&m_BATMutex);
        if (m_bBATPageDirty) {
            const DiskImageResult code = FlushOffsetsLocked();
            if (failed(code))
                return code;
        }
    }
    return CDiskImageBase::FlushCache();
}

// The header is taken from page 0 of the same cache that serves the table, so it includes changes
// not yet written. That is also why length may not exceed one page.
DiskImageResult CStructImage::ReadHeaderLocked(void* dst, uint32_t length)
{
    if (length > kPageSize) {
        ZLV_LOG(0, "dimg", "Too big chunk in ReadHeader %u", length);
        return DiskImageResult::ChunkTooBig;
    }
    const DiskImageResult code = ReadOffsets(0);
    if (failed(code))
        return code;
    memcpy(dst, m_pBATPage, length);
    return DiskImageResult::Ok;
}

DiskImageResult CStructImage::WriteHeaderLocked(const void* src, uint32_t length)
{
    if (length > kPageSize) {
        ZLV_LOG(0, "dimg", "Too big chunk in WriteHeader %u", length);
        return DiskImageResult::ChunkTooBig;
    }
    DiskImageResult code = ReadOffsets(0);
    if (failed(code))
        return code;
    // Only the header bytes of the cached page change. The page was loaded first because elements
    // that share it with the header are written back along with it.
    memcpy(m_pBATPage, src, length);
    m_bBATPageDirty = true;
    code = FlushOffsetsLocked();
    if (failed(code))
        return code;
    // This must be the base version: the FlushCache of this class locks m_BATMutex, which the
    // caller already holds.
    return CDiskImageBase::FlushCache();
}

DiskImageResult CStructImage::ReadHeader(void* dst, uint32_t length)
{
    QMutexLocker lock(&m_BATMutex);
    return ReadHeaderLocked(dst, length);
}

DiskImageResult CStructImage::WriteHeader(const void* src, uint32_t length)
{
    QMutexLocker lock(&m_BATMutex);
    return WriteHeaderLocked(src, length);
}

// --- BAT elements -----------------------------------------------------------------------------

uint32_t CStructImage::GetBatElement(const void* page, uint32_t index) const
{
    // The index counts from the start of the cached page or buffer, not from the start of the
    // table. Elements are little-endian in the file whatever the host uses.
    return qFromLittleEndian<uint32_t>(static_cast<const uchar*>(page) + (size_t)index * sizeof(uint32_t));
}

void CStructImage::SetBatElement(void* page, uint32_t index, uint32_t value) const
{
    qToLittleEndian<uint32_t>(value, static_cast<uchar*>(page) + (size_t)index * sizeof(uint32_t));
}

// Changes one element in the cached page without writing it to the file; WriteOffset adds the
// write. A value of 0 marks the block as unallocated.
DiskImageResult CStructImage::UpdateOffset(uint64_t batOffset, uint32_t index, uint64_t value)
{
    ZLV_ASSERT(sizeof(uint32_t) == m_Info.ElementSize, "dimg");
    if (index >= BATEntries() || !m_Info.ElementGranularity) {
        // An element past the table would land in the data area.
        ZLV_LOG(0, "dimg", "Error: BAT index %u is out of the table of %llu elements", index,
                (unsigned long long)BATEntries());
        return DiskImageResult::InvalidOffset;
    }
    // The element holds the value in units of ElementGranularity, and a remainder is lost: 4096
    // with a granularity of 2048 is stored as 2. The quotient must fit in 32 bits or the update is
    // refused before the page is touched.
    const uint64_t stored = value / m_Info.ElementGranularity;
    if (stored > 0xFFFFFFFFULL) {
        ZLV_LOG(0, "dimg", "Offset value %llu exceeds ZLV_UINT32 maximum value", (unsigned long long)stored);
        ZLV_ASSERT(stored <= 0xFFFFFFFFULL, "dimg");
        return DiskImageResult::InvalidOffset;
    }
    // Splits the element's byte position into a page and a slot in that page. With batOffset 64,
    // index 1020 and 4096-byte pages the position is 4144, which is slot 12 of the page at 4096.
    const uint64_t position = batOffset + (uint64_t)index * sizeof(uint32_t);
    const uint64_t page = position & ~(uint64_t)(kPageSize - 1);
    const DiskImageResult code = ReadOffsets(page);
    if (failed(code))
        return code;
    const uint32_t slot = (uint32_t)((position - page) / sizeof(uint32_t));
    const uint32_t previous = GetBatElement(m_pBATPage, slot);
    SetBatElement(m_pBATPage, slot, (uint32_t)stored);
    m_bBATPageDirty = true;
    // Clearing an element that named a block gives that block up. MarkBatEntryAsFree gets the raw
    // element as it was stored, not a file offset, and an element that was already 0 is not
    // reported again.
    if (stored == 0 && previous != 0)
        MarkBatEntryAsFree(previous);
    return DiskImageResult::Ok;
}

DiskImageResult CStructImage::UpdateOffset(uint32_t index, uint64_t value)
{
    return UpdateOffset(m_Info.BATOffset, index, value);
}

DiskImageResult CStructImage::WriteOffset(uint64_t batOffset, uint32_t index, uint64_t value)
{
    // If the flush below fails, the new element stays in the dirty page, and a later flush may
    // still write it. Callers must not treat a failed call as an unchanged table.
    const DiskImageResult code = UpdateOffset(batOffset, index, value);
    if (failed(code))
        return code;
    return FlushOffsetsLocked();
}

DiskImageResult CStructImage::WriteOffset(uint32_t index, uint64_t value)
{
    return WriteOffset(m_Info.BATOffset, index, value);
}

// Zeroes the elements from first up to but not including last, one page at a time, and writes each
// page before moving on. A failure halfway leaves the earlier pages cleared. Unlike UpdateOffset,
// it does not call MarkBatEntryAsFree.
DiskImageResult CStructImage::ClearOffsetRange(uint32_t first, uint32_t last)
{
    if (last < first) {
        ZLV_LOG(0, "dimg", "Filling wrong range: %u .. %u", first, last);
        return DiskImageResult::InvalidArg;
    }
    if (last > BATEntries()) {
        ZLV_LOG(0, "dimg", "Filling wrong range: %u .. %u", first, last);
        return DiskImageResult::InvalidArg;
    }
    const uint32_t perPage = kPageSize / sizeof(uint32_t);
    for (uint32_t index = first; index < last;) {
        const uint64_t position = m_Info.BATOffset + (uint64_t)index * sizeof(uint32_t);
        const uint64_t page = position & ~(uint64_t)(kPageSize - 1);
        if (failed(ReadOffsets(page)))
            return DiskImageResult::ReadFailed;
        const uint32_t slot = (uint32_t)((position - page) / sizeof(uint32_t));
        // Stops at the end of the page or of the range, whichever is nearer. With 1024 elements a
        // page, clearing 100 elements from slot 1000 takes 24 here and 76 on the next page.
        const uint32_t n = std::min(perPage - slot, last - index);
        memset(static_cast<char*>(m_pBATPage) + (size_t)slot * sizeof(uint32_t), 0, (size_t)n * sizeof(uint32_t));
        m_bBATPageDirty = true;
        const DiskImageResult code = FlushOffsetsLocked();
        if (failed(code))
            return code;
        index += n;
    }
    return DiskImageResult::Ok;
}

// --- address translation ---------------------------------------------------------------------

uint64_t CStructImage::GetDirectOffset(uint64_t sector)
{
    QMutexLocker lock(&m_BATMutex);
    return GetDirectOffsetLocked(sector);
}

// Turns a guest sector into a file sector. All ones is returned alike for an unallocated block, a
// sector past the table, an empty image, a missing page buffer and a failed page read.
uint64_t CStructImage::GetDirectOffsetLocked(uint64_t sector)
{
    if (!m_Info.BlockSize || !m_pBATPage || IsImageEmpty())
        return ~0ULL;
    const uint64_t block = sector / m_Info.BlockSize;
    if (block >= BATEntries())
        return ~0ULL;
    const uint64_t position = m_Info.BATOffset + block * m_Info.ElementSize;
    const uint64_t page = position & ~(uint64_t)(kPageSize - 1);
    if (failed(ReadOffsets(page)))
        return ~0ULL;
    const uint64_t fileSector = GetBlockOffset(m_pBATPage, (uint32_t)((position - page) / m_Info.ElementSize));
    // With 2048 sectors a block, sector 5000 is sector 904 of block 2; if that block's element
    // gives file sector 6144, the result is 7048. An element of 0 means unallocated, since no
    // block lies at the start of the file.
    return fileSector ? fileSector + sector % m_Info.BlockSize : ~0ULL;
}

DiskImageResult CStructImage::UpdateBATSync(uint64_t sector, uint64_t value)
{
    // value is a file sector, and the whole block it names must pass the area check before the
    // table may point there. A value of 0 skips the check because it clears the element.
    if (value && !CheckOpArea(value * DIMG_SECTOR_SIZE, BlockBytes(), "UpdateBATSync"))
        return DiskImageResult::InvalidOffset;
    // The block number is narrowed to 32 bits below, so a larger one must be refused here or it
    // would wrap onto another block's element.
    if (!m_Info.BlockSize || sector / m_Info.BlockSize > 0xFFFFFFFFULL)
        return DiskImageResult::InvalidOffset;
    QMutexLocker lock(&m_BATMutex);
    return WriteOffset((uint32_t)(sector / m_Info.BlockSize), value);
}

// --- block allocation ------------------------------------------------------------------------

DiskImageResult CStructImage::CreateBlock(uint64_t sector, uint64_t& dataSector, void* data, uint32_t length)
{
    QMutexLocker lock(&m_BATMutex);
    // The caller translated the sector without the lock: another writer may have allocated the
    // block since. Its data then goes into that block; a second block would lose one of the two.
    const uint64_t existing = m_Info.BlockSize ? GetDirectOffsetLocked(sector) : ~0ULL;
    if (existing == ~0ULL)
        return __CreateBlock(sector, dataSector, data, length);
    const uint64_t inBlock = sector % m_Info.BlockSize;
    if ((inBlock * DIMG_SECTOR_SIZE + length) > BlockBytes()) {
        ZLV_LOG(0, "dimg", "Oops! Data size larger than new block can receive [%u:%u] ms: %u",
                (unsigned)(inBlock * DIMG_SECTOR_SIZE), length, (unsigned)RecordBytes());
        return DiskImageResult::MissingArg;
    }
    // Callers get the sector where the block's data begins, not the one written to, just as
    // __CreateBlock reports it for a new block.
    dataSector = existing - inBlock;
    return WriteDirect(data, length, existing);
}

// Needs m_NullBlockMutex held, because the buffer is shared by all block creations. It is
// allocated on first use with the record size of that moment and kept until DeinitValuesLocked, so
// a change of the block layout needs a new set-up.
void* CStructImage::GetNullBlock()
{
    if (m_pNullBlock)
        return m_pNullBlock;
    const uint64_t record = RecordBytes();
    if (record == 0 || record > 0xFFFFFFFFULL)
        return nullptr;
    m_pNullBlock = AllocIoBuffer((size_t)record);
    if (!m_pNullBlock)
        ZLV_LOG(0, "dimg", "Error allocating memory for data filler [size %u]", (unsigned)record);
    return m_pNullBlock;
}

// Puts a new block in the file: build the full record, choose its place, write it, then point the
// table at it. The element comes last so that the table does not name a block whose data has not
// been written. Runs under m_BATMutex, taken by CreateBlock.
DiskImageResult CStructImage::__CreateBlock(uint64_t sector, uint64_t& dataSector, const void* data, uint32_t length)
{
    if (!m_Info.BlockSize)
        return DiskImageResult::InvalidParam;
    const uint32_t inBlock = (uint32_t)(sector % m_Info.BlockSize) * DIMG_SECTOR_SIZE;
    const uint64_t record = RecordBytes();
    if ((uint64_t)BlockBytes() < (uint64_t)inBlock + length || record > 0xFFFFFFFFULL) {
        ZLV_LOG(0, "dimg", "Oops! Data size larger than new block can receive [%u:%u] ms: %u", inBlock, length,
                (unsigned)record);
        return DiskImageResult::MissingArg;
    }

    // Holds the lock on the shared staging buffer until the function returns, since the buffer is
    // still in use during the write.
    std::unique_ptr<QMutexLocker> staging;
    const void* source = data;
    // After the size check above, length can equal the record only when the data fills the whole
    // block and the image has no prefix, postfix or footer. The caller's buffer is then written
    // directly; otherwise the record is assembled in the staging buffer.
    if (length != record) {
        staging.reset(new QMutexLocker(&m_NullBlockMutex));
        char* block = static_cast<char*>(GetNullBlock());
        if (!block) {
            DiskImageHost::SetLastError(kErrNoMemory);
            return DiskImageResult::NoMemory;
        }
        const size_t at = (size_t)m_Info.PrefixSize + inBlock;
        // The buffer still holds the previous block, so both sides of the data must be cleared or
        // old contents would appear in sectors the guest has not written. With a 512-byte prefix,
        // 1024 bytes meant for byte 4096 of the block go to 4608, and everything before 4608 and
        // from 5632 on becomes zero.
        memset(block, 0, at);
        memcpy(block + at, data, length);
        memset(block + at + length, 0, (size_t)record - at - length);
        source = block;
    }

    // GetNewBlockOffset gives two results: it returns the byte offset for the write and sets
    // batValue, the value that goes into the table.
    uint64_t batValue = 0;
    const uint64_t offset = GetNewBlockOffset(batValue);
    if (offset == ~0ULL) {
        ZLV_LOG(0, "dimg", "GetNewBlockOffset failed. %u", (unsigned)DiskImageHost::GetLastError());
        return DiskImageResult::InvalidOffset;
    }
    dataSector = (offset + m_Info.PrefixSize) / DIMG_SECTOR_SIZE;
    if (!IsOpened()) {
        ZLV_LOG(0, "dimg", "Disk \"%s\" is not opened, can't create new block. [%p]", PathText(m_Path),
                (void*)m_pFile);
        DiskImageHost::SetLastError(kErrBadAddress);
        return DiskImageResult::NotOpened;
    }
    // The record is laid out as prefix, data, postfix, footer, and the parts the image uses are
    // filled in that order. The first negative code stops the rest and becomes the result.
    if (source != data) {
        char* block = static_cast<char*>(const_cast<void*>(source));
        int code = m_Info.PrefixSize ? FillPrefix(block) : 0;
        if (code >= 0 && m_Info.PostfixSize)
            code = FillPostfix(block + m_Info.PrefixSize + BlockBytes());
        if (code >= 0 && m_Info.FooterSize)
            code = FillFooter(block + m_Info.PrefixSize + BlockBytes() + m_Info.PostfixSize);
        if (code < 0)
            return asDiskImageResult((ZLV_RESULT)code);
    }
    if (!m_pFile->WriteAt(source, (uint32_t)record, nullptr, offset)) {
        // Saved before logging and rollback, which can change the last error, and restored
        // afterwards so that the caller sees why the write failed.
        const int error = DiskImageHost::GetLastError();
        ZLV_LOG(0, "dimg", "New block allocation failed. [Offset %llu, Size %u] Error %u",
                (unsigned long long)(offset / DIMG_SECTOR_SIZE), (unsigned)record, (unsigned)error);
        const DiskImageResult rollback = RollbackBlock();
        if (failed(rollback))
            ZLV_LOG(0, "dimg", "Block rollback failed: 0x%x", toZlvResult(rollback));
        DiskImageHost::SetLastError((unsigned)error);
        return DiskImageResult::WriteFailed;
    }
    SetDataEnd(offset + record);
    // A table write that failed may still leave the element in the cached page, which a later
    // flush writes: the block keeps its place, so that no other block is put there.
    const DiskImageResult code = WriteOffset((uint32_t)(sector / m_Info.BlockSize), batValue);
    if (failed(code))
        return code;
    if (m_PreallocatedBlocks)
        --m_PreallocatedBlocks;
    MarkOffsetAsUsed(offset);
    // The block is complete and in the table by now. NearFileLimit reports that its offset lies
    // within kNearLimitBytes of the largest file size; a limit of all ones turns the check off.
    if (m_MaxFileSize != ~0ULL && offset + kNearLimitBytes > m_MaxFileSize)
        return DiskImageResult::NearFileLimit;
    return DiskImageResult::Ok;
}

// Finds room for one more block and returns its file sector, writing neither data nor a table
// element; linking the block is left to the caller. An unused block is taken first, and the file
// grows only when there is none.
DiskImageResult CStructImage::__EnlargeOnOneBlock(uint64_t& sector)
{
    if (!IsOpened())
        return DiskImageResult::NotOpened;
    const uint64_t reused = GetOffsetFromUnused();
    if (reused != ~0ULL) {
        MarkOffsetAsUsed(reused);
        sector = reused / DIMG_SECTOR_SIZE;
        m_LastNewBlockOffset = reused;
        return DiskImageResult::Ok;
    }
    uint64_t value = 0;
    const uint64_t offset = GetNewBlockOffset(value);
    if (offset == ~0ULL) {
        ZLV_LOG(0, "dimg", "Error: GetNewBlockOffset failed. %u", (unsigned)DiskImageHost::GetLastError());
        return DiskImageResult::InvalidOffset;
    }
    sector = offset / DIMG_SECTOR_SIZE;
    // Space is reserved for kPreallocBlocks blocks at once, and the counter tells how many of them
    // are left. If that constant were 8, one Allocate would serve this call and the next seven.
    if (m_PreallocatedBlocks) {
        --m_PreallocatedBlocks;
    } else {
        const DiskImageResult code =
            FileResult(m_pFile->Allocate(offset, (uint64_t)m_Info.BlockSize * 512 * kPreallocBlocks), DiskImageResult::WriteFailed);
        if (code == DiskImageResult::Ok) {
            m_PreallocatedBlocks = kPreallocBlocks - 1;
        } else if (code == DiskImageResult::NotImplemented || code == DiskImageResult::NotSupported) {
            // Where the file cannot reserve space, it is extended by this one block. The counter
            // stays 0, so the next call extends the file again.
            if (!m_pFile->SetEndOfFile(offset + BlockBytes())) {
                ZLV_LOG(0, "dimg", "Error: truncate failed %u", (unsigned)DiskImageHost::GetLastError());
                return DiskImageResult::SetEof;
            }
        }
    }
    SetDataEnd(offset + BlockBytes());
    MarkOffsetAsUsed(offset);
    return DiskImageResult::Ok;
}

// Cuts count blocks off the end of the data. The table is not touched, so elements that point into
// the cut part are for the caller to move or clear.
DiskImageResult CStructImage::__TruncateBlocks(uint32_t count)
{
    if (count == 0)
        return DiskImageResult::InvalidParam;
    if (!IsOpened())
        return DiskImageResult::NotOpened;
    uint64_t value = 0;
    const uint64_t end = GetNewBlockOffset(value);
    if (end == ~0ULL) {
        ZLV_LOG(0, "dimg", "Error: GetNewBlockOffset failed. %u", (unsigned)DiskImageHost::GetLastError());
        return DiskImageResult::InvalidOffset;
    }
    // Must come before the subtraction below, which is unsigned and would wrap for an end in front
    // of the data area.
    if (end < m_Info.DataOffset) {
        ZLV_LOG(0, "dimg", "Error: invalid current position %llu, must be >= %llu", (unsigned long long)end,
                (unsigned long long)m_Info.DataOffset);
        return DiskImageResult::InvalidOffset;
    }
    const uint64_t cut = (uint64_t)count * BlockBytes();
    // With data from 1 MiB to 5 MiB and blocks of 1 MiB, a count of 4 empties the data area and 5
    // is refused, so the header and the table cannot be cut.
    if (end - m_Info.DataOffset < cut) {
        ZLV_LOG(0, "dimg", "Error: invalid blocks num param %u, must be <= %llu", count,
                (unsigned long long)((end - m_Info.DataOffset) / BlockBytes()));
        return DiskImageResult::InvalidParam;
    }
    if (!m_pFile->SetEndOfFile(end - cut)) {
        ZLV_LOG(0, "dimg", "Error: truncate failed %u", (unsigned)DiskImageHost::GetLastError());
        return DiskImageResult::SetEof;
    }
    SetDataEnd(end - cut);
    // Cutting the file also gives up the space reserved past its old end, so the next enlargement
    // has to reserve again.
    m_PreallocatedBlocks = 0;
    return DiskImageResult::Ok;
}

// --- whole-table passes and metadata ---------------------------------------------------------

DiskImageResult CStructImage::ProcessBAT(BATPassCallback callback, void* ctx)
{
    return ProcessBATRange(0, BATEntries(), callback, ctx);
}

// Returns where data next begins, kept between at and end. Seek moves the file position, which
// does not disturb the pass because it uses ReadAt and WriteAt.
uint64_t CStructImage::NextDataOffset(uint64_t at, uint64_t end)
{
    const uint64_t data = m_pFile->Seek(at, SEEK_DATA);
    if (data != ~0ULL)
        return std::min(std::max(data, at), end);
    // No data after at; any other failure (a file system that cannot tell) reads everything.
    return m_pFile->GetLastError() == ENXIO ? end : at;
}

uint64_t CStructImage::NextHoleOffset(uint64_t at, uint64_t end)
{
    const uint64_t hole = m_pFile->Seek(at, SEEK_HOLE);
    // If holes cannot be found, the rest up to end counts as data, which costs extra reads but
    // skips nothing.
    return hole == ~0ULL ? end : std::min(std::max(hole, at), end);
}

// Hands count elements, starting at first, to callback in pieces, in the raw byte order of the
// file. Elements in skipped holes are not handed out, so the callback must not count on seeing
// each one. It sets changed to have its piece written back. An error stops the pass, and pieces
// already written stay written.
DiskImageResult CStructImage::ProcessBATRange(uint64_t first, uint64_t count, BATPassCallback callback, void* ctx)
{
    // Elements are handed out in place: the table must start on an element boundary.
    if (m_Info.ElementSize != sizeof(uint32_t) || m_Info.BATOffset % sizeof(uint32_t) || !IsOpened() ||
        first > BATEntries() || count > BATEntries() - first)
        return DiskImageResult::InvalidParam;
    // The pass goes past the page cache. Without this it would miss pending changes, and a cached
    // page written later would undo what the callback changed.
    InvalidateOffsetsLocked();
    IoBuffer buffer(AllocIoBuffer(kMetadataPiece));
    if (!buffer) {
        ZLV_LOG(0, "dimg", "Memory allocation failed for BAT reading.");
        return DiskImageResult::NoMemory;
    }
    const uint64_t batStart = m_Info.BATOffset;
    const uint64_t from = batStart + first * sizeof(uint32_t);
    const uint64_t batEnd = from + count * sizeof(uint32_t);
    // Starts on a sector boundary, possibly before the first wanted element. With 512-byte
    // sectors, BATOffset 64 and first 200, the elements begin at 864 and reading begins at 512.
    for (uint64_t at = from & ~(uint64_t)(DIMG_SECTOR_SIZE - 1); at < batEnd;) {
        // A hole in the file reads as zeros, which name no block: a sparse table costs nothing.
        const uint64_t data = NextDataOffset(at, batEnd);
        if (data >= batEnd)
            break;
        if (data - at >= DIMG_SECTOR_SIZE)
            at = std::max(from, data & ~(uint64_t)(DIMG_SECTOR_SIZE - 1));
        // The piece ends where the data does, so that a hole after it is not read either.
        const uint64_t dataEnd = std::max(NextHoleOffset(std::max(at, data), batEnd), at + 1);
        // Rounded up to whole sectors so that the next piece starts on a boundary again. From 512
        // with a hole at 1300, 788 bytes become 1024. dataEnd is at least one byte past at, so the
        // length is not 0 and the loop moves on.
        const uint64_t upToHole = (dataEnd - at + DIMG_SECTOR_SIZE - 1) & ~(uint64_t)(DIMG_SECTOR_SIZE - 1);
        const uint32_t length = (uint32_t)std::min<uint64_t>({kMetadataPiece, batEnd - at, upToHole});
        if (!m_pFile->ReadAt(buffer.get(), length, nullptr, at)) {
            ZLV_LOG(0, "dimg", "Failed to read BAT at offset %llu and size %u", (unsigned long long)at, length);
            return DiskImageResult::ReadFailed;
        }
        // Skips bytes that were read only for alignment: in the example with 864 and 512, the
        // elements start 352 bytes into the buffer. The callback's index counts from the start of
        // the table, not of the piece.
        const uint64_t elementsAt = std::max(at, from);
        const uint32_t n = (uint32_t)((at + length - elementsAt) / sizeof(uint32_t));
        uint32_t* elements = reinterpret_cast<uint32_t*>(static_cast<char*>(buffer.get()) + (elementsAt - at));
        bool changed = false;
        const int code = n ? callback(this, (elementsAt - batStart) / sizeof(uint32_t), elements, n, changed, ctx) : 0;
        if (code < 0) {
            ZLV_LOG(0, "dimg", "BAT processing function return error 0x%x", (unsigned)code);
            return asDiskImageResult((ZLV_RESULT)code);
        }
        // The whole piece goes back, including bytes in front of the first element, which are
        // written just as they were read.
        if (changed && !m_pFile->WriteAt(buffer.get(), length, nullptr, at)) {
            ZLV_LOG(0, "dimg", "Failed to write BAT at offset %llu and size %u", (unsigned long long)at, length);
            return DiskImageResult::WriteFailed;
        }
        at += length;
    }
    return DiskImageResult::Ok;
}

// Writes totalBytes from the start of the file: head first, then zeros. Only as much of head as
// fits in one kMetadataPiece is used. An interruption or error leaves what has been written so far
// in the file.
DiskImageResult CStructImage::WriteMetadata(const void* head, uint32_t headLength, uint64_t totalBytes,
                                       const Callbacker& progress)
{
    IoBuffer buffer(AllocIoBuffer(kMetadataPiece));
    if (!buffer) {
        ZLV_LOG(0, "dimg", "FillBlock Memory allocation failed [%u]", kMetadataPiece);
        return DiskImageResult::BufferFailed;
    }
    // Write continues from the file position, which earlier calls may have moved.
    if (m_pFile->Seek(0, SEEK_SET) != 0)
        return DiskImageResult::WriteFailed;
    memcpy(buffer.get(), head, std::min<size_t>(headLength, kMetadataPiece));
    const uint64_t pieces = totalBytes / kMetadataPiece;
    for (uint64_t i = 0; i < pieces; ++i) {
        // Progress is in thousandths: with 8 pieces the receiver sees 0, 125 and so on up to 875,
        // before the piece concerned is written. A false return stops the work.
        if (progress.HasReceiver() && !progress.Exec((int)(i * 1000 / pieces))) {
            ZLV_LOG(0, "dimg", "Interrupting create at step %u", (unsigned)i);
            return DiskImageResult::Interrupted;
        }
        if (!m_pFile->Write(buffer.get(), kMetadataPiece, nullptr)) {
            const int error = DiskImageHost::GetLastError();
            ZLV_LOG(0, "dimg", "Filling write() failed at step %u with error %d", (unsigned)i, error);
            return error == kErrNoSpace ? DiskImageResult::NoSpace : DiskImageResult::WriteFailed;
        }
        // The same buffer serves the later pieces, so the head is wiped after the first one or it
        // would be repeated through the table.
        if (i == 0)
            memset(buffer.get(), 0, std::min<size_t>(headLength, kMetadataPiece));
    }
    // When totalBytes is less than one piece, the loop did not run and the buffer still holds the
    // head, so this write carries it.
    const uint32_t rest = (uint32_t)(totalBytes % kMetadataPiece);
    if (rest && !m_pFile->Write(buffer.get(), rest, nullptr)) {
        const int error = DiskImageHost::GetLastError();
        ZLV_LOG(0, "dimg", "Filling write() last step failed with error %d", error);
        return error == kErrNoSpace ? DiskImageResult::NoSpace : DiskImageResult::WriteFailed;
    }
    // Without a full piece the loop has reported nothing, so this is the one call that gives the
    // receiver a chance to stop.
    if (pieces == 0 && progress.HasReceiver() && !progress.Exec(1000)) {
        ZLV_LOG(0, "dimg", "Interrupting create at completion");
        return DiskImageResult::Interrupted;
    }
    return DiskImageResult::Ok;
}

// --- block tables ----------------------------------------------------------------------------

DiskImageResult CStructImage::PrepareFillTableReq(AsyncBATReq* req, uint64_t start, uint32_t first, uint32_t last,
                                             uint32_t blockSize, uint32_t owner, uint32_t level,
                                             const BlocksTableDesc* descs, uint32_t count)
{
    // Table entries are copied one to one, so the storage and the image must use the same block
    // size, and start must be the first sector of a block. Entry first of the caller's table
    // matches the block at start.
    if (blockSize != m_Info.BlockSize || !m_Info.BlockSize) {
        ZLV_LOG(0, "dimg", "Error: block size of storage %u is not equal to block size of image %u", blockSize,
                m_Info.BlockSize);
        ZLV_ASSERT(blockSize == m_Info.BlockSize, "dimg");
        return DiskImageResult::InvalidParam;
    }
    if (start % m_Info.BlockSize) {
        ZLV_LOG(0, "dimg", "Error: start %llu is not aligned on block", (unsigned long long)start);
        ZLV_ASSERT(start % m_Info.BlockSize == 0, "dimg");
        return DiskImageResult::InvalidParam;
    }
    if (!m_Info.ElementSize || m_Info.BATOffset % m_Info.ElementSize) {
        ZLV_LOG(0, "dimg", "Error: bat offset is not aligned on element sz");
        ZLV_ASSERT(m_Info.BATOffset % m_Info.ElementSize == 0, "dimg");
        return DiskImageResult::InvalidParam;
    }
    // Entries past the table would read data as elements.
    const uint64_t firstBlock = start / m_Info.BlockSize;
    const uint64_t entries = BATEntries();
    // The test subtracts instead of adding so that it cannot overflow, which is why firstBlock is
    // compared with entries before it.
    if (last < first || firstBlock > entries || last - first > entries - firstBlock) {
        ZLV_LOG(0, "dimg", "Error: table range [%u, %u) at block %llu is beyond the BAT of %llu elements", first,
                last, (unsigned long long)firstBlock, (unsigned long long)entries);
        return DiskImageResult::InvalidParam;
    }
    // Widens the element range to whole pages. With BATOffset 64, 4-byte elements, 4096-byte pages
    // and block 1500, the first element is at 6064, so offset is 4096 and inPage 1968. For 1000
    // elements that makes 5968 bytes, rounded up to 8192.
    const uint64_t p = m_Info.BATOffset + firstBlock * m_Info.ElementSize;
    req->offset = p & ~(uint64_t)(kPageSize - 1);
    req->inPage = (uint32_t)(p - req->offset);
    const uint64_t bytes = (uint64_t)(last - first) * m_Info.ElementSize + req->inPage;
    req->length = (uint32_t)((bytes + kPageSize - 1) & ~(uint64_t)(kPageSize - 1));
    // An empty range can have length 0, for which AllocIoBuffer would return null and look like a
    // lack of memory, so one page is allocated instead.
    req->buffer = AllocIoBuffer(req->length ? req->length : kPageSize);
    if (!req->buffer) {
        ZLV_LOG(0, "dimg", "Error: out of memory");
        return DiskImageResult::NoMemory;
    }
    req->image = this;
    req->first = first;
    req->last = last;
    req->owner = owner;
    req->level = level;
    req->descs = descs;
    req->count = count;
    return DiskImageResult::Ok;
}

// Copies the elements in the request's buffer into the matching tables. A descriptor takes part
// when its Level is -1 or equals the level of the request. Entries filled before an owner mismatch
// keep their new values.
DiskImageResult CStructImage::DoFillTable(AsyncBATReq* req)
{
    for (uint32_t d = 0; d < req->count; ++d) {
        const BlocksTableDesc& desc = req->descs[d];
        if (desc.Level != -1 && desc.Level != (int32_t)req->level)
            continue;
        uint32_t element = req->inPage / m_Info.ElementSize;
        for (uint32_t i = req->first; i < req->last; ++i, ++element) {
            BLOCKS_TABLE& entry = desc.Table[i];
            if (entry.Owner != req->owner) {
                ZLV_LOG(0, "dimg", "Error: invalid table offsets, block %u is occupied by storage %u, but should be %u",
                        i, entry.Owner, req->owner);
                ZLV_ASSERT(entry.Owner == req->owner, "dimg");
                return DiskImageResult::InvalidTable;
            }
            // The highest level that has the block wins, in whatever order the levels are read: an
            // entry set at level 2 is left alone by level 1 and replaced by level 3. An element of
            // 0 leaves the entry to the other levels.
            if (entry.Level < (int32_t)req->level) {
                const uint64_t sector = GetBlockOffset(req->buffer, element);
                if (sector) {
                    entry.Offset = sector;
                    entry.Level = (int32_t)req->level;
                }
            }
        }
    }
    return DiskImageResult::Ok;
}

// Reads part of the BAT from the file and merges it into one table before returning. It takes
// m_BATMutex for the flush, so the caller should not hold it.
DiskImageResult CStructImage::FillTableSync(uint64_t start, uint32_t first, uint32_t last, uint32_t blockSize,
                                       uint32_t owner, uint32_t level, BLOCKS_TABLE* table)
{
    AsyncBATReq req;
    BlocksTableDesc desc = {table, (int32_t)level};
    DiskImageResult code = PrepareFillTableReq(&req, start, first, last, blockSize, owner, level, &desc, 1);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Error: prepare of fill table req failed, err %x", toZlvResult(code));
        return code;
    }
    if (!IsOpened()) {
        ZLV_LOG(0, "dimg", "Error: disk \"%s\" is not opened, can't fill offsets table", PathText(m_Path));
        return DiskImageResult::NotOpened;
    }
    {
        // The cached page may hold changes the file does not have yet.
        QMutexLocker lock(&m_BATMutex);
        code = FlushOffsetsLocked();
        if (failed(code))
            return code;
    }
    uint32_t done = 0;
    if (req.length && !m_pFile->ReadAt(req.buffer, req.length, &done, req.offset)) {
        const uint64_t size = GetFileSize();
        // A read that stops exactly at the end of the file is accepted. The rest of the buffer is
        // still zero from its allocation, so those elements count as unallocated.
        if (req.offset + done != size) {
            ZLV_LOG(0, "dimg", "Error: BAT read failed: (off %llu size %u SS %llu) %d", (unsigned long long)req.offset,
                    req.length, (unsigned long long)size, DiskImageHost::GetLastError());
            return DiskImageResult::ReadFailed;
        }
    }
    return DoFillTable(&req);
}

// Finishes a request from FillTableAsync. The dio is a member of req, so both are gone when this
// returns and nothing may use the dio afterwards.
void CStructImage::DioCompletion(ZlvDio* dio)
{
    AsyncBATReq* req = static_cast<AsyncBATReq*>(dio->di_private);
    const uint32_t status = dio->di_status & ZLV_DIO_STATUS_ERROR_MASK;
    const int result = (status == 0 || status == ZLV_DIO_STATUS_REFUSED) ? (int)req->image->DoFillTable(req)
                                                                          : (int)DiskImageResult::ReadFailed;
    req->callback(req->ctx, result);
    delete req;
}

// The asynchronous form of FillTableSync, able to fill several tables from one read. The result
// arrives through callback, which runs within this call if the work ends before the request is
// submitted. The caller must be ready for that.
void CStructImage::FillTableAsync(void (*callback)(void* ctx, int result), void* ctx, uint64_t start, uint32_t first,
                                  uint32_t last, uint32_t blockSize, uint32_t owner, uint32_t level,
                                  const BlocksTableDesc* descs, uint32_t count, AioWorker* worker)
{
    if (IsImageEmpty()) {
        // An empty image has no blocks to add, so this is a success that leaves the tables as they
        // are.
        callback(ctx, 0);
        return;
    }
    AsyncBATReq* req = new (std::nothrow) AsyncBATReq;
    if (!req) {
        ZLV_LOG(0, "dimg", "Error: out of memory");
        callback(ctx, (int)DiskImageResult::NoMemory);
        return;
    }
    const DiskImageResult code = PrepareFillTableReq(req, start, first, last, blockSize, owner, level, descs, count);
    if (failed(code) || !m_pFile) {
        ZLV_LOG(0, "dimg", "Error: prepare of async req failed, err %x", toZlvResult(code));
        delete req;
        callback(ctx, (int)toZlvResult(failed(code) ? code : DiskImageResult::NotOpened));
        return;
    }
    {
        QMutexLocker lock(&m_BATMutex);
        // The read goes to the file and not to the cached page, so pending elements must be
        // written before the request is submitted.
        const DiskImageResult flushed = FlushOffsetsLocked();
        if (failed(flushed)) {
            delete req;
            callback(ctx, (int)toZlvResult(flushed));
            return;
        }
    }
    req->callback = callback;
    req->ctx = ctx;
    req->dio.di_sector = req->offset / DIMG_SECTOR_SIZE;
    req->dio.di_private = req;
    req->dio.di_image = this;
    req->dio.di_worker = worker;
    req->dio.di_complete = DioCompletion;
    req->dio.di_length = req->length;
    req->dio.di_buffer = req->buffer;
    req->dio.di_op = DIO_OP_READ;
    // From here on the request belongs to DioCompletion, which may run and delete it before Submit
    // returns, so req must not be touched after this line.
    m_pFile->Submit(&req->dio);
}

// Builds the reverse of the BAT: for each block position in the data area, the first guest sector
// stored there, or all ones if no element names it. The new map is allocated with malloc and
// belongs to the caller. On failure, map and count keep their old values; with an empty data area
// only count is set.
DiskImageResult CStructImage::GetBlockOffsets(uint64_t*& map, uint32_t& count)
{
    if (!IsOpened())
        return DiskImageResult::NotOpened;
    // Loaded once so that all checks below work with the same end, even if the data area grows
    // meanwhile.
    const uint64_t end = m_DataArea.End.load();
    if (end < m_Info.DataOffset || end == ~0ULL) {
        ZLV_LOG(0, "dimg", "Error: invalid data offset %llu, must be <= %llu (file size)",
                (unsigned long long)(m_Info.DataOffset / DIMG_SECTOR_SIZE), (unsigned long long)(end / DIMG_SECTOR_SIZE));
        return DiskImageResult::InvalidOffset;
    }
    _Parameters params;
    DiskImageResult code = GetParameters(params);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Error: getting params failed 0x%x", toZlvResult(code));
        return DiskImageResult::InvalidTable;
    }
    // A partial block at the end counts as one: data from 1 MiB to 3.5 MiB with blocks of 1 MiB
    // gives 3.
    const uint64_t blocks = (end - m_Info.DataOffset + BlockBytes() - 1) / BlockBytes();
    if (blocks == 0) {
        count = 0;
        return DiskImageResult::Ok;
    }
    if (blocks > 0xFFFFFFFFULL)
        return DiskImageResult::InvalidOffset;
    std::unique_ptr<BLOCKS_TABLE[]> table(new (std::nothrow) BLOCKS_TABLE[kFillRun]);
    uint64_t* result = static_cast<uint64_t*>(malloc((size_t)blocks * sizeof(uint64_t)));
    if (!table || !result) {
        free(result);
        return DiskImageResult::NoMemory;
    }
    // Bytes of 0xFF make each 64-bit entry all ones, the mark for a position no element refers to.
    memset(result, 0xFF, (size_t)blocks * sizeof(uint64_t));
    // Level -1 is below the level 0 used for the request, so DoFillTable may fill these entries,
    // and owner 0 matches its owner check.
    for (uint32_t i = 0; i < kFillRun; ++i)
        table[i] = {~0ULL, -1, 0};
    const uint64_t dataSector = m_Info.DataOffset / DIMG_SECTOR_SIZE;
    const uint64_t endSector = end / DIMG_SECTOR_SIZE;
    const uint64_t virtualBlocks = BATEntries();
    for (uint64_t run = 0; run < virtualBlocks; run += kFillRun) {
        const uint32_t n = (uint32_t)std::min<uint64_t>(kFillRun, virtualBlocks - run);
        code = FillTableSync(run * m_Info.BlockSize, 0, n, m_Info.BlockSize, 0, 0, table.get());
        if (failed(code)) {
            ZLV_LOG(0, "dimg", "Error: fill table failed with err 0x%x", toZlvResult(code));
            free(result);
            return code;
        }
        for (uint32_t i = 0; i < n; ++i) {
            // The level is still -1, so the BAT has no block here.
            if (table[i].Level < 0)
                continue;
            const uint64_t sector = table[i].Offset;
            // Reset for the next run, which reuses the same table. DoFillTable does not replace an
            // entry already at level 0, so a leftover would pass for an element of the next run.
            table[i] = {~0ULL, -1, 0};
            // The block must lie wholly inside the data area. This also keeps the subtraction
            // below from wrapping and the index within the map.
            if (sector < dataSector || sector + m_Info.BlockSize > endSector) {
                ZLV_LOG(0, "dimg", "Error: invalid block offset. Must be in range: %llu <= %llu <= %llu",
                        (unsigned long long)dataSector, (unsigned long long)sector,
                        (unsigned long long)(endSector - m_Info.BlockSize));
                free(result);
                return DiskImageResult::InvalidOffset;
            }
            if ((sector - dataSector) % m_Info.BlockSize) {
                ZLV_LOG(0, "dimg", "Error: not aligned BAT entry found %llu (DataOff=%llu, BlockSize=%u)",
                        (unsigned long long)sector, (unsigned long long)dataSector, m_Info.BlockSize);
                free(result);
                return DiskImageResult::InvalidOffset;
            }
            const uint64_t physical = (sector - dataSector) / m_Info.BlockSize;
            // Two elements naming one block would make two guest areas share the same data, so the
            // table is reported as corrupted instead of keeping either.
            if (result[physical] != ~0ULL) {
                ZLV_LOG(0, "dimg", "Error: duplicate BAT found on block #%u off %llu -> LBA#1 %llu, LBA#2 %llu",
                        (unsigned)physical, (unsigned long long)sector, (unsigned long long)result[physical],
                        (unsigned long long)((run + i) * m_Info.BlockSize));
                free(result);
                return DiskImageResult::BatCorrupted;
            }
            // With the data area at sector 2048 and 2048 sectors a block, an element for guest
            // block 5 that names file sector 6144 sets position 2 to 10240.
            result[physical] = (run + i) * m_Info.BlockSize;
        }
    }
    // The old map is released only once the new one is complete. It must be null or come from
    // malloc, as a map from an earlier call does.
    free(map);
    map = result;
    count = (uint32_t)blocks;
    return DiskImageResult::Ok;
}
