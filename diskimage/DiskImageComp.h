#pragma once
// The expanding image: a 64-byte header, a table of 32-bit elements, then data blocks appended in
// the order the guest first writes them. Two header variants: the older one stores a block's file
// sector in its element (so the file stays below 2^32 sectors), the extended one its position in
// blocks.

#include <map>

#include "diskimage/StructuredBase.h"

class CCompImage : public CStructImage {
public:
    static constexpr uint32_t kInUseMark = 0x746F6E59;   // "Ynot"
    static constexpr uint32_t CIF_Empty = 0x1;
    static constexpr uint32_t kHeaderSize = 64;
    static constexpr uint32_t kVersion = 2;

    // On disk, little-endian, at offset 0.
#pragma pack(push, 1)
    struct __IMAGE_PARAMETERS {
        char Signature[16];           // "WithoutFreeSpace" or "WithouFreSpacExt", no terminator
        uint32_t Version;
        uint32_t Heads;
        uint32_t Cylinders;
        uint32_t SectorsPerBlock;
        uint32_t BATEntries;
        uint64_t TotalSectors;        // older variant: the low half only
        uint32_t InUse;               // kInUseMark while open for writing or not closed cleanly
        uint32_t FirstBlockOffset;    // sectors; 0 in old images: data at the BAT end
        uint32_t Flags;
        uint8_t Reserved[8];          // kept as found
    };
#pragma pack(pop)

    CCompImage();
    ~CCompImage() override;

    DiskImageResult Create(const _Parameters& params, uint32_t flags, const Callbacker& progress) override;
    DiskImageResult Open(const QString& path, uint32_t flags) override;
    void Release() override;
    DiskImageResult Close() override;
    DiskImageResult GetParameters(_Parameters& params) override;
    bool IsCompactable() const override;
    // Offline: blocks whose bit is clear in bitmap (one bit per virtual block of blockSize
    // sectors) are dropped, the rest move into holes and the file is cut.
    DiskImageResult Compact(const uint8_t* bitmap, uint32_t blockSize, const Callbacker& progress) override;
    // A compact copy at target in which every block went through action first.
    DiskImageResult FilterImage(const QString& target, FilterAction action, void* data) override;
    bool IsDirty() const override;
    DiskImageResult CheckConsistency(uint32_t mode, uint32_t& duplicated, uint32_t& corrupt, uint32_t& unreferenced,
                                uint32_t& outOfDisk, const Callbacker& progress) override;
    DiskImageResult EnlargeOnOneBlock(uint64_t& sector) override;
    DiskImageResult TruncateBlocks(uint32_t count) override;
    DiskImageResult IncreaseCapacity(uint64_t sectors, const Callbacker& progress) override;
    DiskImageResult DecreaseCapacity(uint64_t sectors, const Callbacker& progress) override;
    DiskImageResult UpdateBATSync(uint64_t sector, uint64_t value) override;
    DiskImageResult CreateBlock(uint64_t sector, uint64_t& dataSector, void* data, uint32_t length) override;

    // Older variant to extended variant, in place.
    DiskImageResult ConvertFormat(const Callbacker& progress);
    // Repair first, then convert.
    DiskImageResult ConvertToExtend(const Callbacker& progress);
    DiskImageResult CheckAndFixImage(const Callbacker& progress);

    // Largest virtual size in bytes a table of such elements addresses; 0 when none.
    static uint64_t MaxImageCapacity(uint32_t headerSize, uint32_t blockBytes, uint32_t elementSize,
                                     uint32_t granularity, uint32_t alignment);

    const __IMAGE_PARAMETERS& Header() const { return m_Header; }
    bool IsExtended() const;
    // Bytes: where the first block starts.
    uint64_t GetDataOffset() const;
    uint64_t GetUnalignedBATEnd() const override;

protected:
    int FillStructInfo(_STRUCTURED_INFO& info) override;
    uint64_t GetBlockOffset(const void* page, uint32_t element) override;
    uint64_t GetNewBlockOffset(uint64_t& value) override;
    int FillPrefix(void* place) override;
    int FillPostfix(void* place) override;
    int FillFooter(void* place) override;
    bool IsImageEmpty() override;
    DiskImageResult RollbackBlock() override;
    DiskImageResult InitValues(const QString& path, uint32_t flags, bool create) override;
    DiskImageResult __CreateBlock(uint64_t sector, uint64_t& dataSector, const void* data, uint32_t length) override;

protected:
    struct ChangedOffsets;

    DiskImageResult ReadParameters();
    DiskImageResult WriteParametersLocked(const __IMAGE_PARAMETERS& header);
    DiskImageResult SetDataPresent();
    DiskImageResult UpdateHeader(uint64_t entries, uint32_t firstBlockOffset);
    void ZeroBATTail();
    DiskImageResult RepairAtOpen();
    DiskImageResult CheckConsistencyLocked(uint32_t mode, uint32_t& duplicated, uint32_t& corrupt,
                                      uint32_t& unreferenced, uint32_t& outOfDisk, const Callbacker& progress);
    // Check (mode bit 1) or repair; every repair step leaves each element naming a complete copy
    // of its block before the next one starts. The caller holds the BAT lock.
    DiskImageResult FixAbnormalBlocks(uint32_t mode, const uint8_t* bitmap, uint32_t& duplicated, uint32_t& corrupt,
                                 uint32_t& unreferenced, uint32_t& outOfDisk, const Callbacker& progress);
    struct BlockSort;
    class BlockBuffer;
    DiskImageResult AnalyseBlocks(const uint8_t* bitmap, BlockSort& sort);
    DiskImageResult FixFirstDataBlockOffset(BlockBuffer& moving);
    DiskImageResult AlignDataToBlockSize();
    DiskImageResult CleanReferences(const std::map<uint64_t, uint64_t>& elements);
    // Copies the block at source to a free grid point (or a new block at the end) and points
    // element index there once the copy is on disk; target receives the new sector.
    DiskImageResult MoveBlock(BlockBuffer& buffer, uint64_t source, uint64_t index, BlockSort& sort, uint64_t& target);
    DiskImageResult FilterChunks(ICommonFile* clone, uint64_t& cloneEnd, uint32_t cloneGranularity, char* data,
                            uint32_t& used, const char* sourcePiece, char* clonePiece, uint64_t firstElement,
                            uint32_t count, FilterAction action, void* ctx);
    DiskImageResult ConvertFormatLocked(const Callbacker& progress);
    DiskImageResult IncreaseCapacityLocked(uint64_t sectors, const Callbacker& progress);
    DiskImageResult DecreaseCapacityLocked(uint64_t sectors, const Callbacker& progress, bool& checkNeeded);
    DiskImageResult MoveFirstBlocks(uint64_t entries, uint64_t dataSector, uint32_t& firstBlockOffset);
    // Checks shared by the capacity changes: opened, some access, data end at the file end.
    DiskImageResult CheckResizable(const char* operation);
    uint64_t VariantMaxSectors(uint32_t granularity) const;
    // The first failure of the work before it, or of its own flush.
    DiskImageResult ResyncStructure(DiskImageResult before);
    static int RewriteBAT(CStructImage* image, uint64_t first, uint32_t* elements, uint32_t count, bool& changed,
                          void* ctx);

private:
    __IMAGE_PARAMETERS m_Header;
    uint32_t m_Granularity = 1;
};

CDiskImageBase* CreateCompImage(uint32_t type);
