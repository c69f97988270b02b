#pragma once
// Base of the block-structured formats: a header, a table of fixed-width elements (the BAT) that
// maps virtual blocks to file positions, and data blocks appended in the order they are first
// written. A format tells its geometry through the pure operations below; this class caches the
// BAT one page at a time, translates sectors, allocates, preallocates and truncates blocks, walks
// the whole table and fills block tables.
//
// Locking: m_BATMutex (not recursive) guards the cached page, the BAT and the data end. Operations
// whose names end in Locked, and the internal steps marked so, expect the caller to hold it.

#include <QMutex>
#include <map>

#include "diskimage/DiskImageBase.h"

struct sp_bitmap;

struct _STRUCTURED_INFO {
    uint32_t ElementSize = 0;         // bytes of one BAT element
    uint32_t ElementGranularity = 1;  // sectors per unit of a stored element
    uint32_t BlockSize = 0;           // sectors
    uint64_t BATOffset = 0;           // file offset of element 0
    uint64_t DataOffset = 0;          // file offset of the first data block
    uint32_t PrefixSize = 0;          // bytes before each block's data
    uint32_t PostfixSize = 0;         // bytes after it
    uint32_t FooterSize = 0;          // bytes after the postfix
};

class CStructImage : public virtual CDiskImageBase {
public:
    static constexpr uint32_t kPageSize = 4096;
    static constexpr uint32_t kPreallocBlocks = 128;
    static constexpr uint64_t kNearLimitBytes = 50ULL * 1024 * 1024;
    static constexpr uint32_t kMetadataPiece = 1024 * 1024;
    // The largest block (grain) an image may have: eight times what writers of these formats
    // use (VHD 2 MiB, VMDK 64 KiB, the expanding format 1 MiB). A new block is staged whole in
    // memory, so a header cannot make the library allocate more than this per image.
    static constexpr uint32_t kMaxBlockBytes = 16 * 1024 * 1024;

    // One pass over the BAT: elements [first, first + count) of the table, stored values as read.
    // Setting changed writes the piece back. A negative result ends the pass with it.
    typedef int (*BATPassCallback)(CStructImage* image, uint64_t first, uint32_t* elements, uint32_t count,
                                   bool& changed, void* ctx);

    CStructImage();
    ~CStructImage() override;

    // IDiskImage operations served here for every structured format.
    void FillTableAsync(void (*callback)(void* ctx, int result), void* ctx, uint64_t start, uint32_t first,
                        uint32_t last, uint32_t blockSize, uint32_t owner, uint32_t level,
                        const BlocksTableDesc* descs, uint32_t count, AioWorker* worker) override;
    DiskImageResult CreateBlock(uint64_t sector, uint64_t& dataSector, void* data, uint32_t length) override;
    DiskImageResult UpdateBATSync(uint64_t sector, uint64_t value) override;
    DiskImageResult FlushCache() override;
    // File sector of a virtual sector, all ones when its block is not allocated.
    uint64_t GetDirectOffset(uint64_t sector) override;
    DiskImageResult FlushOffsets() override;

    // Online compaction: a scan of the BAT on the asynchronous I/O worker builds the map of used
    // blocks (which then lets new blocks reuse freed places) or the list of blocks to move; the
    // caller moves each block and finally cuts the file.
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

    // Entries [first, last) of table from the BAT, entry first standing for the block holding start.
    DiskImageResult FillTableSync(uint64_t start, uint32_t first, uint32_t last, uint32_t blockSize, uint32_t owner,
                             uint32_t level, BLOCKS_TABLE* table);
    // For every physical block of the data area the virtual sector it holds (all ones: none).
    // The array is malloc'ed; count is its length.
    DiskImageResult GetBlockOffsets(uint64_t*& map, uint32_t& count);

    uint64_t DataEnd() const { return m_DataArea.End.load(); }
    uint32_t PreallocatedBlocks() const { return m_PreallocatedBlocks; }

    void LockBAT() { m_BATMutex.lock(); }
    void UnlockBAT() { m_BATMutex.unlock(); }

protected:
    // Geometry and block layout of the format.
    virtual int FillStructInfo(_STRUCTURED_INFO& info) = 0;
    // File sector of the block named by element index of page, 0 when not allocated.
    virtual uint64_t GetBlockOffset(const void* page, uint32_t element) = 0;
    // File offset of the next new block (all ones on failure); value: what the BAT stores for it
    // before the granularity is applied.
    virtual uint64_t GetNewBlockOffset(uint64_t& value) = 0;
    virtual int FillPrefix(void* place) = 0;
    virtual int FillPostfix(void* place) = 0;
    virtual int FillFooter(void* place) = 0;
    virtual bool IsImageEmpty() = 0;
    virtual DiskImageResult RollbackBlock() = 0;
    // Byte just past the last BAT element; the page cache never writes beyond it.
    virtual uint64_t GetUnalignedBATEnd() const = 0;

    virtual DiskImageResult InitValues(const QString& path, uint32_t flags, bool create);
    virtual void DeinitValues();
    virtual void DeinitValuesLocked();
    virtual DiskImageResult InitStructured();
    virtual void DumpInfo();

    uint64_t GetDirectOffsetLocked(uint64_t sector);

    // The page cache. All expect the BAT lock unless they say otherwise.
    DiskImageResult ReadOffsets(uint64_t pageOffset);
    virtual DiskImageResult FlushOffsetsLocked();
    void InvalidateOffsetsLocked();
    // Takes the BAT lock.
    void InvalidateOffsets();
    DiskImageResult ReadHeaderLocked(void* dst, uint32_t length);
    DiskImageResult WriteHeaderLocked(const void* src, uint32_t length);
    // Take the BAT lock.
    DiskImageResult ReadHeader(void* dst, uint32_t length);
    DiskImageResult WriteHeader(const void* src, uint32_t length);

    // The stored element as a number; little-endian here, a format with another byte order
    // overrides both.
    virtual uint32_t GetBatElement(const void* page, uint32_t index) const;
    virtual void SetBatElement(void* page, uint32_t index, uint32_t value) const;
    // Store value (sectors) for element index in the cached page; WriteOffset also writes the page.
    DiskImageResult UpdateOffset(uint64_t batOffset, uint32_t index, uint64_t value);
    // A format that keeps more than one copy of its table overrides these two.
    virtual DiskImageResult UpdateOffset(uint32_t index, uint64_t value);
    DiskImageResult WriteOffset(uint64_t batOffset, uint32_t index, uint64_t value);
    virtual DiskImageResult WriteOffset(uint32_t index, uint64_t value);
    DiskImageResult ClearOffsetRange(uint32_t first, uint32_t last);

    // Blocks; the caller holds the BAT lock.
    virtual DiskImageResult __CreateBlock(uint64_t sector, uint64_t& dataSector, const void* data, uint32_t length);
    DiskImageResult __EnlargeOnOneBlock(uint64_t& sector);
    DiskImageResult __TruncateBlocks(uint32_t count);
    void* GetNullBlock();
    uint32_t BlockBytes() const { return m_Info.BlockSize * DIMG_SECTOR_SIZE; }
    uint64_t RecordBytes() const;
    uint64_t BATEntries() const;

    // Hooks of the used-blocks map; they do nothing until a consistency scan made it valid.
    virtual uint64_t GetOffsetFromUnused();
    virtual void MarkOffsetAsUsed(uint64_t offset);
    virtual void MarkBatEntryAsFree(uint32_t value);

    // Walks the BAT in pieces of at most 1 MiB straight from the file; the page cache is flushed
    // and dropped first, so neither side sees a stale copy of the other. Holes of a sparse file
    // are passed over (they hold zero elements only). The caller holds the BAT lock.
    DiskImageResult ProcessBAT(BATPassCallback callback, void* ctx);
    // The same over elements [first, first + count) only.
    DiskImageResult ProcessBATRange(uint64_t first, uint64_t count, BATPassCallback callback, void* ctx);
    // The first offset in [at, end) where the file holds data (where a hole starts); end when
    // none does.
    uint64_t NextDataOffset(uint64_t at, uint64_t end);
    uint64_t NextHoleOffset(uint64_t at, uint64_t end);

    // Writes totalBytes of metadata from offset 0 with the sequential write, head at the start
    // and zeros after it, in pieces of 1 MiB with progress in thousandths.
    DiskImageResult WriteMetadata(const void* head, uint32_t headLength, uint64_t totalBytes, const Callbacker& progress);

    struct AsyncBATReq;
    DiskImageResult PrepareFillTableReq(AsyncBATReq* req, uint64_t start, uint32_t first, uint32_t last,
                                   uint32_t blockSize, uint32_t owner, uint32_t level, const BlocksTableDesc* descs,
                                   uint32_t count);
    DiskImageResult DoFillTable(AsyncBATReq* req);
    static void DioCompletion(ZlvDio* dio);

public:
    // One bit per physical block of the data area: set when a BAT element names the block.
    // Guarded by its own lock; composite steps (find a free block, then use it) run under the
    // BAT lock, as every writer that touches the map does.
    class UsedBlocksMap {
    public:
        enum { NotBuilt = 0, Valid = 1, Invalid = -1 };

        explicit UsedBlocksMap(CStructImage* image) : m_pImage(image) {}
        ~UsedBlocksMap();
        bool Create();
        void Reset();
        void Invalidate();
        bool BlockIsUsed(uint64_t index);
        bool MarkAsUsed(uint64_t index);
        bool MarkAsFree(uint64_t index);
        bool HasFreeBlocks();
        uint64_t GetFreeBlock();
        int64_t LastUsed();
        void Dump(int level);
        int State() const;
        uint32_t Used() const;
        uint32_t FreeCount() const;
        void CountScan(uint32_t notAligned, uint32_t outOfDisk, uint32_t duplicated);

    private:
        uint64_t RealBlocks() const;
        bool MarkAsUsedLocked(uint64_t index);
        bool MarkAsFreeLocked(uint64_t index);
        void InvalidateLocked();

        CStructImage* m_pImage;
        sp_bitmap* m_pBitmap = nullptr;
        uint32_t m_Used = 0;
        int m_State = NotBuilt;
        uint32_t m_NotAligned = 0, m_OutOfDisk = 0, m_Duplicated = 0;
        mutable QMutex m_Lock;
        friend class CStructImage;
    };

    // The up to 4096 BAT elements that point farthest into the file, above the point up to which
    // all used blocks would fit; taken from the largest down.
    class BatEntryMaxList {
    public:
        static constexpr uint32_t kCapacity = 4096;
        explicit BatEntryMaxList(CStructImage* image) : m_pImage(image) {}
        void PutEntry(uint32_t index, uint32_t value);
        bool TakeEntry(uint32_t& index, uint32_t& value);
        bool HasEntries() const;
        void Reset();
        void Dump();

    private:
        CStructImage* m_pImage;
        // Ascending by value, ties in arrival order.
        std::multimap<uint32_t, uint32_t> m_Entries;   // value -> BAT index
        mutable QMutex m_Lock;
    };

    struct BATScanReq;

protected:
    uint64_t Offset2PhyBlockIdx(uint64_t offset) const;
    uint64_t RealBlocks() const;
    static bool ConsistencyCheckCb(BATScanReq* req);
    static void ConsistencyCompletionCb(BATScanReq* req);
    static bool FindBlocksForMoveCb(BATScanReq* req);
    static void FindBlocksForMoveCompletionCb(BATScanReq* req);

    void* m_pBATPage = nullptr;
    uint64_t m_BATPageOffset = ~0ULL;
    bool m_bBATPageDirty = false;
    void* m_pNullBlock = nullptr;
    QMutex m_NullBlockMutex;
    QMutex m_BATMutex;
    _STRUCTURED_INFO m_Info;
    bool m_bMaxFileSizeKnown = false;
    uint64_t m_MaxFileSize = ~0ULL;
    uint32_t m_PreallocatedBlocks = 0;
    uint64_t m_LastNewBlockOffset = 0;
    UsedBlocksMap m_UsedBlocks{this};
    BatEntryMaxList m_MaxEntries{this};
};

// 4096-aligned, zeroed buffer for file I/O; null when memory is exhausted.
void* AllocIoBuffer(size_t bytes);
