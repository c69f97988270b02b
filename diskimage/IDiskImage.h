#pragma once
// The one interface to every kind of disk the library opens: image files and host devices.
// Sizes and positions are in 512-byte sectors unless a name says bytes. Objects come from the
// factory (OpenImage, CreateImage) and are freed with Release(), never with delete.

#include <QString>
#include <stdint.h>

#include "diskimage/BlocksTable.h"
#include "diskimage/DiskImageErrors.h"

class AioWorker;
struct ZlvDio;
class ICommonFile;

// Image type codes.
enum : uint32_t {
    DIMG_TYPE_PLAIN = 1,
    DIMG_TYPE_EXPANDING = 2,
    DIMG_TYPE_PHYSICAL_DISK = 4,
    DIMG_TYPE_PARTITION = 5,
    DIMG_TYPE_BOOTCAMP_DISK = 6,
    DIMG_TYPE_BOOTCAMP_PARTITION = 7,
    DIMG_TYPE_BOOTCAMP_PLAIN = 8,
    DIMG_TYPE_VHD_DYNAMIC = 81,
    DIMG_TYPE_VMDK_FLAT = 90,
    DIMG_TYPE_VMDK_SPARSE = 91,
    DIMG_TYPE_VMDK_FLAT_DESCRIPTOR = 92,
    DIMG_TYPE_VMDK_SPARSE_NO_DESCRIPTOR = 93,
    DIMG_TYPE_GUESS = 100,
};

// Open flags, kept by the image.
enum : uint32_t {
    DIMG_OPEN_READ = 0x1,
    DIMG_OPEN_WRITE = 0x2,
    DIMG_OPEN_EXCLUSIVE = 0x4,
    DIMG_OPEN_FAKE = 0x8,               // host partitions: describe the device, open nothing
    DIMG_OPEN_SKIP_CLOSE_CHECK = 0x400, // expanding format: ignore "not closed correctly"
    DIMG_OPEN_DEFAULT_FILE_KIND = 0x4000,
};

constexpr uint32_t DIMG_SECTOR_SIZE = 512;
constexpr uint32_t DIMG_IO_ALIGNMENT = 4096;

// Progress in thousandths and interruption for long operations; an all-zero object reports
// nothing. With m_nParts >= 2 it stands for one of that many consecutive parts of a larger
// operation and scales what it hands on.
struct Callbacker {
    bool (*m_pfnCallback)(int value, void* data) = nullptr;
    void* m_pData = nullptr;
    uint32_t m_nParts = 0;
    mutable int m_nLast = 0;
    mutable int m_nDone = 0;
    const Callbacker* m_pParent = nullptr;

    // value >= 0: progress 0..1000; value < 0: the operation's failure code. false: stop.
    bool Exec(int value) const;
    bool HasReceiver() const { return m_pfnCallback || m_pParent; }
};

// Parent of a partition image; nothing in this program implements it.
class IImageCallback {
public:
    virtual ~IImageCallback() {}
    virtual int GetFileKind() = 0;
    virtual uint64_t GetStartSector() = 0;
    virtual uint64_t GetEndSector() = 0;
    virtual uint32_t GetBlockSize() = 0;
};

class IDiskImage {
public:
    struct _Parameters {
        uint64_t Size = 0;       // sectors
        uint32_t BlockSize = 0;  // sectors; 0 when the format has none
        uint32_t Type = 0;
        QString Name;
    };

    struct _CHSData {
        uint32_t Sectors = 0;
        uint32_t Heads = 0;
        uint32_t Cylinders = 0;
    };

    enum BatScanningOnlineOpcode {
        BSO_CheckConsistency = 1,
        BSO_FindBlocksForMove = 2,
    };

    typedef int (*FilterAction)(void* buffer, uint32_t length, uint64_t sector, void* data);

    virtual ~IDiskImage() {}

    virtual DiskImageResult Create(const _Parameters& params, uint32_t flags, const Callbacker& progress) = 0;
    virtual DiskImageResult Open(const QString& path, uint32_t flags) = 0;
    virtual void Release() = 0;
    virtual DiskImageResult Close() = 0;
    virtual DiskImageResult FlushCache() = 0;
    virtual DiskImageResult GetParameters(_Parameters& params) = 0;
    virtual DiskImageResult Compact(const uint8_t* bitmap, uint32_t blockSize, const Callbacker& progress) = 0;
    virtual DiskImageResult IncreaseCapacity(uint64_t sectors, const Callbacker& progress) = 0;
    virtual DiskImageResult DecreaseCapacity(uint64_t sectors, const Callbacker& progress) = 0;
    virtual DiskImageResult SetCachingPolicy(uint32_t policy) = 0;
    virtual bool IsCompactable() const = 0;
    virtual DiskImageResult FlushOffsets() = 0;
    virtual bool IsDirty() const = 0;
    virtual uint64_t GetDirectOffset(uint64_t sector) = 0;
    virtual void Submit(ZlvDio* dio) = 0;
    virtual void Prefetch(uint32_t length, uint64_t sector) = 0;
    virtual DiskImageResult WriteDirect(void* buffer, uint32_t length, uint64_t fileSector) = 0;
    virtual DiskImageResult ReadDirect(void* buffer, uint32_t length, uint64_t fileSector) = 0;
    // Reads, from the virtual sector on, a run of allocated blocks that one transfer of the file
    // can give, and answers how many of the count sectors it read; 0 when the format has no such
    // runs there (the caller reads block by block). result holds a failure.
    virtual uint32_t ReadRun(uint64_t sector, uint32_t count, void* buffer, DiskImageResult& result)
    {
        (void)sector, (void)count, (void)buffer;
        result = DiskImageResult::Ok;
        return 0;
    }
    virtual void FillTableAsync(void (*callback)(void* ctx, int result), void* ctx, uint64_t start,
                                uint32_t first, uint32_t last, uint32_t blockSize, uint32_t owner,
                                uint32_t level, const BlocksTableDesc* descs, uint32_t count,
                                AioWorker* worker) = 0;
    virtual DiskImageResult CreateBlock(uint64_t sector, uint64_t& fileSector, void* data, uint32_t length) = 0;
    virtual DiskImageResult EnlargeOnOneBlock(uint64_t& fileSector) = 0;
    virtual DiskImageResult TruncateBlocks(uint32_t count) = 0;
    virtual DiskImageResult UpdateBATSync(uint64_t sector, uint64_t value) = 0;
    virtual DiskImageResult CheckConsistency(uint32_t flags, uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
                                        const Callbacker& progress) = 0;
    virtual QString GetName() const = 0;
    virtual DiskImageResult FilterImage(const QString& target, FilterAction action, void* data) = 0;
    virtual ICommonFile* GetAdjustedHandle(uint64_t offset, int& result) = 0;
    virtual void StartBatScanningOnline(bool (*callback)(void* ctx, int result), void* ctx, AioWorker* worker,
                                        BatScanningOnlineOpcode op, int*& handle, uint64_t dataEnd) = 0;
    virtual void FinishBatScanningOnline(int*& handle) = 0;
    virtual bool CanCompactOnline() = 0;
    virtual bool HasBlocksForMove() const = 0;
    virtual bool TakeBlockForMove(uint32_t& batIndex, uint32_t& value) = 0;
    virtual void BlockMoveDone(uint32_t value) = 0;
    virtual bool TruncateCompacted() = 0;
    virtual uint32_t GetFreeBlockCount() const = 0;
    virtual bool IsConsistencyCheckNeeded() const = 0;
    virtual void ResetUsedBlockMap() = 0;

    static bool IsStructuredImage(uint32_t type);
    static bool IsPhysicalType(uint32_t type);
    static bool IsBootcampType(uint32_t type);
    static void ConvertToCHS(uint64_t sectors, _CHSData& chs);
    static DiskImageResult GuessImageType(const QString& path, uint32_t& type);
    // result (when given) receives the final code, also on success.
    static IDiskImage* OpenImage(const QString& path, uint32_t flags, uint32_t type, DiskImageResult* result,
                                 IImageCallback* parent);
    static IDiskImage* CreateImage(const _Parameters& params, uint32_t flags, const Callbacker& progress,
                                   DiskImageResult* result, IImageCallback* parent);
    // More than bytes free on the file system that holds path; unknown free space passes.
    static bool IsSpaceEnough(const QString& path, uint64_t bytes);
};

// The factory: one object of a type code, or null with *result set (result must not be null).
IDiskImage* CreateImageClass(uint32_t type, IImageCallback* parent, DiskImageResult* result);
// The head count step of ConvertToCHS: -1 when no supported count divides the value.
int CalcHeads(uint64_t sectors);
