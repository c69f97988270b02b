#pragma once
// Dynamic VHD: blocks allocated on first write and found through a big-endian BAT of block
// sectors; each block starts with a sector bitmap of which of its sectors hold data. New blocks
// go where the footer is, and the footer moves behind them. Files are not created here, and
// differencing images are not followed.

#include <QMutex>
#include <vector>

#include "diskimage/StructuredBase.h"
#include "diskimage/VHDBase.h"

class VHDDynamic : public CStructImage, public VHDBase {
public:
    static constexpr uint32_t kUnallocated = 0xFFFFFFFF;

#pragma pack(push, 1)
    struct _PARENT_LOCATOR {
        char platformCode[4];
        uint32_t platformDataSpace;
        uint32_t platformDataLength;
        uint32_t reserved;
        uint64_t platformDataOffset;
    };

    struct Header {
        char cookie[8];              // "cxsparse"
        uint64_t dataOffset;         // all ones: never an offset
        uint64_t tableOffset;        // bytes: the BAT
        uint32_t headerVersion;      // kept as read
        uint32_t maxTableEntries;
        uint32_t blockSize;          // bytes
        uint32_t checksum;
        uint8_t parentUniqueId[16];
        uint32_t parentTimeStamp;
        uint32_t reserved;
        uint8_t parentUnicodeName[512];
        _PARENT_LOCATOR parentLocators[8];
        uint8_t reserved2[256];
    };
#pragma pack(pop)
    static_assert(sizeof(_PARENT_LOCATOR) == 24, "parent locator entry");
    static_assert(sizeof(Header) == 1024, "dynamic disk header is two sectors");

    VHDDynamic();
    ~VHDDynamic() override;

    void Release() override;
    DiskImageResult Create(const _Parameters& params, uint32_t flags, const Callbacker& progress) override;
    DiskImageResult Open(const QString& path, uint32_t flags) override;
    DiskImageResult Close() override;
    DiskImageResult GetParameters(_Parameters& params) override;
    DiskImageResult WriteDirect(void* buffer, uint32_t length, uint64_t fileSector) override;
    DiskImageResult ReadDirect(void* buffer, uint32_t length, uint64_t fileSector) override;
    // Blocks that follow each other in the file as on the disk, only their bitmaps between, are
    // read in one vectored transfer: the data into the buffer, each bitmap beside it, once.
    uint32_t ReadRun(uint64_t sector, uint32_t count, void* buffer, DiskImageResult& result) override;
    DiskImageResult EnlargeOnOneBlock(uint64_t& fileSector) override;
    DiskImageResult TruncateBlocks(uint32_t count) override;

    const Header& DynamicHeader() const { return m_Header; }
    uint32_t BitmapSize() const { return m_BitmapSize; }
    uint64_t DataStartSector() const { return m_DataStartSector; }

    // Whether sector k of a block holds data: bit 7 of byte 0 stands for sector 0.
    static bool IsSectorPresent(const uint8_t* bitmap, uint32_t k);
    static void SetSectorPresent(uint8_t* bitmap, uint32_t k);

protected:
    int FillStructInfo(_STRUCTURED_INFO& info) override;
    uint64_t GetBlockOffset(const void* page, uint32_t element) override;
    uint64_t GetNewBlockOffset(uint64_t& value) override;
    int FillPrefix(void* place) override;
    int FillPostfix(void* place) override;
    int FillFooter(void* place) override;
    bool IsImageEmpty() override;
    DiskImageResult RollbackBlock() override;
    uint64_t GetUnalignedBATEnd() const override;

    virtual uint64_t CalcOffsetForBAT(uint64_t offset) const;
    virtual void ConvertHeader();
    virtual void ConvertPEntry(_PARENT_LOCATOR* entry);

private:
    // Callers hold m_BitmapMutex.
    DiskImageResult ReadBitmap(uint64_t fileSector, uint32_t& first);
    DiskImageResult LoadBlockStarts();
    uint32_t BitmapSectors() const { return (m_BitmapSize + DIMG_SECTOR_SIZE - 1) / DIMG_SECTOR_SIZE; }
    uint32_t BlockSectors() const { return m_Header.blockSize / DIMG_SECTOR_SIZE; }

    Header m_Header;
    uint8_t* m_pBitmap = nullptr;
    uint32_t m_BitmapSize = 0;
    uint64_t m_BitmapOffset = ~0ULL;
    uint64_t m_DataStartSector = 0;
    QMutex m_BitmapMutex;
    // File sectors where the blocks (their bitmaps) start, ascending: how a file sector finds its
    // block's bitmap.
    std::vector<uint32_t> m_BlockStarts;
};

CDiskImageBase* CreateVHDDynamicImage(uint32_t type);
