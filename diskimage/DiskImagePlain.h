/*
 * Declares an image that needs no translation between virtual and file positions. Open, Create and
 * the capacity methods do real work on the file, while most of the block, table and online
 * compaction methods exist to satisfy the common interface and give fixed answers. State such as
 * the path, flags, parameters and file handle is shared with the base class, and derived classes
 * reuse it while overriding what does not fit a device.
 */
#pragma once
// Plain image: the file is the disk, virtual sector n at byte n * 512, no header.
// Serves types 1, 8, 90 and 92, and is the base of the host disk and partition classes.

#include "diskimage/DiskImageBase.h"

class CPlainImage : public CDiskImageBase {
public:
    // Only records the type; no file is touched until Open or Create.
    explicit CPlainImage(uint32_t type);
    ~CPlainImage() override;

    DiskImageResult Create(const _Parameters& params, uint32_t flags, const Callbacker& progress) override;
    DiskImageResult Open(const QString& path, uint32_t flags) override;
    void Release() override;
    DiskImageResult Close() override;
    DiskImageResult GetParameters(_Parameters& params) override;
    DiskImageResult IncreaseCapacity(uint64_t sectors, const Callbacker& progress) override;
    DiskImageResult DecreaseCapacity(uint64_t sectors, const Callbacker& progress) override;
    DiskImageResult FilterImage(const QString& target, FilterAction action, void* data) override;

    // Calls back before it returns, so the caller must be ready for the callback during the call.
    void FillTableAsync(void (*callback)(void* ctx, int result), void* ctx, uint64_t start, uint32_t first,
                        uint32_t last, uint32_t blockSize, uint32_t owner, uint32_t level,
                        const BlocksTableDesc* descs, uint32_t count, AioWorker* worker) override;
    DiskImageResult CreateBlock(uint64_t sector, uint64_t& fileSector, void* data, uint32_t length) override;
    DiskImageResult EnlargeOnOneBlock(uint64_t& fileSector) override;
    DiskImageResult TruncateBlocks(uint32_t count) override;
    DiskImageResult UpdateBATSync(uint64_t sector, uint64_t value) override;
    void StartBatScanningOnline(bool (*callback)(void* ctx, int result), void* ctx, AioWorker* worker,
                                BatScanningOnlineOpcode op, int*& handle, uint64_t dataEnd) override;
    void FinishBatScanningOnline(int*& handle) override;
    bool CanCompactOnline() override;
    bool HasBlocksForMove() const override;
    bool TakeBlockForMove(uint32_t& batIndex, uint32_t& value) override;
    void BlockMoveDone(uint32_t value) override;
    bool TruncateCompacted() override;
    uint32_t GetFreeBlockCount() const override;
    bool IsConsistencyCheckNeeded() const override;
    void ResetUsedBlockMap() override;

    // Zero-fills the whole new file.
    DiskImageResult FillDisk(const Callbacker& progress);

protected:
    // The type asked for at construction. It decides only whether Open applies the size limits of
    // type 1; the type reported in the parameters is set separately.
    uint32_t m_Type;
};

CDiskImageBase* CreatePlainImage(uint32_t type);
