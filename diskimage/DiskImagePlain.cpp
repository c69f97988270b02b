/*
 * Implements a disk whose sectors lie in the file in order, so reading, writing and resizing need
 * no block table. Open checks the file size and builds m_Params from it; Create writes a
 * zero-filled file and then goes through Open, so a new file meets the same size tests. The two
 * capacity methods move the end of the file and keep m_Params.Size and the data end in step with
 * it. FilterImage copies the disk through a caller's function. The block and table methods near
 * the end are fixed answers, apart from FillTableAsync, which fills tables handed in by its
 * caller.
 */
#include "diskimage/DiskImagePlain.h"

#include <stdlib.h>
#include <unistd.h>

#include "common/Logger.h"
#include "diskimage/DiskImageHost.h"
#include "platform/fileio/ICommonFile.h"

namespace {

// Type 1 refuses files between these sizes (exclusive); small scratch files below them pass.
constexpr uint64_t kSmallFileLimit = 16896;
// 25 MiB, or 51200 sectors. Open applies it to type 1 only, DecreaseCapacity to every type.
constexpr uint64_t kMinimumPlainSize = 26214400;
// One transfer of FilterImage, 32768 sectors. It must stay a multiple of the sector size, because
// positions are counted in whole sectors per chunk.
constexpr uint64_t kFilterChunk = 16 * 1024 * 1024;
// In sectors, so 1 MiB. It is only reported through the parameters; no code here lays out the file
// by it.
constexpr uint32_t kPlainBlockSize = 2048;

// The size assertions are logged with these type names in their text.
typedef uint64_t UINT64;
typedef uint64_t ZLV_UINT64;

}  // namespace

// The caller owns the object and gives it back with Release.
CDiskImageBase* CreatePlainImage(uint32_t type)
{
    return new CPlainImage(type);
}

CPlainImage::CPlainImage(uint32_t type) : m_Type(type) {}

CPlainImage::~CPlainImage()
{
    m_Params = _Parameters();
    DeinitBase();
}

// Works only for objects made with new, and the pointer is dead afterwards. The virtual destructor
// lets derived classes be released the same way.
void CPlainImage::Release()
{
    delete this;
}

// An image that is already open is dropped first, so one object can be opened repeatedly. After a
// refused size the file is closed again and the object is not left half open.
DiskImageResult CPlainImage::Open(const QString& path, uint32_t flags)
{
    if (path.isEmpty())
        return DiskImageResult::InvalidParam;
    CloseQuietly();
    m_Path = path;
    // Kept for later calls: the capacity methods take the access mode from these flags and
    // FilterImage opens its copy with them.
    m_Flags = flags;
    DiskImageResult code = OpenFile(path, flags, false, m_pCallback, m_pFile);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Plain open: Can't open file 0x%x", toZlvResult(code));
        return code;
    }
    const uint64_t size = GetFileSize();
    // The size is later kept in whole sectors, so a tail such as the last 488 bytes of a 1000-byte
    // file could not be addressed.
    if (size == 0 || size % DIMG_SECTOR_SIZE != 0) {
        ZLV_LOG(0, "dimg", "Incorrect size for plain disk %llu", (unsigned long long)size);
        CloseQuietly();
        return DiskImageResult::BadFormat;
    }
    // Both bounds are exclusive: 16896 bytes (33 sectors) and 26214400 bytes pass, while 17408 and
    // 26213888 are refused. The other types served by this class skip the test.
    if (m_Type == DIMG_TYPE_PLAIN && size > kSmallFileLimit && size < kMinimumPlainSize) {
        ZLV_LOG(0, "dimg", "Too small size for plain disk %llu", (unsigned long long)size);
        CloseQuietly();
        return DiskImageResult::BadFormat;
    }
    SetDataEnd(size);
    m_Params.Size = size / DIMG_SECTOR_SIZE;
    m_Params.BlockSize = kPlainBlockSize;
    // Set to type 1 whatever m_Type holds, so GetParameters does not tell the served types apart.
    m_Params.Type = DIMG_TYPE_PLAIN;
    m_Params.Name = path;
    return DiskImageResult::Ok;
}

// The arguments are checked before CloseQuietly, so a refused call leaves an already open image as
// it was.
DiskImageResult CPlainImage::Create(const _Parameters& params, uint32_t flags, const Callbacker& progress)
{
    if (params.Name.isEmpty())
        return DiskImageResult::InvalidParam;
    if (!(flags & DIMG_OPEN_WRITE)) {
        ZLV_LOG(0, "dimg", "Create image without write access specified");
        return DiskImageResult::InvalidParam;
    }
    if (params.Size == 0) {
        ZLV_LOG(0, "dimg", "Error: zero passed as image size!");
        return DiskImageResult::InvalidParam;
    }
    CloseQuietly();
    m_Path = params.Name;
    // Read access is added for the time of the fill only; the Open at the end gets the caller's
    // own flags.
    m_Flags = flags | DIMG_OPEN_READ | DIMG_OPEN_WRITE;
    DiskImageResult code = OpenFile(params.Name, m_Flags, true, m_pCallback, m_pFile);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Plain create: Can't open file 0x%x", toZlvResult(code));
        return code;
    }
    static_cast<void>(SetCachingPolicy(ZLV_CACHING_SEQUENTIAL));   // a hint a host may refuse
    // FillDisk takes the name and size from m_Params, so this must come before it.
    m_Params = params;
    code = FillDisk(progress);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Error filling disk 0x%x", toZlvResult(code));
        return code;
    }
    // Reopening closes the file used for the fill and rebuilds m_Params from the real file, so the
    // caller's BlockSize and Type are not kept.
    return Open(params.Name, flags);
}

// Space is tested before the first write, so a full file system is reported without a long fill
// that ends in failure. Free space that cannot be told counts as enough.
DiskImageResult CPlainImage::FillDisk(const Callbacker& progress)
{
    if (!IDiskImage::IsSpaceEnough(m_Params.Name, m_Params.Size * DIMG_SECTOR_SIZE)) {
        Report(progress, DiskImageResult::NoSpace);
        return DiskImageResult::NoSpace;
    }
    return FillFileRange(0, m_Params.Size, progress);
}

// Closes the file but keeps the file object in m_pFile. Calling it without a file is harmless and
// also gives Ok.
DiskImageResult CPlainImage::Close()
{
    if (m_pFile)
        m_pFile->Close();
    m_Params = _Parameters();
    m_Path.clear();
    m_Flags = 0;
    return DiskImageResult::Ok;
}

DiskImageResult CPlainImage::GetParameters(_Parameters& params)
{
    if (!IsOpened()) {
        ZLV_LOG(0, "dimg", "Disk \"%s\" is not opened, can't get plain disk parameters. [%p]",
                m_Path.toUtf8().constData(), (void*)m_pFile);
        return DiskImageResult::NotOpened;
    }
    params = m_Params;
    return DiskImageResult::Ok;
}

// The new size is a total, not an increment, and must be larger than the present one. The added
// range is filled with zeros: going from 51200 to 61440 sectors fills 10240 sectors from sector
// 51200 on, and the file grows from 26214400 to 31457280 bytes.
DiskImageResult CPlainImage::IncreaseCapacity(uint64_t newSize, const Callbacker& progress)
{
    if (!IsOpened()) {
        ZLV_LOG(0, "dimg", "Can't increase plain disk \"%s\" capacity, because it is not opened. [%p]",
                m_Path.toUtf8().constData(), (void*)m_pFile);
        Report(progress, DiskImageResult::NotOpened);
        return DiskImageResult::NotOpened;
    }
    if (GetAccessMode(m_Flags) == 0) {
        Report(progress, DiskImageResult::InvalidArg);
        return DiskImageResult::InvalidArg;
    }
    if (newSize <= m_Params.Size) {
        Report(progress, DiskImageResult::InvalidParam);
        return DiskImageResult::InvalidParam;
    }
    const uint64_t oldFileSize = m_Params.Size * DIMG_SECTOR_SIZE;
    const uint64_t newFileSize = newSize * DIMG_SECTOR_SIZE;
    const DiskImageResult code = FillFileRange(m_Params.Size, newSize - m_Params.Size, progress);
    // The size changes only once the whole range is filled, so a failed or interrupted fill leaves
    // the old capacity in force.
    if (code == DiskImageResult::Ok) {
        m_Params.Size = newSize;
        ZLV_ASSERT(GetFileSize() == UINT64(newFileSize), "dimg");
    } else {
        ZLV_ASSERT(GetFileSize() >= (ZLV_UINT64)oldFileSize, "dimg");
        // Cuts off whatever part of the new range was written, so that the file matches the
        // unchanged m_Params.Size again.
        if (!m_pFile->SetEndOfFile(oldFileSize))
            ZLV_LOG(0, "dimg", "[CPlainImage::IncreaseCapacity] SEOF failed 0x%llx", (unsigned long long)oldFileSize);
    }
    const DiskImageResult flushed = FlushCache();
    // Taken from the file and not from newFileSize, so it holds after a rollback too, even one
    // whose truncation failed.
    SetDataEnd(GetFileSize());
    // A failed fill outranks the flush result, since it is the cause the caller needs to see.
    return failed(code) ? code : flushed;
}

// Everything beyond the new end is lost, so the caller must have moved or given up that data
// before.
DiskImageResult CPlainImage::DecreaseCapacity(uint64_t newSize, const Callbacker& progress)
{
    if (!IsOpened()) {
        ZLV_LOG(0, "dimg", "Can't decrease plain disk \"%s\" capacity, because it is not opened. [%p]",
                m_Path.toUtf8().constData(), (void*)m_pFile);
        Report(progress, DiskImageResult::NotOpened);
        return DiskImageResult::NotOpened;
    }
    if (GetAccessMode(m_Flags) == 0) {
        Report(progress, DiskImageResult::InvalidArg);
        return DiskImageResult::InvalidArg;
    }
    if (newSize >= m_Params.Size) {
        Report(progress, DiskImageResult::InvalidParam);
        return DiskImageResult::InvalidParam;
    }
    const uint64_t newFileSize = newSize * DIMG_SECTOR_SIZE;
    // Keeps the file large enough for a later Open as type 1: 51200 sectors are accepted, 51199
    // are not.
    if (newFileSize < kMinimumPlainSize) {
        ZLV_LOG(0, "dimg", "[CPlainImage::DecreaseCapacity] Too small size for plain disk %llu",
                (unsigned long long)newFileSize);
        Report(progress, DiskImageResult::InvalidParam);
        return DiskImageResult::InvalidParam;
    }
    // Truncation comes first and m_Params.Size follows only on success, so the recorded size never
    // drops below a file that could not be cut.
    if (m_pFile->SetEndOfFile(newFileSize)) {
        m_Params.Size = newSize;
        const DiskImageResult flushed = FlushCache();
        SetDataEnd(GetFileSize());
        return flushed;
    }
    ZLV_LOG(0, "dimg", "[CPlainImage::DecreaseCapacity] SEOF failed 0x%llx", (unsigned long long)newFileSize);
    static_cast<void>(FlushCache());   // the failed truncation is the answer
    SetDataEnd(GetFileSize());
    Report(progress, DiskImageResult::SetEof);
    return DiskImageResult::SetEof;
}

// The action gets each chunk with its first sector and may change the buffer, which is then
// written at the same offset of the target. This image is only read. A negative answer stops the
// copy and becomes the result.
DiskImageResult CPlainImage::FilterImage(const QString& target, FilterAction action, void* data)
{
    if (!IsOpened()) {
        ZLV_LOG(0, "dimg", "Disk \"%s\" is not opened, can't filter it", m_Path.toUtf8().constData());
        return DiskImageResult::NotOpened;
    }
    void* buffer = nullptr;
    if (posix_memalign(&buffer, DIMG_IO_ALIGNMENT, kFilterChunk) != 0) {
        ZLV_LOG(0, "dimg", "Error allocating memory for filtering");
        return DiskImageResult::NoMemory;
    }
    ICommonFile* destination = nullptr;
    DiskImageResult code = OpenFile(target, m_Flags | DIMG_OPEN_WRITE, true, nullptr, destination);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Error creating file with code 0x%x", toZlvResult(code));
        free(buffer);
        return code;
    }

    const uint64_t sectorsPerChunk = kFilterChunk / DIMG_SECTOR_SIZE;
    // A disk of 102400 sectors (50 MiB) gives 3 full chunks and a rest of 4096 sectors, so the
    // loop runs 4 times and the last pass moves 2 MiB. With no rest the extra pass is left out,
    // which avoids a transfer of length zero.
    const uint64_t chunks = m_Params.Size / sectorsPerChunk;
    const uint64_t rest = m_Params.Size % sectorsPerChunk;
    int answer = 0;
    for (uint64_t k = 0; k < chunks + (rest ? 1 : 0); ++k) {
        const bool remainder = k == chunks;
        const uint64_t sector = k * sectorsPerChunk;
        const uint32_t length = (uint32_t)(remainder ? rest * DIMG_SECTOR_SIZE : kFilterChunk);
        const uint64_t offset = sector * DIMG_SECTOR_SIZE;
        if (!m_pFile->ReadAt(buffer, length, nullptr, offset)) {
            ZLV_LOG(0, "dimg", remainder ? "Filter reminder pread failed code %u" : "Filter pread failed code %u",
                    (unsigned)DiskImageHost::GetLastError());
            code = DiskImageResult::ReadFailed;
            break;
        }
        answer = action(buffer, length, sector, data);
        if (answer < 0) {
            ZLV_LOG(0, "dimg", remainder ? "Action reminder returned 0x%x" : "Action returned 0x%x", (unsigned)answer);
            // A negative int has its high bit set, so the converted code counts as failed below
            // and the copy is removed.
            code = asDiskImageResult((ZLV_RESULT)answer);
            break;
        }
        if (!destination->WriteAt(buffer, length, nullptr, offset)) {
            ZLV_LOG(0, "dimg", remainder ? "Filter reminder pwrite failed code %u" : "Filter pwrite failed code %u",
                    (unsigned)DiskImageHost::GetLastError());
            code = DiskImageResult::WriteFailed;
            break;
        }
    }
    destination->Close();
    destination->Destroy();
    free(buffer);
    if (failed(code)) {
        // The copy was created by this call; a partial one is of no use to anybody.
        unlink(target.toLocal8Bit().constData());
        return code;
    }
    // The answer to the last chunk; non-negative answers to earlier chunks are overwritten on the
    // way.
    return asDiskImageResult((ZLV_RESULT)answer);
}

// Despite the callback it runs entirely in the calling thread: the callback is called once, before
// this returns, and the worker is not used. Entries first to last - 1 get consecutive places from
// start on; with first 10, start 4096 and blockSize 2048, entry 12 gets 4096 + 2 * 2048 = 8192.
void CPlainImage::FillTableAsync(void (*callback)(void* ctx, int result), void* ctx, uint64_t start,
                                 uint32_t first, uint32_t last, uint32_t blockSize, uint32_t owner,
                                 uint32_t level, const BlocksTableDesc* descs, uint32_t count, AioWorker*)
{
    int result = 0;
    for (uint32_t d = 0; d < count && result == 0; ++d) {
        // A table with Level -1 takes part at every level, others only at their own.
        if (descs[d].Level != -1 && descs[d].Level != (int32_t)level)
            continue;
        for (uint32_t i = first; i < last; ++i) {
            BLOCKS_TABLE& entry = descs[d].Table[i];
            // A foreign owner ends the work on all tables. Entries filled before it keep their new
            // values; nothing is rolled back.
            if (entry.Owner != owner) {
                ZLV_LOG(0, "dimg", "Error: invalid table offsets, block %u is occupied by storage %u, but should be %u",
                        i, entry.Owner, owner);
                ZLV_ASSERT(0, "dimg");
                result = (int)DiskImageResult::InvalidTable;
                break;
            }
            // An entry already at this level or a higher one keeps its offset, so a fill from a
            // lower level cannot hide newer contents.
            if (entry.Level < (int32_t)level) {
                entry.Level = (int32_t)level;
                entry.Offset = start + (uint64_t)(i - first) * blockSize;
            }
        }
    }
    callback(ctx, result);
}

// Sector positions are fixed by the format, so there is no block to allocate; fileSector is left
// unchanged.
DiskImageResult CPlainImage::CreateBlock(uint64_t sector, uint64_t& fileSector, void*, uint32_t length)
{
    ZLV_LOG(0, "dimg", "Call unimplemented function CreateBlock(%llu, %llu, %u)", (unsigned long long)sector,
            (unsigned long long)fileSector, length);
    return DiskImageResult::NotImplemented;
}

DiskImageResult CPlainImage::EnlargeOnOneBlock(uint64_t&)
{
    ZLV_LOG(0, "dimg", "Error: call unimplemented function EnlargeOnOneBlock");
    return DiskImageResult::NotImplemented;
}

DiskImageResult CPlainImage::TruncateBlocks(uint32_t)
{
    ZLV_LOG(0, "dimg", "Error: call unimplemented function TruncateBlocks");
    return DiskImageResult::NotImplemented;
}

// Succeeds because there is no table whose update could fail.
DiskImageResult CPlainImage::UpdateBATSync(uint64_t, uint64_t)
{
    return DiskImageResult::Ok;
}

// Starts nothing: the callback is not called and the handle stays as the caller set it.
void CPlainImage::StartBatScanningOnline(bool (*)(void*, int), void*, AioWorker*, BatScanningOnlineOpcode, int*&,
                                         uint64_t)
{
}

void CPlainImage::FinishBatScanningOnline(int*&) {}

bool CPlainImage::CanCompactOnline()
{
    return false;
}

bool CPlainImage::HasBlocksForMove() const
{
    return false;
}

// Leaves both outputs untouched, so they may be read only after a true answer.
bool CPlainImage::TakeBlockForMove(uint32_t&, uint32_t&)
{
    return false;
}

void CPlainImage::BlockMoveDone(uint32_t) {}

bool CPlainImage::TruncateCompacted()
{
    return false;
}

uint32_t CPlainImage::GetFreeBlockCount() const
{
    return 0;
}

bool CPlainImage::IsConsistencyCheckNeeded() const
{
    return false;
}

void CPlainImage::ResetUsedBlockMap() {}
