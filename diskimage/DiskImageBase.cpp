#include "diskimage/DiskImageBase.h"

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "common/Logger.h"
#include "diskimage/DiskImageHost.h"
#include "platform/fileio/ICommonFile.h"
#include "platform/fileio/ZlvDio.h"

namespace {

constexpr uint64_t kFillChunk = 1024 * 1024;
constexpr int kErrNoSpace = 28;
constexpr int kErrInvalid = 22;
constexpr int kErrBadAddress = 14;
constexpr uint64_t kMaxSectors = ~0ULL / DIMG_SECTOR_SIZE;

}  // namespace

std::atomic<bool> CDiskImageBase::s_bTryPreallocate{true};

CDiskImageBase::CDiskImageBase() = default;

CDiskImageBase::~CDiskImageBase()
{
    DeinitBase();
}

bool CDiskImageBase::Report(const Callbacker& progress, ZLV_RESULT code)
{
    return progress.HasReceiver() ? progress.Exec((int)code) : true;
}

ZLV_RESULT CDiskImageBase::FileResult(ZLV_RESULT fileCode, ZLV_RESULT ioFailure)
{
    switch (fileCode) {
    case 0:
        return 0;
    case ZLV_FILE_E_NOT_OPENED:
        return DIMG_E_NOT_OPENED;
    case ZLV_FILE_E_NO_SPACE:
        return DIMG_E_NO_SPACE;
    case ZLV_FILE_E_NO_KERNEL_PREALLOC:
        return DIMG_E_NOT_IMPLEMENTED;
    case ZLV_FILE_E_NO_FS_PREALLOC:
        return DIMG_E_NOT_SUPPORTED;
    default:
        return ioFailure;
    }
}

ZLV_RESULT CDiskImageBase::FlushCache()
{
    if (!(m_Flags & DIMG_OPEN_WRITE))
        return 0;
    if (!IsOpened()) {
        ZLV_LOG(0, "dimg", "Disk is not opened when trying to flush cache for %s. [%p]",
                m_Path.toUtf8().constData(), (void*)m_pFile);
        return DIMG_E_NOT_OPENED;
    }
    return FileResult(m_pFile->Flush(), DIMG_E_WRITE);
}

ZLV_RESULT CDiskImageBase::Compact(const uint8_t*, uint32_t, const Callbacker&)
{
    return DIMG_E_NOT_SUPPORTED;
}

ZLV_RESULT CDiskImageBase::IncreaseCapacity(uint64_t, const Callbacker&)
{
    return DIMG_E_NOT_IMPLEMENTED;
}

ZLV_RESULT CDiskImageBase::DecreaseCapacity(uint64_t, const Callbacker&)
{
    return DIMG_E_NOT_IMPLEMENTED;
}

ZLV_RESULT CDiskImageBase::SetCachingPolicy(uint32_t policy)
{
    if (!m_pFile)
        return DIMG_E_NOT_OPENED;
    m_pFile->SetCachingPolicy(policy);
    return 0;
}

bool CDiskImageBase::IsCompactable() const
{
    return false;
}

ZLV_RESULT CDiskImageBase::FlushOffsets()
{
    return 0;
}

bool CDiskImageBase::IsDirty() const
{
    return true;
}

uint64_t CDiskImageBase::GetDirectOffset(uint64_t sector)
{
    return sector;
}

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
    if (CheckOpArea(sector * DIMG_SECTOR_SIZE, length, "prefetch") && m_pFile)
        m_pFile->Prefetch(length, sector * DIMG_SECTOR_SIZE);
}

ZLV_RESULT CDiskImageBase::WriteDirect(void* buffer, uint32_t length, uint64_t fileSector)
{
    if (!CheckOpArea(fileSector * DIMG_SECTOR_SIZE, length, "write"))
        return DIMG_E_WRITE;
    if (!m_pFile || !m_pFile->WriteAt(buffer, length, nullptr, fileSector * DIMG_SECTOR_SIZE)) {
        ZLV_LOG(0, "dimg", "write() failed!: %d", DiskImageHost::GetLastError());
        return DIMG_E_WRITE;
    }
    return 0;
}

ZLV_RESULT CDiskImageBase::ReadDirect(void* buffer, uint32_t length, uint64_t fileSector)
{
    if (!CheckOpArea(fileSector * DIMG_SECTOR_SIZE, length, "read"))
        return DIMG_E_READ;
    if (!m_pFile || !m_pFile->ReadAt(buffer, length, nullptr, fileSector * DIMG_SECTOR_SIZE)) {
        ZLV_LOG(0, "dimg", "read() failed!: %d", DiskImageHost::GetLastError());
        return DIMG_E_READ;
    }
    return 0;
}

ZLV_RESULT CDiskImageBase::CheckConsistency(uint32_t, uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
                                            const Callbacker& progress)
{
    a = b = c = d = 0;
    if (progress.HasReceiver() && !progress.Exec(1000)) {
        ZLV_LOG(0, "dimg", "Interrupted by user");
        return DIMG_E_INTERRUPTED;
    }
    return 0;
}

QString CDiskImageBase::GetName() const
{
    return m_Path;
}

ZLV_RESULT CDiskImageBase::FilterImage(const QString&, FilterAction, void*)
{
    return DIMG_E_NOT_IMPLEMENTED;
}

ICommonFile* CDiskImageBase::GetAdjustedHandle(uint64_t offset, int& result)
{
    result = 0;
    if (!m_pFile) {
        result = (int)DIMG_E_NOT_OPENED;
        return nullptr;
    }
    if (m_pFile->Seek(offset, 0) == ~0ULL) {
        result = (int)DIMG_E_INVALID_VALUE;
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
    return m_pFile ? m_pFile->GetSize() : ~0ULL;
}

void CDiskImageBase::DeinitBase()
{
    if (m_pFile) {
        m_pFile->Destroy();
        m_pFile = nullptr;
    }
}

void CDiskImageBase::SetDataStart(uint64_t offset)
{
    m_DataArea.Start.store(offset);
}

void CDiskImageBase::SetDataEnd(uint64_t offset)
{
    m_DataArea.End.store(offset);
}

bool CDiskImageBase::IsValidOp(uint64_t offset, uint32_t length) const
{
    const uint64_t start = m_DataArea.Start.load();
    const uint64_t end = m_DataArea.End.load();
    // Written so that an offset near 2^64 cannot wrap past the end.
    return start <= offset && offset <= end && length <= end - offset;
}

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
    if (!m_bOpenedCorrectly)
        return;
    m_bOpenedCorrectly = false;
    if (IsOpened() && (m_Flags & DIMG_OPEN_WRITE))
        ZLV_LOG(0, "dimg", "Marking image as 'Need FixConsistency' on next open %s", m_Path.toUtf8().constData());
}

ZLV_RESULT CDiskImageBase::FillFileRange(uint64_t startSector, uint64_t sectors, const Callbacker& progress)
{
    const ZLV_RESULT code = FillRange(startSector, sectors, progress);
    if (ZLV_FAILED(code))
        Report(progress, code);
    return code;
}

ZLV_RESULT CDiskImageBase::FillRange(uint64_t startSector, uint64_t sectors, const Callbacker& progress)
{
    if (!IsOpened()) {
        ZLV_LOG(0, "dimg", "Fill disk range of unopened disk \"%s\". [%p]", m_Path.toUtf8().constData(),
                (void*)m_pFile);
        return DIMG_E_NOT_OPENED;
    }
    // A range whose byte offsets do not fit 64 bits would wrap into a different, smaller range.
    if (sectors == 0 || sectors > kMaxSectors || startSector > kMaxSectors - sectors)
        return DIMG_E_INVALID_PARAM;
    const uint64_t start = startSector * DIMG_SECTOR_SIZE;
    const uint64_t length = sectors * DIMG_SECTOR_SIZE;

    if (s_bTryPreallocate.load() && start == GetFileSize()) {
        const ZLV_RESULT code = FileResult(m_pFile->Allocate(start, length), DIMG_E_WRITE);
        if (code == 0)
            return progress.HasReceiver() && !progress.Exec(1000) ? DIMG_E_INTERRUPTED : (ZLV_RESULT)0;
        if (code == DIMG_E_NOT_IMPLEMENTED) {
            s_bTryPreallocate.store(false);
            ZLV_LOG(0, "dimg", "FAllocate is not supported on running kernel. Disable.");
        } else if (code == DIMG_E_NO_SPACE) {
            ZLV_LOG(0, "dimg", "Disk is full at plain disk allocation!");
            return code;
        } else if (code != DIMG_E_NOT_SUPPORTED) {
            return code;
        }
    }

    void* raw = nullptr;
    if (posix_memalign(&raw, DIMG_IO_ALIGNMENT, kFillChunk) != 0)
        return DIMG_E_BUFFER;
    const std::unique_ptr<void, decltype(&free)> buffer(raw, &free);
    memset(raw, 0, kFillChunk);

    const uint64_t chunks = length / kFillChunk;
    bool retried = false;
    for (uint64_t i = 0; i < chunks; ++i) {
        if (!m_pFile->WriteAt(raw, (uint32_t)kFillChunk, nullptr, start + i * kFillChunk)) {
            const int error = DiskImageHost::GetLastError();
            if (error == kErrNoSpace) {
                ZLV_LOG(0, "dimg", "Disk is full at plain disk allocation!");
                return DIMG_E_NO_SPACE;
            }
            if (error != kErrInvalid || retried)
                return DIMG_E_WRITE;
            ZLV_LOG(0, "dimg", "Error filling file range with EINVAL, retrying");
            retried = true;
            SetCachingPolicy(ZLV_CACHING_BUFFERED);
            --i;
            continue;
        }
        if (progress.HasReceiver() && !progress.Exec((int)(i * 1000 / chunks)))
            return DIMG_E_INTERRUPTED;
    }
    const uint64_t rest = length % kFillChunk;
    if (rest && !m_pFile->WriteAt(raw, (uint32_t)rest, nullptr, start + chunks * kFillChunk)) {
        // A full disk is reported as such wherever the write stops.
        if (DiskImageHost::GetLastError() != kErrNoSpace)
            return DIMG_E_WRITE;
        ZLV_LOG(0, "dimg", "Disk is full at plain disk allocation!");
        return DIMG_E_NO_SPACE;
    }
    return 0;
}

uint32_t CDiskImageBase::GetAccessMode(uint32_t flags)
{
    return flags & (DIMG_OPEN_READ | DIMG_OPEN_WRITE);
}

uint32_t CDiskImageBase::GetShareMode(uint32_t flags)
{
    return (flags & DIMG_OPEN_EXCLUSIVE) ? ZLV_FILE_SHARE_NONE : ZLV_FILE_SHARE_ALL;
}

ZLV_RESULT CDiskImageBase::CreateFileAbstraction(uint32_t flags, ICommonFile*& file, IImageCallback* parent)
{
    if (file) {
        file->Destroy();
        file = nullptr;
    }
    const int kind = ((flags & DIMG_OPEN_DEFAULT_FILE_KIND) || !parent) ? ZLV_FILE_KIND_DEFAULT
                                                                         : parent->GetFileKind();
    file = ICommonFile::CreateSpecFile(kind, DIMG_SECTOR_SIZE);
    return file ? (ZLV_RESULT)0 : (ZLV_RESULT)DIMG_E_NO_MEMORY;
}

ZLV_RESULT CDiskImageBase::OpenFile(const QString& path, uint32_t flags, bool create, IImageCallback* parent,
                                    ICommonFile*& file)
{
    if (file) {
        file->Destroy();
        file = nullptr;
    }
    ICommonFile* opened = nullptr;
    ZLV_RESULT code = CreateFileAbstraction(flags, opened, parent);
    if (ZLV_FAILED(code)) {
        ZLV_LOG(0, "dimg", "Error creating file abstraction with code 0x%x", code);
        return code;
    }
    const uint32_t osFlags = create ? (ZLV_FILE_O_LARGEFILE | ZLV_FILE_O_CREAT | ZLV_FILE_O_EXCL)
                                    : ZLV_FILE_O_LARGEFILE;
    opened->Open(path, GetAccessMode(flags), GetShareMode(flags), osFlags, nullptr);
    if (opened->IsOpened()) {
        file = opened;
        return 0;
    }
    const int error = opened->GetLastError();
    opened->Destroy();
    ZLV_LOG(0, "dimg", "%sFile(%s) failed!: %d", create ? "Create" : "Open", path.toLocal8Bit().constData(), error);
    DiskImageHost::SetLastError((unsigned)error);
    if (error == 11)
        return DIMG_E_LOCKED;
    return create ? DIMG_E_CREATE_FILE : DIMG_E_OPEN_FILE;
}

ZLV_RESULT CDiskImageBase::CloneImage(IDiskImage* source, const QString& name)
{
    if (!source) {
        ZLV_LOG(0, "dimg", "Can't clone NULL image");
        return DIMG_E_INVALID_ARG;
    }
    if (name.isEmpty()) {
        ZLV_LOG(0, "dimg", "Can't clone image to unset name");
        return DIMG_E_INVALID_ARG;
    }
    _Parameters params;
    ZLV_RESULT code = source->GetParameters(params);
    if (ZLV_FAILED(code)) {
        ZLV_LOG(0, "dimg", "Can't get parameters of source image (0x%x)", code);
        return code;
    }
    params.Name = name;
    int result = 0;
    IDiskImage* clone = IDiskImage::CreateImage(params, DIMG_OPEN_DEFAULT_FILE_KIND | DIMG_OPEN_READ | DIMG_OPEN_WRITE,
                                                Callbacker(), &result, nullptr);
    if (clone) {
        clone->Close();
        clone->Release();
    } else {
        ZLV_LOG(0, "dimg", "Can't create image clone (0x%x)", (unsigned)result);
    }
    return (ZLV_RESULT)result;
}
