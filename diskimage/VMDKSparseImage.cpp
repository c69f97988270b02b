/*
 * Keeps a virtual disk in a sparse VMDK file, where grains are appended as they are needed and
 * found through 32-bit sector numbers in grain tables. The geometry helpers turn m_Header into
 * positions; the hooks after them give the structured base class its block lookup, placement and
 * rollback. Open and Create both start from InitValues, then load or build the header before
 * InitStructured, since the hooks calculate from it. A writable image carries an unclean mark on
 * disk until Close has flushed grains and tables.
 */
#include "diskimage/VMDKSparseImage.h"

#include <string.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <memory>

#include "common/Logger.h"
#include "diskimage/DiskImageHost.h"
#include "platform/fileio/ICommonFile.h"

namespace {

// Buffers from AllocIoBuffer are given back with free, so the default delete of unique_ptr would
// not match them.
struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
typedef std::unique_ptr<char, FreeDeleter> IoBuffer;

constexpr uint32_t kPage = CStructImage::kPageSize;
constexpr uint64_t kMaxTableSector = 0xFFFFFFFFULL;   // grain table entries are 32 bits

const char* PathText(const QString& path)
{
    // One buffer per thread: the pointer holds until the next PathText call on the same thread, so
    // a log line can use it once. Text needed for longer must be a QByteArray of its own, as
    // nameText is in Create.
    thread_local QByteArray text;
    text = path.toUtf8();
    return text.constData();
}

uint64_t DivUp(uint64_t value, uint64_t by)
{
    // Adding by - 1 first could overflow for values near the top of 64 bits; this form can't. by
    // must not be 0. DivUp(1000, 128) is 7 + 1 = 8.
    return value / by + (value % by ? 1 : 0);
}

}  // namespace

// The caller ends the object's life with Release. The type argument is not used: descriptor or no
// descriptor is settled by Create's parameters or by the header that Open reads.
CDiskImageBase* CreateVMDKSparseImage(uint32_t)
{
    return new VMDKSparseImage;
}

VMDKSparseImage::VMDKSparseImage()
{
    // A zeroed header makes GTCount return 0, so the geometry helpers have a defined answer before
    // an image is open.
    memset(&m_Header, 0, sizeof(m_Header));
}

VMDKSparseImage::~VMDKSparseImage()
{
    CloseQuietly();
}

void VMDKSparseImage::Release()
{
    // The object must come from new, as CreateVMDKSparseImage makes it, and can't be touched after
    // this call.
    delete this;
}

// --- geometry --------------------------------------------------------------------------------

uint64_t VMDKSparseImage::GTCount() const
{
    // Sectors one grain table maps. With 128-sector grains and 512 entries that is 65536, so a
    // capacity of 65537 sectors takes 2 tables. A zero product means no geometry yet and gives 0
    // instead of a division by zero.
    const uint64_t coverage = m_Header.grainSize * m_Header.numGTEsPerGT;
    return coverage ? DivUp(m_Header.capacity, coverage) : 0;
}

uint64_t VMDKSparseImage::GDSectors() const
{
    // One 32-bit entry per grain table, in whole sectors: 128 tables fill one 512-byte sector, 129
    // take two.
    return DivUp(GTCount() * sizeof(uint32_t), DIMG_SECTOR_SIZE);
}

uint64_t VMDKSparseImage::LaterDirectory() const
{
    // By value: the header is packed.
    const uint64_t primary = m_Header.gdOffset;
    const uint64_t redundant = m_Header.rgdOffset;
    // Either copy may come first in the file, so the end of the metadata is measured from
    // whichever directory lies further on. An absent copy has offset 0 and loses the comparison.
    return std::max(primary, redundant);
}

uint64_t VMDKSparseImage::GTSectors() const
{
    // Tables count in full, even when the last one maps less than its whole range: 2 tables of 512
    // entries are 4096 bytes, or 8 sectors.
    return DivUp(GTCount() * m_Header.numGTEsPerGT * sizeof(uint32_t), DIMG_SECTOR_SIZE);
}

DiskImageResult VMDKSparseImage::GetBATOffsets(uint64_t* primary, uint64_t* redundant) const
{
    // Without this check an empty header would yield plausible offsets near sector 0.
    if (m_Header.grainSize * m_Header.numGTEsPerGT == 0 || m_Header.capacity == 0)
        return DiskImageResult::InvalidArg;
    // The tables are taken to follow their directory directly and in order; their place is
    // calculated, not looked up in the directory entries. Results are sectors, and either pointer
    // may be null.
    if (primary)
        *primary = m_Header.gdOffset + GDSectors();
    if (redundant)
        *redundant = m_Header.rgdOffset + GDSectors();
    return DiskImageResult::Ok;
}

DiskImageResult VMDKSparseImage::GetOffsets(uint64_t& bat, uint64_t& dataStart) const
{
    uint64_t primary = 0, redundant = 0;
    const DiskImageResult code = GetBATOffsets(&primary, &redundant);
    if (failed(code))
        return code;
    // The flag picks the copy that lookups read. Writes go to each copy that has a directory, see
    // WriteOffset.
    bat = (m_Header.flags & kFlagRedundantGrainTable) ? redundant : primary;
    const uint64_t metadataEnd = LaterDirectory() + GDSectors() + GTSectors();
    // Data starts on a grain boundary. With both directories at sectors 1 and 6, one directory
    // sector and four table sectors each, the metadata ends at sector 11, and 128-sector grains
    // put the data at sector 128.
    dataStart = DivUp(metadataEnd, m_Header.grainSize) * m_Header.grainSize;
    return DiskImageResult::Ok;
}

uint64_t VMDKSparseImage::GetUnalignedBATEnd() const
{
    // The page cache holds pages of either copy: it may write up to the end of the later one.
    if (!GTCount())
        return 0;
    // In bytes and not rounded up to a sector, unlike the sum in GetOffsets.
    return (LaterDirectory() + GDSectors()) * DIMG_SECTOR_SIZE +
           GTCount() * m_Header.numGTEsPerGT * sizeof(uint32_t);
}

int VMDKSparseImage::FillStructInfo(_STRUCTURED_INFO& info)
{
    uint64_t bat = 0, dataStart = 0;
    const DiskImageResult code = GetOffsets(bat, dataStart);
    if (failed(code))
        return (int)code;
    // Units differ here: BlockSize is in sectors, while BATOffset and DataOffset are in bytes.
    info.ElementSize = sizeof(uint32_t);
    info.ElementGranularity = 1;
    info.BlockSize = (uint32_t)m_Header.grainSize;
    info.BATOffset = bat * DIMG_SECTOR_SIZE;
    info.DataOffset = dataStart * DIMG_SECTOR_SIZE;
    // Grains lie back to back with nothing around them and nothing behind the last, so the three
    // sizes are 0 and the Fill hooks below have nothing to write.
    info.PrefixSize = 0;
    info.PostfixSize = 0;
    info.FooterSize = 0;
    return 0;
}

// --- BAT hooks -------------------------------------------------------------------------------

uint64_t VMDKSparseImage::GetBlockOffset(const void* page, uint32_t element)
{
    // Entries are sector numbers in the file, and the result stays in sectors. Zero marks a grain
    // that was never allocated; sector 0 holds the header, so no grain can start there.
    const uint64_t value = GetBatElement(page, element);
    if (value == 0)
        return 0;
    uint64_t bat = 0, dataStart = 0;
    if (!CheckOpArea(value * DIMG_SECTOR_SIZE, (uint32_t)m_Header.grainSize * DIMG_SECTOR_SIZE, "GetBlockOffset") ||
        failed(GetOffsets(bat, dataStart)))
        return 0;
    // With each grain stored once behind the metadata, none can start beyond this sum. A larger
    // value marks the image for a consistency check, but is still returned.
    if (value > m_Header.capacity + dataStart) {
        ZLV_LOG(0, "dimg", "Error: offset %llu lay out of configured disk size %llu", (unsigned long long)value,
                (unsigned long long)(m_Header.capacity + dataStart));
        MarkImageToCheckConsistency();
    }
    return value;
}

// Places a new grain at the end of the file. Returns its byte offset and sets value to the sector
// number for the grain table; ~0ULL means failure and leaves value alone. A file of 65537 bytes
// gives offset 66048 and value 129. Nothing is written here, so until the file grows a second call
// gives the same place.
uint64_t VMDKSparseImage::GetNewBlockOffset(uint64_t& value)
{
    const uint64_t size = GetFileSize();
    if (size == ~0ULL) {
        ZLV_LOG(0, "dimg", "Error: get file size of VMDK failed");
        return ~0ULL;
    }
    // A file cut mid-sector must not make the table entry point before the grain.
    const uint64_t offset = DivUp(size, DIMG_SECTOR_SIZE) * DIMG_SECTOR_SIZE;
    // The grain's end is tested, not just its start, so that each of its sectors has a number that
    // fits in 32 bits.
    if (offset / DIMG_SECTOR_SIZE + m_Header.grainSize > kMaxTableSector) {
        ZLV_LOG(0, "dimg", "Error: VMDK image '%s' can't address a grain at sector %llu", PathText(m_Path),
                (unsigned long long)(offset / DIMG_SECTOR_SIZE));
        return ~0ULL;
    }
    value = offset / DIMG_SECTOR_SIZE;
    // Kept for RollbackBlock, which cuts the file here if the new grain has to be undone.
    m_LastNewBlockOffset = offset;
    return offset;
}

DiskImageResult VMDKSparseImage::WriteOffset(uint32_t index, uint64_t value)
{
    // The limit is the number of entries in the tables, which can exceed the number of grains: 513
    // grains need 2 tables and so 1024 entries.
    if ((uint64_t)index >= GTCount() * m_Header.numGTEsPerGT) {
        ZLV_LOG(0, "dimg", "Error: grain %u is beyond the grain tables of '%s'", index, PathText(m_Path));
        return DiskImageResult::InvalidOffset;
    }
    // Table positions come back in sectors; the base class call takes bytes.
    uint64_t primary = 0, redundant = 0;
    DiskImageResult code = GetBATOffsets(&primary, &redundant);
    if (failed(code))
        return code;
    // A copy whose directory is absent has no tables to update.
    DiskImageResult result = DiskImageResult::Ok;
    if (m_Header.gdOffset) {
        code = CStructImage::WriteOffset(primary * DIMG_SECTOR_SIZE, index, value);
        if (failed(code))
            result = code;
    }
    if (m_Header.rgdOffset) {
        code = CStructImage::WriteOffset(redundant * DIMG_SECTOR_SIZE, index, value);
        // The second copy is written even if the first failed, and the first error is the one
        // reported.
        if (failed(code) && !failed(result))
            result = code;
    }
    return result;
}

DiskImageResult VMDKSparseImage::UpdateOffset(uint32_t index, uint64_t value)
{
    // Goes through the two-copy WriteOffset, so that a single changed entry can't leave the
    // primary and redundant tables different.
    return WriteOffset(index, value);
}

// This hook and the next two match the zero prefix, postfix and footer sizes set in
// FillStructInfo; a size that becomes nonzero there needs its hook filled in here.
int VMDKSparseImage::FillPrefix(void*)
{
    return 0;
}

int VMDKSparseImage::FillPostfix(void*)
{
    return 0;
}

int VMDKSparseImage::FillFooter(void*)
{
    return 0;
}

bool VMDKSparseImage::IsImageEmpty()
{
    uint64_t bat = 0, dataStart = 0;
    if (failed(GetOffsets(bat, dataStart)))
        return false;
    // Grains are appended from the data start, so a file that ends exactly there holds none.
    // Create must therefore not write past overHead.
    return GetFileSize() == dataStart * DIMG_SECTOR_SIZE;
}

DiskImageResult VMDKSparseImage::RollbackBlock()
{
    // Zero means there is no new grain to take back, since a real one lies behind the metadata.
    if (m_LastNewBlockOffset == 0) {
        ZLV_LOG(0, "dimg", "Error: invalid parameter stored for block rollback");
        return DiskImageResult::InvalidArg;
    }
    if (!m_pFile || !m_pFile->SetEndOfFile(m_LastNewBlockOffset)) {
        ZLV_LOG(0, "dimg", "Error: failed to truncate file at rollback new block creation");
        return DiskImageResult::SetEof;
    }
    // Cleared after a successful cut, so a second call is refused and can't truncate grains added
    // elsewhere. Only the file length is restored; the table entry is not touched here.
    m_LastNewBlockOffset = 0;
    return DiskImageResult::Ok;
}

DiskImageResult VMDKSparseImage::UpdateBATSync(uint64_t sector, uint64_t value)
{
    // Here sector is a position on the virtual disk, not in the file, so capacity is its limit.
    if (sector >= m_Header.capacity) {
        ZLV_LOG(0, "dimg", "Error: UpdateBATSync failed, wrong image offset %llu, image size %llu",
                (unsigned long long)sector, (unsigned long long)m_Header.capacity);
        return DiskImageResult::InvalidOffset;
    }
    return CStructImage::UpdateBATSync(sector, value);
}

DiskImageResult VMDKSparseImage::EnlargeOnOneBlock(uint64_t& sector)
{
    // The double-underscore forms work on the table state and are called with m_BATMutex held;
    // these public wrappers take it.
    QMutexLocker lock(&m_BATMutex);
    return __EnlargeOnOneBlock(sector);
}

DiskImageResult VMDKSparseImage::TruncateBlocks(uint32_t count)
{
    QMutexLocker lock(&m_BATMutex);
    return __TruncateBlocks(count);
}

// --- open and close --------------------------------------------------------------------------

DiskImageResult VMDKSparseImage::InitValues(const QString& path, uint32_t flags, bool create)
{
    if (path.isEmpty())
        return DiskImageResult::InvalidParam;
    // Close clears m_Path and m_Flags, so the previous image has to go before the new values are
    // set.
    CloseQuietly();
    m_Path = path;
    m_Flags = flags;
    const DiskImageResult code = OpenFile(path, flags, create, m_pCallback, m_pFile);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Init: Can't open file 0x%x", toZlvResult(code));
        return code;
    }
    // Defaults for a new image. Create completes them with sizes and offsets; Open replaces the
    // whole structure with what the file holds. A field added here needs a matching test in
    // CheckHeader if other values can't be handled.
    memset(&m_Header, 0, sizeof(m_Header));
    m_Header.magicNumber = kMagic;
    m_Header.version = kVersion;
    m_Header.flags = kFlagNewLineTest | kFlagRedundantGrainTable;
    m_Header.numGTEsPerGT = kGTEsPerGT;
    m_Header.singleEndLineChar = '\n';
    m_Header.nonEndLineChar = ' ';
    m_Header.doubleEndLineChar1 = '\r';
    m_Header.doubleEndLineChar2 = '\n';
    m_Header.compressAlgorithm = 0;
    return CStructImage::InitValues(path, flags, create);
}

// Logs why the header is not one this library reads; false then.
bool VMDKSparseImage::CheckHeader(const QString& path) const
{
    const SparseExtentHeader& h = m_Header;
    const QByteArray name = path.toUtf8();
    // The tests go from identity to geometry, and the first that fails sets the message.
    const char* fault = nullptr;
    if (h.magicNumber != kMagic || h.version != kVersion) {
        fault = "Error: VMDK image %s has invalid format";
    } else if (h.singleEndLineChar != '\n' || h.nonEndLineChar != ' ' || h.doubleEndLineChar1 != '\r' ||
               h.doubleEndLineChar2 != '\n') {
        // A copy made in text mode alters these line-end characters, so a mismatch beside a good
        // magic number is reported as corruption.
        fault = "Error: VMDK image %s was corrupted";
    } else if (!h.numGTEsPerGT || !h.grainSize || !h.capacity || (!h.rgdOffset && !h.gdOffset)) {
        // Zero fields have to be caught here, because a later test divides by grainSize.
        fault = "Error: VMDK image %s has invalid header";
    } else if (h.numGTEsPerGT != kGTEsPerGT) {
        // Logged on the spot because it needs a second argument.
        ZLV_LOG(0, "dimg", "Error: VMDK image %s has invalid header, wrong NumGTEsPerGT=%d", name.constData(),
                (int)h.numGTEsPerGT);
        return false;
    } else if ((h.flags & kFlagCompressed) || h.compressAlgorithm) {
        fault = "Error: VMDK image %s is compressed";
    } else if (h.grainSize > kMaxBlockBytes / DIMG_SECTOR_SIZE || DivUp(h.capacity, h.grainSize) > 0x100000000ULL) {
        // A grain is staged whole in memory, and grain numbers are 32-bit table indexes.
        fault = "Error: VMDK image %s has invalid header";
    } else if (((h.flags & kFlagRedundantGrainTable) ? h.rgdOffset : h.gdOffset) == 0) {
        // The copy of the tables that is read must exist.
        fault = "Error: VMDK image %s has invalid header";
    }
    if (!fault)
        return true;
    // fault serves as the format string, so each message assigned to it must have exactly one %s,
    // for the name.
    ZLV_LOG(0, "dimg", fault, name.constData());
    return false;
}

DiskImageResult VMDKSparseImage::Open(const QString& path, uint32_t flags)
{
    DiskImageResult code = InitValues(path, flags, false);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Error: initializing for the '%s' VMDK image", PathText(path));
        CloseQuietly();
        return code;
    }
    if (failed(ReadHeader(&m_Header, sizeof(m_Header)))) {
        ZLV_LOG(0, "dimg", "Error: read metadata failed");
        CloseQuietly();
        return DiskImageResult::ReadFailed;
    }
    if (!CheckHeader(path)) {
        CloseQuietly();
        return DiskImageResult::BadFormat;
    }
    // Comes after CheckHeader because FillStructInfo takes the block size and offsets from the
    // header.
    if (failed(InitStructured())) {
        ZLV_LOG(0, "dimg", "Error: structured disk data memory allocation failed at open after init.");
        CloseQuietly();
        return DiskImageResult::BufferFailed;
    }
    uint64_t bat = 0, dataStart = 0;
    code = GetOffsets(bat, dataStart);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Error: can't get correct offsets");
        CloseQuietly();
        return code;
    }
    if (flags & DIMG_OPEN_WRITE) {
        // The mark goes to disk before any grain is written, so an image whose writer dies still
        // shows it. A read-only open leaves the header as it is.
        m_Header.uncleanShutdown = 1;
        code = WriteHeader(&m_Header, sizeof(m_Header));
        if (failed(code)) {
            ZLV_LOG(0, "dimg", "Error: write to VMDK '%s' failed, err %x", PathText(path), toZlvResult(code));
            CloseQuietly();
            return DiskImageResult::WriteFailed;
        }
    }
    // Set once nothing can fail any more. Close rewrites the header only when this is true, so an
    // open that failed halfway can't mark an image clean.
    m_bOpenedCorrectly = true;
    SetDataStart(dataStart * DIMG_SECTOR_SIZE);
    SetDataEnd(GetFileSize());
    return DiskImageResult::Ok;
}

DiskImageResult VMDKSparseImage::Close()
{
    // Held to the end of the function, which is why the Locked variants are used throughout.
    QMutexLocker lock(&m_BATMutex);
    DiskImageResult result = DiskImageResult::Ok;
    if (IsOpened()) {
        if (m_bOpenedCorrectly && (m_Flags & DIMG_OPEN_WRITE)) {
            // Grains and tables reach the disk before the header calls the image clean; one that
            // lost a write keeps its unclean mark.
            if (m_bBATPageDirty)
                result = FlushOffsetsLocked();
            InvalidateOffsetsLocked();
            if (succeeded(result))
                result = CDiskImageBase::FlushCache();
            if (succeeded(result)) {
                // Reached only when the table page and the file were flushed without error.
                m_Header.uncleanShutdown = 0;
                result = WriteHeaderLocked(&m_Header, sizeof(m_Header));
                if (failed(result))
                    ZLV_LOG(0, "dimg", "Error: signature write failed %x", toZlvResult(result));
            }
            // A page that did not reach the disk is dropped, not retried below: it may hold the
            // header that calls the image clean.
            if (failed(result))
                m_bBATPageDirty = false;
        }
        InvalidateOffsetsLocked();
    }
    // The teardown runs whatever the result, and also when nothing was open, so the object can be
    // used again even after a failed Close. The first error is still returned.
    DeinitBase();
    InvalidateOffsetsLocked();
    DeinitValuesLocked();
    m_Path.clear();
    memset(&m_Header, 0, sizeof(m_Header));
    m_bOpenedCorrectly = false;
    m_Flags = 0;
    SetDataStart(0);
    SetDataEnd(~0ULL);
    return result;
}

DiskImageResult VMDKSparseImage::GetParameters(_Parameters& params)
{
    if (!IsOpened()) {
        ZLV_LOG(0, "dimg", "Error: disk \"%s\" is not opened, can't retrieve disk parameters. [0x%llx]",
                PathText(m_Path), (unsigned long long)(uintptr_t)m_pFile);
        return DiskImageResult::NotOpened;
    }
    // In sectors, and possibly more than was asked for: Create rounds the size up to whole grains,
    // so 1000 sectors with 128-sector grains come back as 1024.
    params.Size = m_Header.capacity;
    params.BlockSize = (uint32_t)m_Header.grainSize;
    params.Type = m_Header.descriptorSize ? DIMG_TYPE_VMDK_SPARSE : DIMG_TYPE_VMDK_SPARSE_NO_DESCRIPTOR;
    params.Name = m_Path;
    return DiskImageResult::Ok;
}

// --- creation --------------------------------------------------------------------------------

DiskImageResult VMDKSparseImage::WriteDirectory(uint64_t directory, const char* name)
{
    // Fills one directory with the sector numbers of the tables behind it. With 3 tables of 4
    // sectors, a directory at sector 1 takes one sector and gets the entries 2, 6 and 10. The
    // tables themselves are left as FillFileRange made them.
    const uint64_t count = GTCount();
    const uint64_t tableSectors = m_Header.numGTEsPerGT * sizeof(uint32_t) / DIMG_SECTOR_SIZE;
    const uint64_t firstTable = directory + GDSectors();
    const uint64_t limit = m_Header.overHead * DIMG_SECTOR_SIZE;
    IoBuffer page(static_cast<char*>(AllocIoBuffer(kPage)));
    if (!page)
        return DiskImageResult::BufferFailed;
    uint64_t position = directory * DIMG_SECTOR_SIZE;
    // Rounds down to a page start, which needs kPage to be a power of two.
    uint64_t pageOffset = position & ~(uint64_t)(kPage - 1);
    // The directory may begin in mid-page, behind the header, the descriptor or the other copy, so
    // the first page is read to keep what lies in front of it.
    if (!m_pFile->ReadAt(page.get(), kPage, nullptr, pageOffset))
        return DiskImageResult::ReadFailed;
    for (uint64_t j = 0; j < count; ++j, position += sizeof(uint32_t)) {
        const uint32_t entry = (uint32_t)(firstTable + j * tableSectors);
        memcpy(page.get() + (position - pageOffset), &entry, sizeof(entry));
        // A directory starts on a sector boundary and entries are 4 bytes, so an entry can't
        // straddle two pages and the equality is always met at a page's end.
        const bool pageFull = position + sizeof(uint32_t) - pageOffset == kPage;
        if (pageFull || j + 1 == count) {
            // Never past the metadata: the file holds exactly overHead sectors when created.
            const uint32_t length = (uint32_t)std::min<uint64_t>(kPage, limit - pageOffset);
            if (!m_pFile->WriteAt(page.get(), length, nullptr, pageOffset)) {
                ZLV_LOG(0, "dimg", "Error: write to VMDK '%s' failed, err %d", name, DiskImageHost::GetLastError());
                return DiskImageResult::WriteFailed;
            }
            pageOffset += kPage;
            // Later pages start from zeros, not from the file, so each directory must be written
            // before anything that shares its later pages.
            memset(page.get(), 0, kPage);
        }
    }
    return DiskImageResult::Ok;
}

DiskImageResult VMDKSparseImage::Create(const _Parameters& params, uint32_t flags, const Callbacker& progress)
{
    if (!(flags & DIMG_OPEN_WRITE)) {
        ZLV_LOG(0, "dimg", "Error: can't create VMDK sparsed image without write access specified");
        return DiskImageResult::InvalidParam;
    }
    const uint64_t grain = params.BlockSize;
    // The last test keeps the rounding of Size up to whole grains below from overflowing 64 bits.
    if (grain == 0 || grain * DIMG_SECTOR_SIZE > kMaxBlockBytes || params.Size == 0 ||
        params.Size > ~0ULL - (grain - 1)) {
        ZLV_LOG(0, "dimg", "Error: invalid size %llu or grain size %u for VMDK image",
                (unsigned long long)params.Size, params.BlockSize);
        return DiskImageResult::InvalidParam;
    }
    const QString& name = params.Name;
    DiskImageResult code = InitValues(name, flags, true);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Error: can't init values for VMDK image %s", PathText(name));
        return code;
    }
    const QByteArray nameText = name.toUtf8();
    IoBuffer descriptor;
    // For use only after InitValues has succeeded, as it deletes the file. The file is closed
    // before removal, and m_bOpenedCorrectly is still false, so Close writes no header. name
    // refers to params and outlives the clearing of m_Path.
    auto fail = [&](DiskImageResult result) {
        DeinitValues();
        CloseQuietly();
        QFile::remove(name);
        return result;
    };

    // The new file keeps this mark until Close clears it, just as after a writable Open.
    m_Header.uncleanShutdown = 1;
    m_Header.grainSize = grain;
    // Must be set, with grainSize, before GDSectors and GTSectors are used for the layout below.
    m_Header.capacity = DivUp(params.Size, grain) * grain;
    if (params.Type == DIMG_TYPE_VMDK_SPARSE) {
        descriptor.reset(static_cast<char*>(AllocIoBuffer(kDescriptorBytes)));
        if (!descriptor) {
            ZLV_LOG(0, "dimg", "Error: memory allocation failed");
            ZLV_LOG(0, "dimg", "Error: can't create embedded descriptor");
            return fail(DiskImageResult::BufferFailed);
        }
        code = BuildDescriptor(descriptor.get(), kDescriptorBytes, m_Header.capacity, QFileInfo(name).fileName());
        if (failed(code)) {
            ZLV_LOG(0, "dimg", "Error: can't create embedded descriptor");
            return fail(code);
        }
        m_Header.descriptorOffset = 1;
        m_Header.descriptorSize = kDescriptorSectors;
    } else if (params.Type == DIMG_TYPE_VMDK_SPARSE_NO_DESCRIPTOR) {
        m_Header.descriptorOffset = 0;
        m_Header.descriptorSize = 0;
    } else {
        ZLV_LOG(0, "dimg", "Error: invalid image type: %d", (int)params.Type);
        return fail(DiskImageResult::InvalidParam);
    }
    // Layout: header, optional descriptor, redundant directory and tables, primary directory and
    // tables, padding to a grain. Without a descriptor and with one table, rgdOffset is 1,
    // gdOffset is 1 + 1 + 4 = 6 and the metadata ends at 11; 128-sector grains make overHead 128.
    m_Header.rgdOffset = 1 + m_Header.descriptorSize;
    m_Header.gdOffset = m_Header.rgdOffset + GDSectors() + GTSectors();
    m_Header.overHead = DivUp(m_Header.gdOffset + GDSectors() + GTSectors(), grain) * grain;
    // Tests the fully allocated size now, so that a disk that could not be filled is refused at
    // creation instead of failing on a later write.
    if (m_Header.capacity + m_Header.overHead > kMaxTableSector) {
        ZLV_LOG(0, "dimg", "Error: required size %llu is too big for VMDK image", (unsigned long long)m_Header.capacity);
        return fail(DiskImageResult::InvalidArg);
    }
    // Only the metadata needs room at this point; grains take space when they are added.
    if (!IDiskImage::IsSpaceEnough(name, m_Header.overHead * DIMG_SECTOR_SIZE))
        return fail(DiskImageResult::NoSpace);
    if (failed(InitStructured())) {
        ZLV_LOG(0, "dimg", "Error: memory allocation failed");
        return fail(DiskImageResult::BufferFailed);
    }
    code = FillFileRange(0, m_Header.overHead, progress);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Error: FillFileRange failed [%x]", toZlvResult(code));
        return fail(code);
    }
    IoBuffer head(static_cast<char*>(AllocIoBuffer(kPage)));
    if (!head) {
        ZLV_LOG(0, "dimg", "Error: memory allocation failed");
        return fail(DiskImageResult::BufferFailed);
    }
    memcpy(head.get(), &m_Header, sizeof(m_Header));
    // Capped at the metadata size, because a longer write would extend the file and IsImageEmpty
    // would no longer hold.
    const uint32_t headLength = (uint32_t)std::min<uint64_t>(kPage, m_Header.overHead * DIMG_SECTOR_SIZE);
    // This write can run past the header over the descriptor and directories, so it has to come
    // before them.
    if (!m_pFile->WriteAt(head.get(), headLength, nullptr, 0)) {
        ZLV_LOG(0, "dimg", "Error: write header to VMDK '%s' failed, err %d", nameText.constData(),
                DiskImageHost::GetLastError());
        return fail(DiskImageResult::WriteFailed);
    }
    if (descriptor && !m_pFile->WriteAt(descriptor.get(), kDescriptorBytes, nullptr,
                                        m_Header.descriptorOffset * DIMG_SECTOR_SIZE)) {
        ZLV_LOG(0, "dimg", "Error: write embedded descriptor to VMDK '%s' failed, err %d", nameText.constData(),
                DiskImageHost::GetLastError());
        return fail(DiskImageResult::WriteFailed);
    }
    // In file order: if the two directories share a page, the second call reads back and keeps
    // what the first wrote.
    for (const uint64_t directory : {m_Header.rgdOffset, m_Header.gdOffset}) {
        code = WriteDirectory(directory, nameText.constData());
        if (failed(code))
            return fail(code);
    }
    // Last chance for the receiver to cancel; a refusal deletes the finished file.
    if (progress.HasReceiver() && !progress.Exec(1000)) {
        ZLV_LOG(0, "dimg", "Error: interrupting create at completion");
        return fail(DiskImageResult::Interrupted);
    }
    code = FlushCache();
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Error: flush failed, 0x%x", toZlvResult(code));
        return fail(code);
    }
    // The same position GetOffsets would give, since the primary directory is the later one in
    // this layout.
    SetDataStart(m_Header.overHead * DIMG_SECTOR_SIZE);
    SetDataEnd(GetFileSize());
    m_bOpenedCorrectly = true;
    return DiskImageResult::Ok;
}
