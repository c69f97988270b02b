/*
 * Supplies the behaviour that image formats share: ownership of the underlying file object,
 * bounds-checked reads and writes, zero filling, file opening and cloning. Sector requests are
 * turned into byte offsets and must lie inside the data area, so its start and end have to be set
 * before any I/O. A request outside it is refused and also clears the flag that says the image was
 * opened correctly. File-layer codes are translated into image results, and progress receivers can
 * stop long work by returning false.
 */
#include "diskimage/DiskImageBase.h"

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "common/Logger.h"
#include "diskimage/DiskImageHost.h"
#include "platform/fileio/ICommonFile.h"
#include "platform/fileio/ZlvDio.h"

namespace {

// Zeroes are written in pieces of 1 MiB, which bounds the buffer and sets how often a receiver can
// interrupt the fill.
constexpr uint64_t kFillChunk = 1024 * 1024;
// These three are the Linux errno values ENOSPC, EINVAL and EFAULT.
constexpr int kErrNoSpace = 28;
constexpr int kErrInvalid = 22;
constexpr int kErrBadAddress = 14;
// The largest sector count whose size in bytes still fits in 64 bits; FillRange checks against it
// before multiplying.
constexpr uint64_t kMaxSectors = ~0ULL / DIMG_SECTOR_SIZE;

}  // namespace

// Shared by all images in the process: once one fill learns that the kernel cannot preallocate,
// the others go straight to writing zeroes.
std::atomic<bool> CDiskImageBase::s_bTryPreallocate{true};

CDiskImageBase::CDiskImageBase() = default;

CDiskImageBase::~CDiskImageBase()
{
    DeinitBase();
}

// A result code travels through the same integer channel as the progress values.
bool CDiskImageBase::Report(const Callbacker& progress, DiskImageResult code)
{
    return Report(progress, (int)toZlvResult(code));
}

bool CDiskImageBase::Report(const Callbacker& progress, int thousandths)
{
    // Without a receiver nobody can object, so the answer is to go on.
    return progress.HasReceiver() ? progress.Exec(thousandths) : true;
}

// The caller passes the code for file errors without a counterpart here, since only it knows
// whether it was reading or writing. The two preallocation codes stay distinct because FillRange
// reacts to them differently.
DiskImageResult CDiskImageBase::FileResult(ZLV_RESULT fileCode, DiskImageResult ioFailure)
{
    switch (fileCode) {
    case ZLV_S_OK:
        return DiskImageResult::Ok;
    case ZLV_FILE_E_NOT_OPENED:
        return DiskImageResult::NotOpened;
    case ZLV_FILE_E_NO_SPACE:
        return DiskImageResult::NoSpace;
    case ZLV_FILE_E_NO_KERNEL_PREALLOC:
        return DiskImageResult::NotImplemented;
    case ZLV_FILE_E_NO_FS_PREALLOC:
        return DiskImageResult::NotSupported;
    default:
        return ioFailure;
    }
}

DiskImageResult CDiskImageBase::FlushCache()
{
    // An image opened without write access has nothing to flush, so this succeeds even when no
    // file is open.
    if (!(m_Flags & DIMG_OPEN_WRITE))
        return DiskImageResult::Ok;
    if (!IsOpened()) {
        ZLV_LOG(0, "dimg", "Disk is not opened when trying to flush cache for %s. [%p]",
                m_Path.toUtf8().constData(), (void*)m_pFile);
        return DiskImageResult::NotOpened;
    }
    return FileResult(m_pFile->Flush(), DiskImageResult::WriteFailed);
}

DiskImageResult CDiskImageBase::Compact(const uint8_t*, uint32_t, const Callbacker&)
{
    return DiskImageResult::NotSupported;
}

DiskImageResult CDiskImageBase::IncreaseCapacity(uint64_t, const Callbacker&)
{
    return DiskImageResult::NotImplemented;
}

DiskImageResult CDiskImageBase::DecreaseCapacity(uint64_t, const Callbacker&)
{
    return DiskImageResult::NotImplemented;
}

DiskImageResult CDiskImageBase::SetCachingPolicy(uint32_t policy)
{
    if (!m_pFile)
        return DiskImageResult::NotOpened;
    m_pFile->SetCachingPolicy(policy);
    return DiskImageResult::Ok;
}

bool CDiskImageBase::IsCompactable() const
{
    return false;
}

DiskImageResult CDiskImageBase::FlushOffsets()
{
    return DiskImageResult::Ok;
}

bool CDiskImageBase::IsDirty() const
{
    return true;
}

uint64_t CDiskImageBase::GetDirectOffset(uint64_t sector)
{
    // Identity mapping: a disk sector is taken to be the file sector of the same number.
    return sector;
}

// The outcome is reported through the dio, not by a return value. Both early exits therefore
// complete it here, or its issuer would wait for good; otherwise the file object takes it over.
void CDiskImageBase::Submit(ZlvDio* dio)
{
    if (!CheckOpArea(dio->di_sector * DIMG_SECTOR_SIZE, dio->di_length, "submit op")) {
        dio->di_status |= ZLV_DIO_STATUS_REFUSED;
        dio->di_syserr = kErrBadAddress;
        dio_complete(dio);
        return;
    }
    if (!m_pFile) {
        dio->di_status |= ZLV_DIO_STATUS_IO_ERROR;
        dio->di_syserr = 9;  // EBADF: no file behind the image
        dio_complete(dio);
        return;
    }
    m_pFile->Submit(dio);
}

void CDiskImageBase::Prefetch(uint32_t length, uint64_t sector)
{
    // A prefetch that cannot be done is dropped without a result, yet one outside the data area is
    // still logged and marks the image like any other bad request.
    if (CheckOpArea(sector * DIMG_SECTOR_SIZE, length, "prefetch") && m_pFile)
        m_pFile->Prefetch(length, sector * DIMG_SECTOR_SIZE);
}

DiskImageResult CDiskImageBase::WriteDirect(void* buffer, uint32_t length, uint64_t fileSector)
{
    // A refused range gives the same result as a failed write; only the last error, set to EFAULT
    // by CheckOpArea, tells them apart. ReadDirect follows the same pattern.
    if (!CheckOpArea(fileSector * DIMG_SECTOR_SIZE, length, "write"))
        return DiskImageResult::WriteFailed;
    if (!m_pFile || !m_pFile->WriteAt(buffer, length, nullptr, fileSector * DIMG_SECTOR_SIZE)) {
        ZLV_LOG(0, "dimg", "write() failed!: %d", DiskImageHost::GetLastError());
        return DiskImageResult::WriteFailed;
    }
    return DiskImageResult::Ok;
}

DiskImageResult CDiskImageBase::ReadDirect(void* buffer, uint32_t length, uint64_t fileSector)
{
    if (!CheckOpArea(fileSector * DIMG_SECTOR_SIZE, length, "read"))
        return DiskImageResult::ReadFailed;
    if (!m_pFile || !m_pFile->ReadAt(buffer, length, nullptr, fileSector * DIMG_SECTOR_SIZE)) {
        ZLV_LOG(0, "dimg", "read() failed!: %d", DiskImageHost::GetLastError());
        return DiskImageResult::ReadFailed;
    }
    return DiskImageResult::Ok;
}

DiskImageResult CDiskImageBase::CheckConsistency(uint32_t, uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
                                            const Callbacker& progress)
{
    // The base has nothing to examine, so it reports zero counts and jumps to 1000, the end of the
    // progress scale. A receiver can still turn this into an interruption.
    a = b = c = d = 0;
    if (progress.HasReceiver() && !progress.Exec(1000)) {
        ZLV_LOG(0, "dimg", "Interrupted by user");
        return DiskImageResult::Interrupted;
    }
    return DiskImageResult::Ok;
}

QString CDiskImageBase::GetName() const
{
    return m_Path;
}

DiskImageResult CDiskImageBase::FilterImage(const QString&, FilterAction, void*)
{
    return DiskImageResult::NotImplemented;
}

// Hands out the image's own file object, positioned at the offset. The image keeps ownership, so
// the caller must not destroy it, and the pointer is invalid after DeinitBase.
ICommonFile* CDiskImageBase::GetAdjustedHandle(uint64_t offset, int& result)
{
    result = 0;
    if (!m_pFile) {
        result = (int)DiskImageResult::NotOpened;
        return nullptr;
    }
    if (m_pFile->Seek(offset, 0) == ~0ULL) {
        result = (int)DiskImageResult::InvalidValue;
        return nullptr;
    }
    return m_pFile;
}

bool CDiskImageBase::IsOpened()
{
    return m_pFile && m_pFile->IsOpened();
}

void CDiskImageBase::SetParent(IImageCallback* parent)
{
    m_pCallback = parent;
}

uint64_t CDiskImageBase::GetFileSize() const
{
    // All ones means there is no file; zero would look like an empty one.
    return m_pFile ? m_pFile->GetSize() : ~0ULL;
}

void CDiskImageBase::DeinitBase()
{
    // Clearing the pointer makes a second call harmless, which matters because the destructor
    // calls this as well.
    if (m_pFile) {
        m_pFile->Destroy();
        m_pFile = nullptr;
    }
}

void CDiskImageBase::SetDataStart(uint64_t offset)
{
    // Both limits are byte offsets, not sectors; the start belongs to the area and the end is the
    // first byte past it.
    m_DataArea.Start.store(offset);
}

void CDiskImageBase::SetDataEnd(uint64_t offset)
{
    m_DataArea.End.store(offset);
}

bool CDiskImageBase::IsValidOp(uint64_t offset, uint32_t length) const
{
    const uint64_t start = m_DataArea.Start.load();
    // With an end of 2097152, an offset of 2096640 leaves 512 bytes: a length of 512 passes and
    // 1024 is refused. The subtraction cannot wrap, because offset <= end is tested first.
    const uint64_t end = m_DataArea.End.load();
    // Written so that an offset near 2^64 cannot wrap past the end.
    return start <= offset && offset <= end && length <= end - offset;
}

// More than a query: a refusal also sets the last error and marks the image. Code that only wants
// to know whether a range fits should call IsValidOp.
bool CDiskImageBase::CheckOpArea(uint64_t offset, uint32_t length, const char* operation)
{
    if (IsValidOp(offset, length))
        return true;
    ZLV_LOG(0, "dimg", "Error: try to %s out of image '%s'. Direct offset %llu and data area is %llu:%llu",
            operation, m_Path.toUtf8().constData(), (unsigned long long)offset,
            (unsigned long long)m_DataArea.Start.load(), (unsigned long long)m_DataArea.End.load());
    DiskImageHost::SetLastError(kErrBadAddress);
    MarkImageToCheckConsistency();
    return false;
}

void CDiskImageBase::MarkImageToCheckConsistency()
{
    // The flag goes from true to false once, so a burst of bad requests logs the message a single
    // time. Only the flag in memory changes here.
    if (!m_bOpenedCorrectly)
        return;
    m_bOpenedCorrectly = false;
    if (IsOpened() && (m_Flags & DIMG_OPEN_WRITE))
        ZLV_LOG(0, "dimg", "Marking image as 'Need FixConsistency' on next open %s", m_Path.toUtf8().constData());
}

// Wraps FillRange so that each of its failing exits also reaches the progress receiver. The
// receiver's answer is ignored because no work is left to stop.
DiskImageResult CDiskImageBase::FillFileRange(uint64_t startSector, uint64_t sectors, const Callbacker& progress)
{
    const DiskImageResult code = FillRange(startSector, sectors, progress);
    if (failed(code))
        Report(progress, code);
    return code;
}

DiskImageResult CDiskImageBase::FillRange(uint64_t startSector, uint64_t sectors, const Callbacker& progress)
{
    if (!IsOpened()) {
        ZLV_LOG(0, "dimg", "Fill disk range of unopened disk \"%s\". [%p]", m_Path.toUtf8().constData(),
                (void*)m_pFile);
        return DiskImageResult::NotOpened;
    }
    // A range whose byte offsets do not fit 64 bits would wrap into a different, smaller range.
    if (sectors == 0 || sectors > kMaxSectors || startSector > kMaxSectors - sectors)
        return DiskImageResult::InvalidParam;
    const uint64_t start = startSector * DIMG_SECTOR_SIZE;
    const uint64_t length = sectors * DIMG_SECTOR_SIZE;

    // Only a range that starts exactly at the end of the file may be preallocated. Inside the file
    // old bytes have to be overwritten, so such a range goes to the zero-writing loop.
    if (s_bTryPreallocate.load() && start == GetFileSize()) {
        const DiskImageResult code = FileResult(m_pFile->Allocate(start, length), DiskImageResult::WriteFailed);
        if (code == DiskImageResult::Ok)
            return progress.HasReceiver() && !progress.Exec(1000) ? DiskImageResult::Interrupted : DiskImageResult::Ok;
        // A kernel without support switches preallocation off for the whole process. NotSupported
        // concerns this file system only, so the switch stays on and just this call falls back to
        // writing. Other failures end the fill.
        if (code == DiskImageResult::NotImplemented) {
            s_bTryPreallocate.store(false);
            ZLV_LOG(0, "dimg", "FAllocate is not supported on running kernel. Disable.");
        } else if (code == DiskImageResult::NoSpace) {
            ZLV_LOG(0, "dimg", "Disk is full at plain disk allocation!");
            return code;
        } else if (code != DiskImageResult::NotSupported) {
            return code;
        }
    }

    void* raw = nullptr;
    // Direct I/O can reject unaligned memory with EINVAL, hence an aligned block rather than plain
    // new.
    if (posix_memalign(&raw, DIMG_IO_ALIGNMENT, kFillChunk) != 0)
        return DiskImageResult::BufferFailed;
    // Memory from posix_memalign must go back through free; the smart pointer does that on each
    // return below.
    const std::unique_ptr<void, decltype(&free)> buffer(raw, &free);
    memset(raw, 0, kFillChunk);

    // Whole pieces go through the loop and the remainder is written after it. A length of 2.5 MiB
    // gives two chunks and a rest of 524288 bytes at start plus 2 MiB. Below 1 MiB the loop does
    // not run, so its division by chunks never meets zero.
    const uint64_t chunks = length / kFillChunk;
    bool retried = false;
    for (uint64_t i = 0; i < chunks; ++i) {
        if (!m_pFile->WriteAt(raw, (uint32_t)kFillChunk, nullptr, start + i * kFillChunk)) {
            const int error = DiskImageHost::GetLastError();
            if (error == kErrNoSpace) {
                ZLV_LOG(0, "dimg", "Disk is full at plain disk allocation!");
                return DiskImageResult::NoSpace;
            }
            // EINVAL is forgiven once for the whole fill, not once per chunk, so a file that keeps
            // refusing cannot loop forever.
            if (error != kErrInvalid || retried)
                return DiskImageResult::WriteFailed;
            ZLV_LOG(0, "dimg", "Error filling file range with EINVAL, retrying");
            retried = true;
            // A hint: the retry itself says whether buffered writes take this range.
            static_cast<void>(SetCachingPolicy(ZLV_CACHING_BUFFERED));
            // Cancels the loop's increment so the same chunk is written again. For chunk 0 the
            // unsigned counter wraps to its maximum and the increment brings it back to 0.
            --i;
            continue;
        }
        // The value comes from the index of the chunk just written: four chunks report 0, 250, 500
        // and 750.
        if (progress.HasReceiver() && !progress.Exec((int)(i * 1000 / chunks)))
            return DiskImageResult::Interrupted;
    }
    const uint64_t rest = length % kFillChunk;
    if (rest && !m_pFile->WriteAt(raw, (uint32_t)rest, nullptr, start + chunks * kFillChunk)) {
        // A full disk is reported as such wherever the write stops.
        if (DiskImageHost::GetLastError() != kErrNoSpace)
            return DiskImageResult::WriteFailed;
        ZLV_LOG(0, "dimg", "Disk is full at plain disk allocation!");
        return DiskImageResult::NoSpace;
    }
    return DiskImageResult::Ok;
}

uint32_t CDiskImageBase::GetAccessMode(uint32_t flags)
{
    // The result goes straight to the file object's Open as its access mode, so these two bits
    // must mean the same in both layers.
    return flags & (DIMG_OPEN_READ | DIMG_OPEN_WRITE);
}

uint32_t CDiskImageBase::GetShareMode(uint32_t flags)
{
    return (flags & DIMG_OPEN_EXCLUSIVE) ? ZLV_FILE_SHARE_NONE : ZLV_FILE_SHARE_ALL;
}

// Returns an object that is not opened yet and belongs to the caller. Whatever the variable held
// before is destroyed, so it must be null or a valid object on entry.
DiskImageResult CDiskImageBase::CreateFileAbstraction(uint32_t flags, ICommonFile*& file, IImageCallback* parent)
{
    if (file) {
        file->Destroy();
        file = nullptr;
    }
    const int kind = ((flags & DIMG_OPEN_DEFAULT_FILE_KIND) || !parent) ? ZLV_FILE_KIND_DEFAULT
                                                                         : parent->GetFileKind();
    file = ICommonFile::CreateSpecFile(kind, DIMG_SECTOR_SIZE);
    return file ? DiskImageResult::Ok : DiskImageResult::NoMemory;
}

DiskImageResult CDiskImageBase::OpenFile(const QString& path, uint32_t flags, bool create, IImageCallback* parent,
                                    ICommonFile*& file)
{
    if (file) {
        file->Destroy();
        file = nullptr;
    }
    // The new object stays in a local until it is known to be open, so after a failure the
    // caller's pointer is null rather than a file that cannot be used.
    ICommonFile* opened = nullptr;
    DiskImageResult code = CreateFileAbstraction(flags, opened, parent);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Error creating file abstraction with code 0x%x", toZlvResult(code));
        return code;
    }
    // O_EXCL with O_CREAT makes creation fail when the path already exists, so an existing image
    // is not overwritten.
    const uint32_t osFlags = create ? (ZLV_FILE_O_LARGEFILE | ZLV_FILE_O_CREAT | ZLV_FILE_O_EXCL)
                                    : ZLV_FILE_O_LARGEFILE;
    opened->Open(path, GetAccessMode(flags), GetShareMode(flags), osFlags, nullptr);
    if (opened->IsOpened()) {
        file = opened;
        return DiskImageResult::Ok;
    }
    // The error is kept inside the file object, so it has to be read before Destroy.
    const int error = opened->GetLastError();
    opened->Destroy();
    ZLV_LOG(0, "dimg", "%sFile(%s) failed!: %d", create ? "Create" : "Open", path.toLocal8Bit().constData(), error);
    DiskImageHost::SetLastError((unsigned)error);
    // On Linux 11 is EAGAIN, treated here as a file locked by someone else.
    if (error == 11)
        return DiskImageResult::Locked;
    return create ? DiskImageResult::CreateFileFailed : DiskImageResult::OpenFileFailed;
}

// Creates a new image with the source's parameters; no disk contents are read or copied here. The
// source stays open and still belongs to the caller.
DiskImageResult CDiskImageBase::CloneImage(IDiskImage* source, const QString& name)
{
    if (!source) {
        ZLV_LOG(0, "dimg", "Can't clone NULL image");
        return DiskImageResult::InvalidArg;
    }
    if (name.isEmpty()) {
        ZLV_LOG(0, "dimg", "Can't clone image to unset name");
        return DiskImageResult::InvalidArg;
    }
    _Parameters params;
    DiskImageResult code = source->GetParameters(params);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Can't get parameters of source image (0x%x)", toZlvResult(code));
        return code;
    }
    // Replaces the name taken from the source, since the clone must be created at its own path.
    params.Name = name;
    DiskImageResult result = DiskImageResult::Ok;
    IDiskImage* clone = IDiskImage::CreateImage(params, DIMG_OPEN_DEFAULT_FILE_KIND | DIMG_OPEN_READ | DIMG_OPEN_WRITE,
                                                Callbacker(), &result, nullptr);
    if (clone) {
        // A clone whose header did not reach the disk is no clone.
        result = clone->Close();
        clone->Release();
    }
    // Catches both a failed creation and a failed close, since both leave their code in result.
    if (failed(result))
        ZLV_LOG(0, "dimg", "Can't create image clone (0x%x)", toZlvResult(result));
    return result;
}
