/*
 * Keeps a disk image that grows as it is written: a 64-byte header, a table of 32-bit elements,
 * then the data blocks that the elements point to. Open or Create fills in the header, the data
 * area and the unit the elements count in, sectors or whole blocks, while CStructImage supplies
 * the shared table handling. Resizing, conversion and closing run under m_BATMutex: the entry
 * points take it and the Locked functions expect it held. An in-use mark goes to disk when a
 * writer opens and is cleared last by Close, so an interrupted session is checked at the next
 * open.
 */
#include "diskimage/DiskImageComp.h"

#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "common/Logger.h"
#include "diskimage/DiskImageHost.h"
#include "platform/fileio/ICommonFile.h"

namespace {

// Under this signature a table element is a sector number, so the granularity is 1.
const char kSignatureOld[16] = {'W', 'i', 't', 'h', 'o', 'u', 't', 'F', 'r', 'e', 'e', 'S', 'p', 'a', 'c', 'e'};
// Under this signature a table element counts whole blocks, which lets the same 32 bits reach much
// further into the file.
const char kSignatureExt[16] = {'W', 'i', 't', 'h', 'o', 'u', 'F', 'r', 'e', 'S', 'p', 'a', 'c', 'E', 'x', 't'};

// Mode bits of the check that Open runs on an image that was not closed cleanly. The checks after
// a shrink and in CheckAndFixImage pass 0x2 alone.
constexpr uint32_t kRepairAtOpen = 0x2 | 0x4;

// Decode and Encode cover raw bytes 0 to 63 by fixed offsets, so a field added to the struct must
// also be given its place in both of them.
static_assert(sizeof(CCompImage::__IMAGE_PARAMETERS) == CCompImage::kHeaderSize, "header is 64 bytes");

// The buffer is per thread and outlives the call, so the pointer can be handed to a log statement.
// The next call on the same thread overwrites it: use it once per statement and do not keep the
// pointer.
const char* PathText(const QString& path)
{
    thread_local QByteArray text;
    text = path.toUtf8();
    return text.constData();
}

// Reads through a byte pointer, so the value need not be aligned; the 64-bit size at offset 36 is
// not.
template <typename T>
T Le(const uint8_t* at)
{
    return qFromLittleEndian<T>(at);
}

template <typename T>
void PutLe(uint8_t* at, T value)
{
    qToLittleEndian<T>(value, at);
}

// Copies fields without judging them. Open tests the signature and the values that later code
// divides by.
void Decode(const uint8_t* raw, CCompImage::__IMAGE_PARAMETERS& h)
{
    memcpy(h.Signature, raw, 16);
    h.Version = Le<uint32_t>(raw + 16);
    h.Heads = Le<uint32_t>(raw + 20);
    h.Cylinders = Le<uint32_t>(raw + 24);
    h.SectorsPerBlock = Le<uint32_t>(raw + 28);
    h.BATEntries = Le<uint32_t>(raw + 32);
    h.TotalSectors = Le<uint64_t>(raw + 36);
    h.InUse = Le<uint32_t>(raw + 44);
    h.FirstBlockOffset = Le<uint32_t>(raw + 48);
    h.Flags = Le<uint32_t>(raw + 52);
    memcpy(h.Reserved, raw + 56, 8);
}

// The exact mirror of Decode. Reserved is carried through, so bytes this code does not interpret
// survive a header rewrite.
void Encode(const CCompImage::__IMAGE_PARAMETERS& h, uint8_t* raw)
{
    memcpy(raw, h.Signature, 16);
    PutLe<uint32_t>(raw + 16, h.Version);
    PutLe<uint32_t>(raw + 20, h.Heads);
    PutLe<uint32_t>(raw + 24, h.Cylinders);
    PutLe<uint32_t>(raw + 28, h.SectorsPerBlock);
    PutLe<uint32_t>(raw + 32, h.BATEntries);
    PutLe<uint64_t>(raw + 36, h.TotalSectors);
    PutLe<uint32_t>(raw + 44, h.InUse);
    PutLe<uint32_t>(raw + 48, h.FirstBlockOffset);
    PutLe<uint32_t>(raw + 52, h.Flags);
    memcpy(raw + 56, h.Reserved, 8);
}

// The signatures fill all 16 bytes and have no terminator, hence memcmp and not a string
// comparison.
bool IsSignature(const CCompImage::__IMAGE_PARAMETERS& h, const char (&signature)[16])
{
    return memcmp(h.Signature, signature, 16) == 0;
}

}  // namespace

// Pairs of (old element, new element) for blocks moved out of the way of a growing table.
struct CCompImage::ChangedOffsets {
    // Both key and value are in table units, that is, sectors divided by the granularity, and in
    // host byte order.
    std::map<uint32_t, uint32_t> changed;
    // The range is half open, [movedFirst, movedEnd), and is counted in sectors whatever the
    // granularity.
    uint64_t movedFirst = 0;   // sectors of the moved range
    uint64_t movedEnd = 0;
    // Sector remainder that a properly placed block has modulo blockSize; it is 0 when the data
    // area starts on a block boundary.
    uint64_t phase = 0;
    uint32_t blockSize = 0;
    // Multiplier from a table element to a sector.
    uint32_t granularity = 1;
};

// The argument is ignored. The object comes from new, so Release, which deletes it, is the
// matching way to end it.
CDiskImageBase* CreateCompImage(uint32_t)
{
    return new CCompImage();
}

CCompImage::CCompImage()
{
    // With TotalSectors at 0, CreateBlock and UpdateBATSync refuse every sector until Open or
    // Create has filled in the header.
    memset(&m_Header, 0, sizeof(m_Header));
}

CCompImage::~CCompImage()
{
    // Has to happen in this destructor: Close is virtual, and in the base destructor this class's
    // version, which writes the header, could no longer be reached.
    CloseQuietly();
}

// Valid just for objects made with new, and the caller must not touch the object afterwards.
void CCompImage::Release()
{
    delete this;
}

bool CCompImage::IsExtended() const
{
    return IsSignature(m_Header, kSignatureExt);
}

// First byte after the last element. 1000 entries end at 64 + 4 * 1000 = 4064. The 4ULL keeps the
// product from wrapping at 32 bits for a large table.
uint64_t CCompImage::GetUnalignedBATEnd() const
{
    return kHeaderSize + 4ULL * m_Header.BATEntries;
}

// Byte offset of the first data block. A FirstBlockOffset of 0 means that the data starts at the
// first sector boundary after the table: with 512-byte sectors a table ending at 4064 gives 4096.
uint64_t CCompImage::GetDataOffset() const
{
    if (m_Header.FirstBlockOffset)
        return (uint64_t)m_Header.FirstBlockOffset * DIMG_SECTOR_SIZE;
    // Rounding with a mask works because the sector size is a power of two.
    return (GetUnalignedBATEnd() + DIMG_SECTOR_SIZE - 1) & ~(uint64_t)(DIMG_SECTOR_SIZE - 1);
}

// Largest virtual size in bytes: what the elements can address, cut to whole blocks, less the
// space that the header and table take at the front of the file. With 4-byte elements, granularity
// 1 and 1 MiB blocks, 2^32 sectors are 2 TiB; the table takes 8 MiB, which with the header rounds
// up to 9 MiB, so the answer is 2 TiB - 9 MiB.
uint64_t CCompImage::MaxImageCapacity(uint32_t headerSize, uint32_t blockBytes, uint32_t elementSize,
                                      uint32_t granularity, uint32_t alignment)
{
    // Zero is the answer for unusable parameters, and callers treat it as no capacity. An element
    // as large as its block would need a table as big as the data.
    if (!elementSize || !granularity || !blockBytes || !alignment || elementSize >= blockBytes)
        return 0;
    // Stays at the 64-bit limit for 8-byte elements, and also when the shift below would not fit.
    uint64_t addressable = ~0ULL;
    if (elementSize < 8) {
        const unsigned bits = 8 * elementSize;
        // granularity * 2^bits * 512 must fit 64 bits.
        if (bits + 9 < 64 && (uint64_t)granularity <= (~0ULL >> (bits + 9)))
            addressable = (uint64_t)granularity << (bits + 9);
    }
    // A partial block at the end could not be stored, so it does not count.
    addressable -= addressable % blockBytes;
    const uint64_t table = addressable / blockBytes * elementSize;
    uint64_t metadata = 0;
    if (table <= ~0ULL - headerSize - alignment) {
        metadata = headerSize + table;
        metadata = (metadata + alignment - 1) / alignment * alignment;
    }
    // A table larger than the space it describes leaves no room for data.
    return metadata > addressable ? 0 : addressable - metadata;
}

uint64_t CCompImage::VariantMaxSectors(uint32_t granularity) const
{
    // The block size doubles as the alignment, matching Create, which starts the data on a block
    // boundary. Granularity is a parameter so that IncreaseCapacityLocked can ask what the image
    // would hold after a conversion.
    const uint32_t blockBytes = m_Header.SectorsPerBlock * DIMG_SECTOR_SIZE;
    return MaxImageCapacity(kHeaderSize, blockBytes, 4, granularity, blockBytes) / DIMG_SECTOR_SIZE;
}

// --- geometry and blocks ---------------------------------------------------------------------

int CCompImage::FillStructInfo(_STRUCTURED_INFO& info)
{
    // These are copies of header state: after a conversion or a resize this must run again, or
    // m_Info would go on describing the old granularity and data offset.
    info.ElementSize = 4;
    info.ElementGranularity = m_Granularity;
    info.BlockSize = m_Header.SectorsPerBlock;
    info.BATOffset = kHeaderSize;
    info.DataOffset = GetDataOffset();
    // Blocks carry nothing around their data in this format, which is why the Fill functions below
    // have nothing to do.
    info.PrefixSize = info.PostfixSize = info.FooterSize = 0;
    return 0;
}

// Returns the sector in the file where the block starts, or 0 both for a block that does not exist
// and for an offset that CheckOpArea refuses. With granularity 2048, element 3 gives sector 6144.
uint64_t CCompImage::GetBlockOffset(const void* page, uint32_t element)
{
    const uint32_t value = GetBatElement(page, element);
    // No block can start at sector 0, where the header lies, so 0 is free to mean not allocated.
    if (!value)
        return 0;
    const uint64_t sector = (uint64_t)value * m_Granularity;
    if (!CheckOpArea(sector * DIMG_SECTOR_SIZE, BlockBytes(), "GetBlockOffset"))
        return 0;
    // The file needs no more blocks than the virtual disk has, so a start this far out points to a
    // damaged table. The sector is still returned; the image is just marked for a check. While
    // Open is repairing, m_bOpenedCorrectly is false and this test is skipped.
    if (m_bOpenedCorrectly && sector > GetDataOffset() / DIMG_SECTOR_SIZE + m_Header.TotalSectors) {
        ZLV_LOG(0, "dimg", "Error: Offset %llu lay out of configured disk size %llu", (unsigned long long)sector,
                (unsigned long long)m_Header.TotalSectors);
        MarkImageToCheckConsistency();
    }
    return sector;
}

// Chooses where the next block goes: the result is in bytes, value gets the same place in sectors,
// and ~0 means failure. Neither the file nor the data area is extended here.
uint64_t CCompImage::GetNewBlockOffset(uint64_t& value)
{
    const uint64_t blockBytes = BlockBytes();
    const uint64_t dataOffset = GetDataOffset();
    // Blocks are aligned relative to the data start, not to the file start. With data at 4096 and
    // 1 MiB blocks they lie at 4096 + n * 1 MiB, so the phase is 4096.
    const uint64_t phase = blockBytes ? dataOffset % blockBytes : 0;
    uint64_t end = m_DataArea.End.load();
    // ~0 is the value Close leaves behind: no data area is known, so no place can be chosen.
    if (end == ~0ULL || !blockBytes) {
        ZLV_LOG(0, "dimg", "Error: GetNewBlockOffset, DataArea.End == -1");
        return ~0ULL;
    }
    if (end < dataOffset) {
        // A block below the data offset would overwrite the table.
        ZLV_LOG(0, "dimg", "Error: GetNewBlockOffset, Oft=%llu < AlignOff=%llu", (unsigned long long)end,
                (unsigned long long)dataOffset);
        end = dataOffset;
    }
    // The end was raised to at least the data offset, so subtracting the phase cannot wrap. With
    // phase 4096 and 1 MiB blocks, an end of 1576960 is half a block too far and moves up to
    // 2101248, which is 4096 + 2 MiB.
    if ((end - phase) % blockBytes) {
        const uint64_t aligned = end - (end - phase) % blockBytes + blockBytes;
        ZLV_LOG(0, "dimg", "Warning: not aligned DataArea.End=%llu on GetNewBlockOffset call, try to align it to %llu",
                (unsigned long long)end, (unsigned long long)aligned);
        end = aligned;
    }
    value = end / DIMG_SECTOR_SIZE;
    // RollbackBlock cuts the file back to this offset if the creation of the block has to be
    // undone.
    m_LastNewBlockOffset = end;
    return end;
}

int CCompImage::FillPrefix(void*)
{
    return 0;
}

int CCompImage::FillPostfix(void*)
{
    return 0;
}

int CCompImage::FillFooter(void*)
{
    return 0;
}

bool CCompImage::IsImageEmpty()
{
    return m_Header.Flags & CIF_Empty;
}

// Dirty here means that the image holds data. It says nothing about table pages waiting to be
// written; m_bBATPageDirty tracks those.
bool CCompImage::IsDirty() const
{
    return !(m_Header.Flags & CIF_Empty);
}

bool CCompImage::IsCompactable() const
{
    return true;
}

// Undoes the latest new block by cutting the file at the offset that GetNewBlockOffset remembered.
DiskImageResult CCompImage::RollbackBlock()
{
    // 0 means that there is nothing to roll back; a real block offset is never 0 because the
    // header comes first.
    if (!m_LastNewBlockOffset) {
        ZLV_LOG(0, "dimg", "Invalid parameter stored for block rollback.");
        return DiskImageResult::InvalidArg;
    }
    if (!m_pFile || !m_pFile->SetEndOfFile(m_LastNewBlockOffset)) {
        ZLV_LOG(0, "dimg", "Failed to truncate file at rollback new block creation");
        return DiskImageResult::SetEof;
    }
    // Forgetting the offset makes a second rollback fail instead of cutting again. Blocks
    // preallocated behind the cut went with it, so their count returns to 0.
    m_LastNewBlockOffset = 0;
    m_PreallocatedBlocks = 0;
    return DiskImageResult::Ok;
}

DiskImageResult CCompImage::__CreateBlock(uint64_t sector, uint64_t& dataSector, const void* data, uint32_t length)
{
    if (sector >= m_Header.TotalSectors)
        return DiskImageResult::InvalidOffset;
    // NearFileLimit is a warning about a block that does exist: the empty flag is cleared as after
    // a success, and the code is still passed on to the caller.
    const DiskImageResult code = CStructImage::__CreateBlock(sector, dataSector, data, length);
    if (failed(code) && code != DiskImageResult::NearFileLimit)
        return code;
    // Mended when it fails, as in EnlargeOnOneBlock.
    static_cast<void>(SetDataPresent());
    return code;
}

// The last block of an older image may reach past the virtual size: no write lands there.
DiskImageResult CCompImage::CreateBlock(uint64_t sector, uint64_t& dataSector, void* data, uint32_t length)
{
    // Tested before the base class is entered, so a refused sector changes neither the table nor
    // the file.
    if (sector >= m_Header.TotalSectors) {
        ZLV_LOG(0, "dimg", "Error: new block at sector %llu is beyond the image size %llu", (unsigned long long)sector,
                (unsigned long long)m_Header.TotalSectors);
        return DiskImageResult::InvalidOffset;
    }
    return CStructImage::CreateBlock(sector, dataSector, data, length);
}

DiskImageResult CCompImage::EnlargeOnOneBlock(uint64_t& sector)
{
    // One lock spans the new block and the header flag, so no other holder of the mutex sees a
    // block in an image still marked empty.
    QMutexLocker lock(&m_BATMutex);
    const DiskImageResult code = __EnlargeOnOneBlock(sector);
    // A header that still says empty is mended: the close writes it, and an open that finds
    // blocks behind an empty mark clears it.
    if (succeeded(code))
        static_cast<void>(SetDataPresent());
    return code;
}

DiskImageResult CCompImage::TruncateBlocks(uint32_t count)
{
    QMutexLocker lock(&m_BATMutex);
    return __TruncateBlocks(count);
}

DiskImageResult CCompImage::UpdateBATSync(uint64_t sector, uint64_t value)
{
    // A sector past the virtual size may still fall inside the table, since the last block can
    // reach beyond that size, so the bound is tested here.
    if (sector >= m_Header.TotalSectors) {
        ZLV_LOG(0, "dimg", "Error: UpdateBATSync failed, wrong image offset %llu, image size %llu",
                (unsigned long long)sector, (unsigned long long)m_Header.TotalSectors);
        return DiskImageResult::InvalidOffset;
    }
    return CStructImage::UpdateBATSync(sector, value);
}

// --- header ----------------------------------------------------------------------------------

DiskImageResult CCompImage::ReadParameters()
{
    uint8_t raw[kHeaderSize];
    const DiskImageResult code = ReadHeader(raw, sizeof(raw));
    if (failed(code))
        return code;
    // The fields are taken as they come; Open rejects the ones it cannot work with.
    Decode(raw, m_Header);
    return DiskImageResult::Ok;
}

// Takes the header as an argument so that a caller can write an altered copy first and adopt it in
// m_Header after the write succeeded. m_BATMutex must be held.
DiskImageResult CCompImage::WriteParametersLocked(const __IMAGE_PARAMETERS& header)
{
    uint8_t raw[kHeaderSize];
    Encode(header, raw);
    return WriteHeaderLocked(raw, sizeof(raw));
}

// Writes the header just once, at the first block of an empty image; later calls return at the
// flag test.
DiskImageResult CCompImage::SetDataPresent()
{
    if (!(m_Header.Flags & CIF_Empty))
        return DiskImageResult::Ok;
    // The flag changes in memory before the write and stays cleared if the write fails, so there
    // is no retry here; the header written by Close carries it.
    m_Header.Flags &= ~CIF_Empty;
    const DiskImageResult code = WriteParametersLocked(m_Header);
    if (failed(code))
        ZLV_LOG(0, "dimg", "WriteHeader (CIF_Empty) write failed. %x", toZlvResult(code));
    return code;
}

// Changes the table length and data start in one header write. Callers make sure that entries fits
// 32 bits, since the casts would cut a larger count.
DiskImageResult CCompImage::UpdateHeader(uint64_t entries, uint32_t firstBlockOffset)
{
    __IMAGE_PARAMETERS header = m_Header;
    // Cylinders follow the new entry count; the test avoids dividing by a head count of 0.
    header.Cylinders = (uint32_t)(header.Heads ? entries / header.Heads : entries);
    header.BATEntries = (uint32_t)entries;
    header.TotalSectors = entries * header.SectorsPerBlock;
    header.FirstBlockOffset = firstBlockOffset;
    if (failed(WriteParametersLocked(header)))
        return DiskImageResult::WriteFailed;
    // Adopted after the write, so that a failure leaves memory and disk both describing the old
    // size.
    m_Header = header;
    return DiskImageResult::Ok;
}

// Clears the gap between the last element and the data start. A growing table takes over these
// bytes as elements, and anything but 0 there would be read as an existing block. With 1000
// entries and data at 1 MiB the range is 4064 to 1048576.
void CCompImage::ZeroBATTail()
{
    const uint64_t end = GetUnalignedBATEnd();
    const uint64_t dataOffset = GetDataOffset();
    if (end >= dataOffset || !m_pFile)
        return;
    // The zeros go straight to the file, so cached table pages are invalidated first and cannot
    // keep showing the old bytes.
    InvalidateOffsetsLocked();
    static const uint8_t zeros[CStructImage::kPageSize] = {};
    for (uint64_t at = end; at < dataOffset;) {
        // The range rarely is a multiple of the page, so the last piece is cut to end exactly at
        // the data offset; going further would zero the first block.
        const uint32_t n = (uint32_t)std::min<uint64_t>(sizeof(zeros), dataOffset - at);
        m_pFile->WriteAt(zeros, n, nullptr, at);
        at += n;
    }
}

// --- opening and closing ---------------------------------------------------------------------

DiskImageResult CCompImage::InitValues(const QString& path, uint32_t flags, bool create)
{
    if (path.isEmpty())
        return DiskImageResult::InvalidParam;
    // Lets one object be opened again. It must come before the members are set, because Close
    // clears m_Path and m_Flags.
    CloseQuietly();
    m_Path = path;
    m_Flags = flags;
    const DiskImageResult code = OpenFile(path, flags, create, m_pCallback, m_pFile);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Init: Can't open file 0x%x", toZlvResult(code));
        return code;
    }
    memset(&m_Header, 0, sizeof(m_Header));
    // The unit is unknown until the signature has been read; Open and Create set the real
    // granularity after this call.
    m_Granularity = 1;
    m_Info = _STRUCTURED_INFO();
    return CStructImage::InitValues(path, flags, create);
}

// The order matters: the signature gives the granularity, the field checks make the arithmetic
// valid, and the data area must be set before a repair can look at blocks. A failure on the way
// closes the image again, so the object can be reused.
DiskImageResult CCompImage::Open(const QString& path, uint32_t flags)
{
    DiskImageResult code = InitValues(path, flags, false);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Error initializing for the %s", PathText(path));
        CloseQuietly();
        return code;
    }
    if (failed(ReadParameters())) {
        ZLV_LOG(0, "dimg", "Read metadata failed!");
        CloseQuietly();
        return DiskImageResult::ReadFailed;
    }
    if (IsSignature(m_Header, kSignatureOld)) {
        // Under this signature just the low 32 bits of the size count: a stored 0x100000800 means
        // 0x800 sectors.
        m_Header.TotalSectors &= 0xFFFFFFFFULL;
    } else if (IsSignature(m_Header, kSignatureExt)) {
        // Elements count blocks here, so an element times SectorsPerBlock is a sector.
        m_Granularity = m_Header.SectorsPerBlock;
    } else {
        ZLV_LOG(0, "dimg", "Image %s has invalid format", PathText(path));
        CloseQuietly();
        return DiskImageResult::BadFormat;
    }
    // Fields that every later step divides by or multiplies with.
    const char* bad = nullptr;
    // The products are formed in 64 bits so that large fields cannot wrap past the tests.
    // TotalSectors may be smaller than the table covers, as the last block can be partly used, but
    // never larger.
    if (m_Header.SectorsPerBlock == 0)
        bad = "SectorsPerBlock is 0";
    else if ((uint64_t)m_Header.SectorsPerBlock * DIMG_SECTOR_SIZE > kMaxBlockBytes)
        bad = "SectorsPerBlock is beyond any block this format's writers make";
    else if (m_Header.BATEntries == 0)
        bad = "BATEntries is 0";
    else if (m_Header.TotalSectors > (uint64_t)m_Header.BATEntries * m_Header.SectorsPerBlock)
        bad = "TotalSectors is beyond the table";
    if (bad) {
        ZLV_LOG(0, "dimg", "Image %s is corrupted: %s", PathText(path), bad);
        CloseQuietly();
        return DiskImageResult::BadFormat;
    }

    ZLV_LOG(0, "dimg", "Disk size is %llu. Path %s", (unsigned long long)GetFileSize(), PathText(path));
    if (failed(InitStructured())) {
        ZLV_LOG(0, "dimg", "Structured disk data memory allocation failed at open after init.");
        CloseQuietly();
        return DiskImageResult::BufferFailed;
    }
    const uint64_t fileSize = GetFileSize();
    SetDataStart(GetDataOffset());
    // New blocks are appended at the data end, so it starts out as the file size.
    SetDataEnd(fileSize);
    // A block written just before a crash can precede the header update that clears the flag.
    if ((m_Header.Flags & CIF_Empty) && fileSize > GetDataOffset()) {
        ZLV_LOG(0, "dimg", "Image %s holds data but is flagged empty; the flag is ignored", PathText(path));
        m_Header.Flags &= ~CIF_Empty;
    }

    const bool writable = flags & DIMG_OPEN_WRITE;
    // The caller asked to skip the test: the image is taken as it is, with neither a look at the
    // in-use mark nor a repair.
    if (flags & DIMG_OPEN_SKIP_CLOSE_CHECK) {
        m_bOpenedCorrectly = true;
    } else {
        // Clean needs both an absent in-use mark and a plausible length. A 1 GiB disk with its
        // data at 1 MiB fills at most 1 GiB + 1 MiB; a longer file holds something that the
        // virtual size does not account for.
        const bool clean = m_Header.InUse != kInUseMark &&
                           fileSize <= GetDataOffset() + m_Header.TotalSectors * DIMG_SECTOR_SIZE;
        if (clean) {
            m_bOpenedCorrectly = true;
        } else if (!writable) {
            // A repair has to write, so a read-only open can merely refuse.
            ZLV_LOG(0, "dimg", "Image %s was incorrectly closed, but is opened as readonly", PathText(path));
            CloseQuietly();
            return DiskImageResult::NotClosedCorrectly;
        } else {
            ZLV_LOG(0, "dimg", "Image was incorrectly closed!!");
            code = RepairAtOpen();
            if (failed(code)) {
                ZLV_LOG(0, "dimg", "Error at checking disk consistency");
                CloseQuietly();
                return code;
            }
            // The check may have rewritten the table in the file, so pages cached before it are
            // dropped.
            InvalidateOffsets();
            ZLV_LOG(0, "dimg", "Disk size after check is %llu. Path %s", (unsigned long long)GetFileSize(),
                    PathText(path));
            // Set after the repair succeeded. Close clears the in-use mark only when this is true,
            // so a failed repair leaves the mark for the next open.
            m_bOpenedCorrectly = true;
        }
    }

    if (writable) {
        // The mark reaches the file before the caller can write data, so a crash from here on is
        // noticed at the next open.
        m_Header.InUse = kInUseMark;
        QMutexLocker lock(&m_BATMutex);
        code = WriteParametersLocked(m_Header);
        if (failed(code)) {
            // Close takes m_BATMutex itself, so it has to be released first.
            lock.unlock();
            ZLV_LOG(0, "dimg", "Header write failed %x", toZlvResult(code));
            CloseQuietly();
            return DiskImageResult::WriteFailed;
        }
    }
    // The header stays in memory, so GetParameters still answers for such an image although the
    // file is no longer held.
    if ((m_Header.Flags & CIF_Empty) && !writable)
        DeinitBase();   // an empty image has nothing to read
    return DiskImageResult::Ok;
}

// The in-use mark is also set by a writer that still has the image open: repair only while
// nobody else holds the file.
DiskImageResult CCompImage::RepairAtOpen()
{
    const int fd = m_pFile ? m_pFile->GetHandle(0, 0, 0) : -1;
    // An exclusive open already keeps others out, so its lock is neither raised nor lowered here.
    const bool exclusive = m_Flags & DIMG_OPEN_EXCLUSIVE;
    // LOCK_NB makes a busy file fail at once instead of hanging the open until the other holder
    // leaves.
    if (!exclusive && fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Converting a flock lock is not atomic: the failed attempt may have dropped the shared
        // lock, so it is taken again.
        flock(fd, LOCK_SH | LOCK_NB);
        ZLV_LOG(0, "dimg", "Image %s is in use by another writer, it can't be repaired now", PathText(m_Path));
        return DiskImageResult::Locked;
    }
    uint32_t duplicated = 0, corrupt = 0, unreferenced = 0, outOfDisk = 0;
    const DiskImageResult code = CheckConsistency(kRepairAtOpen, duplicated, corrupt, unreferenced, outOfDisk, Callbacker());
    // Back to a shared lock whether or not the repair worked, so that others are not shut out for
    // the rest of the session.
    if (!exclusive && fd >= 0)
        flock(fd, LOCK_SH | LOCK_NB);
    return code;
}

// For a writer the steps build on each other: cut the unused tail, write the table, flush, and
// then clear the in-use mark. The teardown after that runs for every close, so calling it on an
// image that is not open just resets the members.
DiskImageResult CCompImage::Close()
{
    QMutexLocker lock(&m_BATMutex);
    const bool writable = m_Flags & DIMG_OPEN_WRITE;
    DiskImageResult result = DiskImageResult::Ok;
    if (IsOpened() && writable) {
        const uint64_t end = m_DataArea.End.load();
        const uint64_t fileSize = GetFileSize();
        // Space past the data end was preallocated and holds no block. With the end at 5 MiB, a
        // file of 8 MiB and 1 MiB blocks, 3 blocks are cut off.
        if (end != ~0ULL && end != fileSize) {
            const uint64_t extra = fileSize > end && BlockBytes() ? (fileSize - end) / BlockBytes() : 0;
            ZLV_LOG(0, "dimg",
                    "Info: will try to truncate %llu preallocated image blocks on image close: m_DataArea.End=%llu, "
                    "FileSz=%llu",
                    (unsigned long long)extra, (unsigned long long)end, (unsigned long long)fileSize);
            // A believable tail is at most 128 blocks, for instance 2048 * 65536 bytes = 128 MiB
            // with 1 MiB blocks. A longer tail, or a file shorter than its data end, means the
            // pointers are wrong; cutting could then destroy data, so the image is marked for a
            // check.
            if (fileSize < end || fileSize - end > (uint64_t)m_Header.SectorsPerBlock * 65536) {
                ZLV_LOG(0, "dimg", "Error: wrong data pointers on close, m_DataArea.End=%llu, FileSz=%llu",
                        (unsigned long long)end, (unsigned long long)fileSize);
                MarkImageToCheckConsistency();
            } else if (!m_pFile->SetEndOfFile(end)) {
                ZLV_LOG(0, "dimg", "Error: truncation of FileSz=%llu to m_DataArea.End=%llu failed, err=0x%x",
                        (unsigned long long)fileSize, (unsigned long long)end, (unsigned)DiskImageHost::GetLastError());
                MarkImageToCheckConsistency();
            }
        }
        // The table goes out before the flush below, which has to cover it.
        if (m_bBATPageDirty)
            result = FlushOffsetsLocked();
        InvalidateOffsetsLocked();
        if (succeeded(result))
            result = CDiskImageBase::FlushCache();
        // Everything else must be on disk before the image is declared clean; an image that
        // lost a write stays marked in use, so that its next open checks it.
        if (m_bOpenedCorrectly && succeeded(result)) {
            m_Header.InUse = 0;
            result = WriteParametersLocked(m_Header);
            if (failed(result))
                ZLV_LOG(0, "dimg", "Signature write failed %x", toZlvResult(result));
        }
        // A page that did not reach the disk is dropped, not retried below: it may hold the
        // header that calls the image clean.
        if (failed(result))
            m_bBATPageDirty = false;
    }
    InvalidateOffsetsLocked();
    DeinitBase();
    DeinitValuesLocked();
    m_Path.clear();
    memset(&m_Header, 0, sizeof(m_Header));
    m_Granularity = 1;
    m_bOpenedCorrectly = false;
    m_Flags = 0;
    // Start 0 and end ~0 are the values of a new object; with them GetNewBlockOffset refuses to
    // place a block.
    SetDataStart(0);
    SetDataEnd(~0ULL);
    return result;
}

DiskImageResult CCompImage::GetParameters(_Parameters& params)
{
    // An empty image opened read-only has let go of its file but still has a valid header, so it
    // may answer here.
    if (!(m_Header.Flags & CIF_Empty) && !IsOpened()) {
        ZLV_LOG(0, "dimg", "Disk \"%s\" is not opened, can't retrieve disk parameters. [0x%llx]", PathText(m_Path),
                (unsigned long long)(uintptr_t)m_pFile);
        return DiskImageResult::NotOpened;
    }
    // Size and BlockSize are both in sectors.
    params.Size = m_Header.TotalSectors;
    params.BlockSize = m_Header.SectorsPerBlock;
    params.Type = DIMG_TYPE_EXPANDING;
    params.Name = m_Path;
    return DiskImageResult::Ok;
}

// --- creation --------------------------------------------------------------------------------

DiskImageResult CCompImage::Create(const _Parameters& params, uint32_t flags, const Callbacker& progress)
{
    // The parameter checks come before InitValues, so a rejected request does not create a file.
    if (!(flags & DIMG_OPEN_WRITE)) {
        ZLV_LOG(0, "dimg", "Create structured image without write access specified");
        return DiskImageResult::InvalidParam;
    }
    if (params.Size == 0) {
        ZLV_LOG(0, "dimg", "Error: zero passed as image size!");
        return DiskImageResult::InvalidParam;
    }
    const uint32_t block = params.BlockSize;
    if (block == 0) {
        ZLV_LOG(0, "dimg", "Error: zero passed as block size!");
        return DiskImageResult::InvalidParam;
    }
    if ((uint64_t)block * DIMG_SECTOR_SIZE > kMaxBlockBytes) {
        ZLV_LOG(0, "dimg", "Error: block size %u is too big", block);
        return DiskImageResult::InvalidParam;
    }
    // Adding block - 1 for the rounding below must not wrap around 64 bits.
    if (params.Size > ~0ULL - (block - 1)) {
        ZLV_LOG(0, "dimg", "Error: requested capacity too big %llu", (unsigned long long)params.Size);
        return DiskImageResult::InvalidParam;
    }
    // Rounded up to whole blocks: 5000 sectors with a block of 2048 become 6144.
    const uint64_t sectors = (params.Size + block - 1) / block * block;
    const uint32_t blockBytes = block * DIMG_SECTOR_SIZE;
    uint32_t granularity = 1;
    uint64_t maxSectors = MaxImageCapacity(kHeaderSize, blockBytes, 4, 1, blockBytes) / DIMG_SECTOR_SIZE;
    ZLV_ASSERT(maxSectors != 0, "dimg");
    // Sector-valued elements are preferred, and block-valued ones are chosen when the size does
    // not fit. With 1 MiB blocks the switch comes above 2 TiB - 9 MiB.
    if (sectors > maxSectors) {
        granularity = block;
        maxSectors = MaxImageCapacity(kHeaderSize, blockBytes, 4, granularity, blockBytes) / DIMG_SECTOR_SIZE;
        if (maxSectors == 0) {
            ZLV_LOG(0, "dimg", "Error: invalid BAT granularity %u", granularity);
            return DiskImageResult::InvalidParam;
        }
        if (sectors > maxSectors) {
            ZLV_LOG(0, "dimg", "Error: max possible image capacity: %llu sect, requested capacity %llu sect",
                    (unsigned long long)maxSectors, (unsigned long long)sectors);
            return DiskImageResult::InvalidParam;
        }
    }

    DiskImageResult code = InitValues(params.Name, flags, true);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Create: Error initializing for the %s", PathText(params.Name));
        return code;
    }
    // Set after InitValues, which resets it to 1.
    m_Granularity = granularity;
    IDiskImage::_CHSData chs;
    IDiskImage::ConvertToCHS(sectors, chs);
    // Open derives the granularity from the signature alone, so the two must agree.
    memcpy(m_Header.Signature, granularity == 1 ? kSignatureOld : kSignatureExt, 16);
    m_Header.Version = kVersion;
    m_Header.Heads = chs.Heads;
    m_Header.Cylinders = chs.Cylinders;
    m_Header.SectorsPerBlock = block;
    // The capacity limit above keeps the quotient within 32 bits.
    m_Header.BATEntries = (uint32_t)(sectors / block);
    m_Header.TotalSectors = sectors;
    // A creation cut short leaves the mark in the file, so the next open checks it; Close clears
    // it after a normal session.
    m_Header.InUse = kInUseMark;
    m_Header.Flags = CIF_Empty;
    // The table end rounded up to a whole block, in sectors: 1000 entries end at byte 4064, so 1
    // MiB blocks give 2048. BATEntries has to be set before this, since the table end is computed
    // from it.
    m_Header.FirstBlockOffset =
        (uint32_t)((GetUnalignedBATEnd() + blockBytes - 1) / blockBytes * block);
    const uint64_t metadata = (uint64_t)m_Header.FirstBlockOffset * DIMG_SECTOR_SIZE;

    // Room is needed just for the header and table now; blocks take their space when they are
    // created.
    if (!IDiskImage::IsSpaceEnough(params.Name, metadata)) {
        code = DiskImageResult::NoSpace;
    } else {
        uint8_t raw[kHeaderSize];
        Encode(m_Header, raw);
        code = WriteMetadata(raw, sizeof(raw), metadata, progress);
        if (!failed(code)) {
            const DiskImageResult flush = CDiskImageBase::FlushCache();
            if (failed(flush)) {
                ZLV_LOG(0, "dimg", "Error: flush failed, 0x%x", toZlvResult(flush));
                code = flush;
            }
        }
    }
    if (failed(code)) {
        // Close clears m_Path, so the name is copied first; it is needed to remove the unfinished
        // file once that is closed.
        const QString name = m_Path;
        CloseQuietly();
        if (!QFile::remove(name))
            ZLV_LOG(0, "dimg", "Error: can't remove file '%s', err %d", PathText(name), errno);
        return code;
    }
    if (failed(InitStructured())) {
        ZLV_LOG(0, "dimg", "Error: NullBlock memory allocation failed");
        CloseQuietly();
        return DiskImageResult::BufferFailed;
    }
    SetDataStart(GetDataOffset());
    SetDataEnd(GetFileSize());
    // Allows Close to clear the in-use mark that was written with the header.
    m_bOpenedCorrectly = true;
    return DiskImageResult::Ok;
}

// --- consistency -----------------------------------------------------------------------------

DiskImageResult CCompImage::CheckConsistency(uint32_t mode, uint32_t& duplicated, uint32_t& corrupt,
                                        uint32_t& unreferenced, uint32_t& outOfDisk, const Callbacker& progress)
{
    // The failure is reported here and not in CheckConsistencyLocked, so DecreaseCapacity, which
    // calls the latter directly, decides for itself what its listener hears.
    QMutexLocker lock(&m_BATMutex);
    const DiskImageResult code = CheckConsistencyLocked(mode, duplicated, corrupt, unreferenced, outOfDisk, progress);
    if (failed(code))
        Report(progress, code);
    return code;
}

DiskImageResult CCompImage::CheckAndFixImage(const Callbacker& progress)
{
    uint32_t duplicated = 0, corrupt = 0, unreferenced = 0, outOfDisk = 0;
    const DiskImageResult code = CheckConsistency(0x2, duplicated, corrupt, unreferenced, outOfDisk, progress);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Error at checking disk consistency");
        return code;
    }
    // The counts are just logged: finding damage does not make the call fail, only a check that
    // could not finish does.
    ZLV_LOG(0, "dimg", "Check consistency finished");
    ZLV_LOG(0, "dimg", "\tDupBlocksCnt:\t\t%u", duplicated);
    ZLV_LOG(0, "dimg", "\tCorruptBlocksCnt:\t%u", corrupt);
    ZLV_LOG(0, "dimg", "\tUnrefBlocksCnt:\t\t%u", unreferenced);
    ZLV_LOG(0, "dimg", "\tOutOfDiskBlocksCnt:\t%u", outOfDisk);
    return DiskImageResult::Ok;
}

// --- capacity changes ------------------------------------------------------------------------

DiskImageResult CCompImage::CheckResizable(const char* operation)
{
    if (!IsOpened()) {
        ZLV_LOG(0, "dimg", "Disk \"%s\" is not opened, %s failed. [%p]", PathText(m_Path), operation, (void*)m_pFile);
        return DiskImageResult::NotOpened;
    }
    if (!(m_Flags & (DIMG_OPEN_READ | DIMG_OPEN_WRITE)))
        return DiskImageResult::InvalidArg;
    const uint64_t end = m_DataArea.End.load();
    const uint64_t fileSize = GetFileSize();
    // The resize code works out block positions from the file size. With preallocated space behind
    // the data end it would take empty space for blocks, so the two must match.
    if (end != fileSize) {
        ZLV_LOG(0, "dimg", "Error: data area end [%llu] is not equal to file size [%llu]", (unsigned long long)end,
                (unsigned long long)fileSize);
        return DiskImageResult::InvalidParam;
    }
    return DiskImageResult::Ok;
}

// Runs after a resize or conversion even when that failed, because the file may already have been
// changed in part: data area and layout are derived again from the header and the real file size.
// An earlier failure takes precedence over a failed flush.
DiskImageResult CCompImage::ResyncStructure(DiskImageResult before)
{
    InvalidateOffsetsLocked();
    const DiskImageResult flushed = CDiskImageBase::FlushCache();
    SetDataStart(GetDataOffset());
    SetDataEnd(GetFileSize());
    FillStructInfo(m_Info);
    return failed(before) ? before : flushed;
}

DiskImageResult CCompImage::IncreaseCapacity(uint64_t sectors, const Callbacker& progress)
{
    if (!IsOpened()) {
        ZLV_LOG(0, "dimg", "Disk \"%s\" is not opened, increase capacity failed. [%p]", PathText(m_Path),
                (void*)m_pFile);
        Report(progress, DiskImageResult::NotOpened);
        return DiskImageResult::NotOpened;
    }
    QMutexLocker lock(&m_BATMutex);
    // The change runs first, as the argument, and the resync follows while the lock is still held.
    const DiskImageResult code = ResyncStructure(IncreaseCapacityLocked(sectors, progress));
    // An interruption is not passed on to progress as an error.
    if (failed(code) && code != DiskImageResult::Interrupted)
        Report(progress, code);
    return code;
}

DiskImageResult CCompImage::IncreaseCapacityLocked(uint64_t sectors, const Callbacker& progress)
{
    DiskImageResult code = CheckResizable("increase capacity");
    if (failed(code))
        return code;
    const uint32_t block = m_Header.SectorsPerBlock;
    if (sectors > ~0ULL - (block - 1)) {
        ZLV_LOG(0, "dimg", "Error: requested capacity too big %llu", (unsigned long long)sectors);
        return DiskImageResult::InvalidParam;
    }
    // Rounded up, so the image ends up at least as large as requested, in whole blocks.
    const uint64_t entries = (sectors + block - 1) / block;
    // Too large for the current elements: an image with sector-valued elements is converted first
    // if block-valued ones would reach far enough; otherwise the request fails.
    if (entries * block > VariantMaxSectors(m_Granularity)) {
        if (!IsExtended() && entries * block <= VariantMaxSectors(block)) {
            Callbacker part;
            part.m_nParts = 2;
            part.m_pParent = &progress;
            code = ConvertFormatLocked(part);
            if (failed(code))
                return code;
        } else {
            ZLV_LOG(0, "dimg", "Error: max possible image capacity: %llu sect, requested capacity %llu sect",
                    (unsigned long long)VariantMaxSectors(m_Granularity), (unsigned long long)(entries * block));
            return DiskImageResult::InvalidParam;
        }
    }
    // Growth only, and the header keeps the entry count in 32 bits.
    if (entries <= m_Header.BATEntries || entries > 0xFFFFFFFFULL)
        return DiskImageResult::InvalidParam;
    const uint64_t blockBytes = BlockBytes();
    const uint64_t fileSize = GetFileSize();
    const uint64_t phase = GetDataOffset() % blockBytes;
    // Blocks are appended at the end of the file, so it must end on a block boundary, counted from
    // the phase of the data start.
    if ((fileSize - phase) % blockBytes) {
        ZLV_LOG(0, "dimg", "Error: file size [%llu] is not alligned to block size [%u]", (unsigned long long)fileSize,
                block);
        return DiskImageResult::InvalidParam;
    }
    const uint64_t ds = GetDataOffset() / DIMG_SECTOR_SIZE;
    const uint64_t batEnd = GetUnalignedBATEnd();
    // Elements that still fit before the first block. With 1000 entries and data at 1 MiB there
    // are (1048576 - 4064) / 4 = 261128, so growing by up to that many blocks moves no data.
    const uint64_t freeSlots = ds * DIMG_SECTOR_SIZE > batEnd ? (ds * DIMG_SECTOR_SIZE - batEnd) / 4 : 0;
    const uint64_t required = entries - m_Header.BATEntries;
    ZLV_LOG(4, "dimg", "Current FirstBlockOffset %u", (unsigned)ds);
    ZLV_LOG(4, "dimg", "Free BAT occupied %llu required additional BAT occupied %llu", (unsigned long long)freeSlots,
            (unsigned long long)required);
    // Must precede the header update, which turns these bytes into live elements.
    ZeroBATTail();

    uint32_t firstBlockOffset = (uint32_t)ds;
    if (required > freeSlots) {
        code = MoveFirstBlocks(entries, ds, firstBlockOffset);
        if (failed(code))
            return code;
    }
    // The header comes last. Until it is written the old table length stays in force, and blocks
    // that had to move are already named at their new places.
    return UpdateHeader(entries, firstBlockOffset);
}

// Callback for ProcessBAT that redirects elements from the old block places to the copies.
// Elements arrive in file byte order, so they are converted for the lookup and back for storing.
int CCompImage::RewriteBAT(CStructImage*, uint64_t, uint32_t* elements, uint32_t count, bool& changed, void* ctx)
{
    ChangedOffsets& data = *static_cast<ChangedOffsets*>(ctx);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t value = qFromLittleEndian(elements[i]);
        if (!value)
            continue;
        const uint64_t sector = (uint64_t)value * data.granularity;
        // A misaligned element cannot match a key in the map. Inside the moved range that is
        // fatal, because the space it names is about to be zeroed; elsewhere the block stays where
        // it is and the walk goes on.
        if (sector < data.phase || (sector - data.phase) % data.blockSize) {
            if (sector >= data.movedFirst && sector < data.movedEnd) {
                ZLV_LOG(0, "dimg",
                        "Error: BAT entry is not aligned on block size: %u. It's fatal, disk is corrupted. Try to run "
                        "zlv_disk_tool check for fixing consistency",
                        value);
                return (int)DiskImageResult::BadFormat;
            }
            ZLV_LOG(0, "dimg", "Error: BAT entry is not aligned on block size: %u. It's fatal, but we continue", value);
            continue;
        }
        const auto found = data.changed.find(value);
        if (found != data.changed.end()) {
            elements[i] = qToLittleEndian(found->second);
            changed = true;
        }
    }
    return 0;
}

// The table grows over the first blocks: they move to the end of the file, never below the new
// data start, so no block that is still named is overwritten or zeroed.
DiskImageResult CCompImage::MoveFirstBlocks(uint64_t entries, uint64_t ds, uint32_t& firstBlockOffset)
{
    const uint64_t blockBytes = BlockBytes();
    const uint64_t block = m_Header.SectorsPerBlock;
    const uint64_t fileSize = GetFileSize();
    const uint64_t dataStart = ds * DIMG_SECTOR_SIZE;
    // Blocks the table needs beyond the current data start, rounded up; the caller established
    // that the table does not fit, so the difference is positive. With 300000 entries, data at 1
    // MiB and 1 MiB blocks, 1200064 - 1048576 = 151488 bytes give k = 1.
    const uint64_t k = (kHeaderSize + 4 * entries - dataStart + blockBytes - 1) / blockBytes;
    ZLV_ASSERT(k > 0, "dimg");
    ZLV_LOG(4, "dimg", "Need to move %llu blocks", (unsigned long long)k);
    const uint64_t newDataStart = dataStart + k * blockBytes;
    // FirstBlockOffset is a 32-bit sector number in the header.
    if ((ds + k * block) > 0xFFFFFFFFULL) {
        ZLV_LOG(0, "dimg", "Error: first block offset %llu does not fit the header", (unsigned long long)(ds + k * block));
        return DiskImageResult::InvalidParam;
    }
    // A short file may hold fewer than k blocks; just those that exist are copied.
    const uint64_t present = fileSize > dataStart ? std::min(k, (fileSize - dataStart) / blockBytes) : 0;
    // Normally the end of the file. If the file ends below the new data start, that is used
    // instead: with data at 1 MiB, one 1 MiB block and k = 3, the copy goes to 4 MiB and not into
    // the coming table at 2 MiB.
    const uint64_t target = std::max(fileSize, newDataStart);
    const uint64_t newEnd = target + present * blockBytes;
    Callbacker none;
    // The file is extended with zeros before the copying, so lack of space shows up while the old
    // table is still intact. It also covers the gap up to the new data start, which becomes table.
    if (newEnd > fileSize) {
        const DiskImageResult code = FillFileRange(fileSize / DIMG_SECTOR_SIZE, (newEnd - fileSize) / DIMG_SECTOR_SIZE, none);
        if (failed(code)) {
            ZLV_LOG(0, "dimg", "Increase file size on %llu failed", (unsigned long long)(newEnd - fileSize));
            return DiskImageResult::EnlargeFailed;
        }
    }
    std::unique_ptr<void, void (*)(void*)> buffer(AllocIoBuffer(blockBytes), free);
    if (!buffer) {
        ZLV_LOG(0, "dimg", "Memory allocation failed [%llu]", (unsigned long long)blockBytes);
        return DiskImageResult::NoMemory;
    }
    ChangedOffsets data;
    data.movedFirst = ds;
    data.movedEnd = ds + k * block;
    data.phase = ds % block;
    data.blockSize = (uint32_t)block;
    data.granularity = m_Granularity;
    // Targets start at or after the old end of the file, so no copy overwrites a source that is
    // still to be read.
    for (uint64_t j = 0; j < present; ++j) {
        const uint64_t from = dataStart + j * blockBytes;
        const uint64_t to = target + j * blockBytes;
        if (!m_pFile->ReadAt(buffer.get(), (uint32_t)blockBytes, nullptr, from)) {
            ZLV_LOG(0, "dimg", "Error: Failed to read BAT at offset %llu and size %u", (unsigned long long)from,
                    (unsigned)blockBytes);
            return DiskImageResult::ReadFailed;
        }
        if (!m_pFile->WriteAt(buffer.get(), (uint32_t)blockBytes, nullptr, to)) {
            ZLV_LOG(0, "dimg", "Error: Failed to write BAT at offset %llu and size %u", (unsigned long long)to,
                    (unsigned)blockBytes);
            return DiskImageResult::WriteFailed;
        }
        // Keys and values are in the units of the table: a block at 1 MiB is 2048 with granularity
        // 1, but 1 with granularity 2048.
        data.changed[(uint32_t)(from / DIMG_SECTOR_SIZE / m_Granularity)] =
            (uint32_t)(to / DIMG_SECTOR_SIZE / m_Granularity);
    }
    if (present) {
        // The copies must be on disk before any element names them.
        const DiskImageResult flushed = CDiskImageBase::FlushCache();
        if (failed(flushed))
            return flushed;
        const DiskImageResult code = ProcessBAT(RewriteBAT, &data);
        if (failed(code)) {
            ZLV_LOG(0, "dimg", "Error: Rewrite BAT failed. Error code: 0x%x", toZlvResult(code));
            return code;
        }
        // The new table must be on disk before the old places are zeroed; otherwise a crash could
        // leave elements that name erased blocks.
        const DiskImageResult rewritten = CDiskImageBase::FlushCache();
        if (failed(rewritten))
            return rewritten;
        // The vacated space becomes table, where old data would be read as elements.
        const DiskImageResult zero = FillFileRange(ds, present * block, none);
        if (failed(zero)) {
            ZLV_LOG(0, "dimg", "Bzero last BAT entries failed");
            return DiskImageResult::EnlargeFailed;
        }
    }
    firstBlockOffset = (uint32_t)(ds + k * block);
    ZLV_LOG(4, "dimg", "[IncreaseCapacity] FirstBlockOffset %u", firstBlockOffset);
    ZLV_LOG(4, "dimg", "[IncreaseCapacity] FileSize %llu", (unsigned long long)GetFileSize());
    return DiskImageResult::Ok;
}

DiskImageResult CCompImage::DecreaseCapacity(uint64_t sectors, const Callbacker& progress)
{
    if (!IsOpened()) {
        ZLV_LOG(0, "dimg", "Disk \"%s\" is not opened, decrease capacity failed. [%p]", PathText(m_Path),
                (void*)m_pFile);
        return DiskImageResult::NotOpened;
    }
    QMutexLocker lock(&m_BATMutex);
    bool checkNeeded = false;
    // The header shrinks first and the result is flushed and reloaded, so the check below works on
    // the new size.
    DiskImageResult code = ResyncStructure(DecreaseCapacityLocked(sectors, progress, checkNeeded));
    if (!failed(code) && checkNeeded) {
        uint32_t duplicated = 0, corrupt = 0, unreferenced = 0, outOfDisk = 0;
        const DiskImageResult check =
            CheckConsistencyLocked(0x2, duplicated, corrupt, unreferenced, outOfDisk, progress);
        // The smaller size is already in force, so a failed check is logged and does not turn the
        // result into a failure.
        if (failed(check)) {
            ZLV_LOG(0, "dimg", "Error at checking disk consistency, butcapacity was changed and we continue");
        } else {
            ZLV_LOG(0, "dimg", "Check consistency finished");
            ZLV_LOG(0, "dimg", "\tDupBlocksCnt:\t\t%u", duplicated);
            ZLV_LOG(0, "dimg", "\tCorruptBlocksCnt:\t%u", corrupt);
            ZLV_LOG(0, "dimg", "\tUnrefBlocksCnt:\t\t%u", unreferenced);
            ZLV_LOG(0, "dimg", "\tOutOfDiskBlocksCnt:\t%u", outOfDisk);
            ZLV_LOG(4, "dimg", "[DecreaseCapacity] FileSize %llu", (unsigned long long)GetFileSize());
            // Removes elements left behind the shortened table, so that a later growth does not
            // bring them back. Going from 3000 to 1000 entries leaves old elements in bytes 4064
            // to 12064.
            ZeroBATTail();
        }
        // The check may have changed the file size, so the data area is derived a second time.
        code = ResyncStructure(code);
    }
    if (failed(code) && code != DiskImageResult::Interrupted)
        Report(progress, code);
    return code;
}

DiskImageResult CCompImage::DecreaseCapacityLocked(uint64_t sectors, const Callbacker&, bool& checkNeeded)
{
    DiskImageResult code = CheckResizable("decrease capacity");
    if (failed(code))
        return code;
    const uint32_t block = m_Header.SectorsPerBlock;
    if (sectors > ~0ULL - (block - 1)) {
        ZLV_LOG(0, "dimg", "Error: requested capacity too big %llu", (unsigned long long)sectors);
        return DiskImageResult::InvalidParam;
    }
    const uint64_t blockBytes = BlockBytes();
    const uint64_t fileSize = GetFileSize();
    // Taking the phase off the file size leaves a whole number of blocks only if the file ends on
    // a block boundary.
    if ((fileSize - GetDataOffset() % blockBytes) % blockBytes) {
        ZLV_LOG(0, "dimg", "Error: file size [%llu] is not alligned to block size [%u]", (unsigned long long)fileSize,
                block);
        return DiskImageResult::InvalidParam;
    }
    const uint64_t entries = (sectors + block - 1) / block;
    // At least one entry must remain, and at least one must go. With 1000 entries of 2048 sectors,
    // a request above 2045952 still rounds up to 1000 and is refused.
    if (entries > 0xFFFFFFFFULL || entries >= m_Header.BATEntries || entries == 0)
        return DiskImageResult::InvalidParam;
    // The current data start is written out explicitly, as the blocks do not move. Where
    // FirstBlockOffset was 0 it would otherwise follow the table: 3000 entries put the data at
    // 12288, but 1000 would compute 4096.
    code = UpdateHeader(entries, (uint32_t)(GetDataOffset() / DIMG_SECTOR_SIZE));
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Error at updating header");
        return code;
    }
    // Set once the header has changed; on the earlier returns there is nothing to check.
    checkNeeded = true;
    return DiskImageResult::Ok;
}

// --- conversion ------------------------------------------------------------------------------

namespace {

struct ConvertState {
    uint32_t blockSize = 0;
    uint32_t errors = 0;
    uint32_t blocks = 0;
    // Length of the whole table, needed to turn a position into thousandths.
    uint64_t entries = 0;
    // Null when nobody listens.
    const Callbacker* progress = nullptr;
};

// Callback for ProcessBAT that turns sector numbers into block numbers: 6144 with 2048 sectors per
// block becomes 3. Progress is given in thousandths of the table, so being done with 500 of 2000
// entries reports 250.
int ConvertElements(CStructImage*, uint64_t first, uint32_t* elements, uint32_t count, bool& changed, void* ctx)
{
    ConvertState& state = *static_cast<ConvertState*>(ctx);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t value = qFromLittleEndian(elements[i]);
        // 0 keeps its meaning of no block in both units.
        if (!value)
            continue;
        if (value % state.blockSize) {
            ZLV_LOG(0, "dimg", "Error: BAT entry is not aligned on block size: %u. This is fatal, but we will continue.",
                    value);
            ++state.errors;
        }
        elements[i] = qToLittleEndian(value / state.blockSize);
        ++state.blocks;
    }
    // Reported as changed even if the page held no block.
    changed = true;
    // The conversion cannot be stopped half way: the answer is not looked at.
    if (state.progress && state.entries)
        state.progress->Exec((int)((first + count) * 1000 / state.entries));
    return 0;
}

}  // namespace

DiskImageResult CCompImage::ConvertFormat(const Callbacker& progress)
{
    QMutexLocker lock(&m_BATMutex);
    // The resync reloads the layout whether or not the conversion went through.
    return ResyncStructure(ConvertFormatLocked(progress));
}

DiskImageResult CCompImage::ConvertFormatLocked(const Callbacker& progress)
{
    if (!IsOpened()) {
        ZLV_LOG(0, "dimg", "Disk \"%s\" is not opened, convert is failed. [%p]", PathText(m_Path), (void*)m_pFile);
        return DiskImageResult::NotOpened;
    }
    if (!(m_Flags & (DIMG_OPEN_READ | DIMG_OPEN_WRITE)))
        return DiskImageResult::InvalidArg;
    if (m_Header.Version != kVersion || (!IsSignature(m_Header, kSignatureOld) && !IsExtended())) {
        ZLV_LOG(0, "dimg", "Supported only Expanding disks");
        return DiskImageResult::BadFormat;
    }
    // Already block-valued: nothing to do, and it counts as success even for an image opened
    // read-only.
    if (IsExtended())
        return DiskImageResult::Ok;
    if (m_Header.FirstBlockOffset == 0) {
        ZLV_LOG(0, "dimg", "Old disk format (not alligned to block size) is not supported");
        return DiskImageResult::BadFormat;
    }
    // A block-valued element can name just multiples of the block size from the start of the file,
    // so the data start must be such a multiple.
    if (m_Header.FirstBlockOffset % m_Header.SectorsPerBlock) {
        ZLV_LOG(0, "dimg", "Disk is not alligned to block size");
        return DiskImageResult::BadFormat;
    }
    if (!(m_Flags & DIMG_OPEN_WRITE))
        return DiskImageResult::InvalidArg;
    ConvertState state;
    state.blockSize = m_Header.SectorsPerBlock;
    state.entries = m_Header.BATEntries;
    state.progress = progress.HasReceiver() ? &progress : nullptr;
    // From here on the table may be partly in the new unit.
    DiskImageResult code = ProcessBAT(ConvertElements, &state);
    if (failed(code))
        return code;
    // Block-valued elements under the older signature would read as sectors: the header follows
    // the table at once.
    __IMAGE_PARAMETERS header = m_Header;
    memcpy(header.Signature, kSignatureExt, 16);
    code = WriteParametersLocked(header);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Header write failed %x", toZlvResult(code));
        return DiskImageResult::WriteFailed;
    }
    m_Header = header;
    // Signature, granularity and m_Info must change together, or GetBlockOffset would multiply the
    // new elements by the old unit.
    m_Granularity = m_Header.SectorsPerBlock;
    ZLV_LOG(0, "dimg", "Converting finished");
    ZLV_LOG(0, "dimg", "\tErrors:\t\t%u", state.errors);
    ZLV_LOG(0, "dimg", "\tBlocks:\t\t%u", state.blocks);
    FillStructInfo(m_Info);
    return DiskImageResult::Ok;
}

DiskImageResult CCompImage::ConvertToExtend(const Callbacker& progress)
{
    // The check runs first so that the conversion starts from a table that has been gone over. The
    // two steps take m_BATMutex separately, not under one lock.
    const DiskImageResult code = CheckAndFixImage(progress);
    if (failed(code))
        return code;
    return ConvertFormat(progress);
}
