#pragma once
// Hosted sparse VMDK extent in one file: a header, optionally the embedded text descriptor, a
// redundant and a primary grain directory each followed by its grain tables, then the grains,
// appended as they are first written. The grain tables of a directory lie back to back, so the
// image reads them as one flat table of 32-bit sector numbers; every change goes to both copies.

#include <QString>

#include "common/SmartPtr.h"
#include "diskimage/StructuredBase.h"

class KeyValueDataParser;

class VMDKSparseImage : public CStructImage {
public:
    static constexpr uint32_t kMagic = 0x564D444B;   // "KDMV"
    static constexpr uint32_t kVersion = 1;
    static constexpr uint32_t kGTEsPerGT = 512;
    static constexpr uint32_t kFlagNewLineTest = 0x1;
    static constexpr uint32_t kFlagRedundantGrainTable = 0x2;
    static constexpr uint32_t kFlagCompressed = 0x10000;
    static constexpr uint32_t kDescriptorSectors = 32;
    static constexpr uint32_t kDescriptorBytes = kDescriptorSectors * DIMG_SECTOR_SIZE;

    // On disk, little-endian (the host order of every platform this library runs on).
#pragma pack(push, 1)
    struct SparseExtentHeader {
        uint32_t magicNumber;
        uint32_t version;
        uint32_t flags;
        uint64_t capacity;            // sectors, a multiple of grainSize
        uint64_t grainSize;           // sectors
        uint64_t descriptorOffset;    // sectors; 0 without an embedded descriptor
        uint64_t descriptorSize;      // sectors
        uint32_t numGTEsPerGT;
        uint64_t rgdOffset;           // sectors
        uint64_t gdOffset;            // sectors
        uint64_t overHead;            // sectors before the first grain
        uint8_t uncleanShutdown;      // 1 while open for writing
        uint8_t singleEndLineChar;    // '\n'
        uint8_t nonEndLineChar;       // ' '
        uint8_t doubleEndLineChar1;   // '\r'
        uint8_t doubleEndLineChar2;   // '\n': a text-mode transfer changes one of these four
        uint16_t compressAlgorithm;
        uint8_t pad[433];
    };
#pragma pack(pop)
    static_assert(sizeof(SparseExtentHeader) == 512, "sparse extent header is one sector");

    VMDKSparseImage();
    ~VMDKSparseImage() override;

    DiskImageResult Create(const _Parameters& params, uint32_t flags, const Callbacker& progress) override;
    DiskImageResult Open(const QString& path, uint32_t flags) override;
    void Release() override;
    DiskImageResult Close() override;
    DiskImageResult GetParameters(_Parameters& params) override;
    DiskImageResult EnlargeOnOneBlock(uint64_t& sector) override;
    DiskImageResult TruncateBlocks(uint32_t count) override;
    DiskImageResult UpdateBATSync(uint64_t sector, uint64_t value) override;

    // Sectors of the first grain table of each directory; either pointer may be null.
    DiskImageResult GetBATOffsets(uint64_t* primary, uint64_t* redundant) const;
    // Sectors: the table that is read, and the first grain.
    DiskImageResult GetOffsets(uint64_t& bat, uint64_t& dataStart) const;

    const SparseExtentHeader& Header() const { return m_Header; }

    // The embedded descriptor: its parser, its content identifiers, and the text of a new image.
    static SmartPtr<KeyValueDataParser> InitVMDKParser();
    static int CreateCID(QString& cid, QString& longContentId, QString& uuid);
    static DiskImageResult BuildDescriptor(char* buffer, uint32_t size, uint64_t capacity, const QString& fileName);

protected:
    using CStructImage::UpdateOffset;
    using CStructImage::WriteOffset;

    int FillStructInfo(_STRUCTURED_INFO& info) override;
    uint64_t GetBlockOffset(const void* page, uint32_t element) override;
    uint64_t GetNewBlockOffset(uint64_t& value) override;
    DiskImageResult WriteOffset(uint32_t index, uint64_t value) override;
    DiskImageResult UpdateOffset(uint32_t index, uint64_t value) override;
    int FillPrefix(void* place) override;
    int FillPostfix(void* place) override;
    int FillFooter(void* place) override;
    bool IsImageEmpty() override;
    DiskImageResult RollbackBlock() override;
    uint64_t GetUnalignedBATEnd() const override;
    DiskImageResult InitValues(const QString& path, uint32_t flags, bool create) override;

private:
    uint64_t GTCount() const;
    uint64_t GDSectors() const;
    uint64_t GTSectors() const;
    uint64_t LaterDirectory() const;
    DiskImageResult WriteDirectory(uint64_t directory, const char* name);
    bool CheckHeader(const QString& path) const;

    SparseExtentHeader m_Header;
};

CDiskImageBase* CreateVMDKSparseImage(uint32_t type);
