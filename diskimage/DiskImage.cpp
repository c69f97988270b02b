/*
 * Turns a numeric image type into a concrete image object and drives its opening or creation.
 * OpenImage and CreateImage both go through CreateImageClass, which looks the type up in one
 * driver table, attaches the parent callback and leaves the file work to the object's own Open or
 * Create. When the type is to be guessed, short-lived objects are opened first until one accepts
 * the path. On failure the object is released here, so a caller gets either a usable image it must
 * release or null with a code. Disk geometry, free space and progress scaling are handled here
 * too.
 */
#include "diskimage/IDiskImage.h"

#include <new>

#include "common/Logger.h"
#include "diskimage/DiskImageBase.h"
#include "diskimage/DiskImageComp.h"
#include "diskimage/DiskImageHost.h"
#include "diskimage/DiskImagePlain.h"
#include "diskimage/NixPartition.h"
#include "diskimage/PhysicalHdd.h"
#include "diskimage/VHDDynamic.h"
#include "diskimage/VMDKSparseImage.h"

namespace {

// One line per image type the factory makes; a new format adds its line here.
struct ImageDriver {
    uint32_t type;
    CDiskImageBase* (*create)(uint32_t type);
};

// Several types may share a creator: four of them end in CreatePlainImage, which gets the type as
// an argument and can tell them apart. A type without a row is refused by CreateImageClass and
// skipped by GuessImageType.
const ImageDriver kDrivers[] = {
    {DIMG_TYPE_PLAIN, CreatePlainImage},
    {DIMG_TYPE_EXPANDING, CreateCompImage},
    {DIMG_TYPE_BOOTCAMP_PLAIN, CreatePlainImage},
    {DIMG_TYPE_VMDK_FLAT, CreatePlainImage},
    {DIMG_TYPE_VMDK_FLAT_DESCRIPTOR, CreatePlainImage},
    {DIMG_TYPE_PHYSICAL_DISK, CreatePhysicalHdd},
    {DIMG_TYPE_PARTITION, CreateNixPartition},
    {DIMG_TYPE_VHD_DYNAMIC, CreateVHDDynamicImage},
    {DIMG_TYPE_VMDK_SPARSE, CreateVMDKSparseImage},
    {DIMG_TYPE_VMDK_SPARSE_NO_DESCRIPTOR, CreateVMDKSparseImage},
};

const ImageDriver* FindDriver(uint32_t type)
{
    for (const ImageDriver& driver : kDrivers)
        if (driver.type == type)
            return &driver;
    return nullptr;
}

// The formats a guess tries, in order, with the open flags and whether any success counts or only 0.
struct GuessStep {
    uint32_t type;
    uint32_t flags;
    bool anySuccess;
};

// Order matters, because the first accepted format ends the search. The plain step comes last and
// accepts only an exact Ok, so a success code that carries a reservation does not make a file
// plain.
const GuessStep kGuessSteps[] = {
    {DIMG_TYPE_EXPANDING, DIMG_OPEN_READ | DIMG_OPEN_SKIP_CLOSE_CHECK, true},
    {DIMG_TYPE_PLAIN, DIMG_OPEN_READ, false},
};

}  // namespace

// Writes *result only on failure, so callers set it to Ok beforehand, and result must not be null.
// A creator signals lack of memory by throwing std::bad_alloc; the pointer it returns is used at
// once and must not be null.
IDiskImage* CreateImageClass(uint32_t type, IImageCallback* parent, DiskImageResult* result)
{
    ZLV_LOG(3, "dimg", "Creating image class type %u", type);
    const ImageDriver* driver = FindDriver(type);
    if (!driver) {
        *result = DiskImageResult::InvalidParam;
        return nullptr;
    }
    CDiskImageBase* image = nullptr;
    try {
        image = driver->create(type);
    } catch (const std::bad_alloc&) {
        *result = DiskImageResult::NoMemory;
        return nullptr;
    }
    image->SetParent(parent);
    return image;
}

bool IDiskImage::IsStructuredImage(uint32_t type)
{
    return type == DIMG_TYPE_EXPANDING || type == DIMG_TYPE_VMDK_SPARSE || type == DIMG_TYPE_VMDK_SPARSE_NO_DESCRIPTOR;
}

bool IDiskImage::IsPhysicalType(uint32_t type)
{
    // A range test with both ends included: it depends on the numeric order of the type constants,
    // so a constant inserted between these two becomes physical as well.
    return type >= DIMG_TYPE_PHYSICAL_DISK && type <= DIMG_TYPE_BOOTCAMP_PARTITION;
}

bool IDiskImage::IsBootcampType(uint32_t type)
{
    return type >= DIMG_TYPE_BOOTCAMP_DISK && type <= DIMG_TYPE_BOOTCAMP_PLAIN;
}

// Picks the largest of the four head counts that divides the value evenly: 24 is not a multiple of
// 16 but is of 8, so it gives 8. An odd value gives -1, which ConvertToCHS must handle.
int CalcHeads(uint64_t sectors)
{
    for (int heads : {16, 8, 4, 2})
        if (sectors % heads == 0)
            return heads;
    ZLV_LOG(0, "dimg", "Unable to determine heads count from size %llu", (unsigned long long)sectors);
    return -1;
}

void IDiskImage::ConvertToCHS(uint64_t sectors, _CHSData& chs)
{
    // In this range the geometry is fixed at 16 heads of 63 sectors, 1008 per cylinder, and the
    // division rounds down: 2000000 sectors give 1984 cylinders, which cover 1999872 sectors.
    if (sectors >= 1032193 && sectors <= 16777215) {
        chs.Sectors = 63;
        chs.Heads = 16;
        chs.Cylinders = (uint32_t)(sectors / 1008);
        return;
    }
    uint32_t perTrack = 0;
    // Outside the fixed range the track size must divide the disk exactly. For 16777216 sectors 63
    // fails and 32 fits, leaving 524288 tracks, hence 16 heads and 32768 cylinders.
    for (uint32_t candidate : {63u, 32u, 16u, 8u}) {
        if (sectors % candidate == 0) {
            perTrack = candidate;
            break;
        }
    }
    const int heads = perTrack ? CalcHeads(sectors / perTrack) : 0;
    if (!perTrack)
        ZLV_LOG(0, "dimg", "Can't determine sectors count for size %llu", (unsigned long long)sectors);
    // With no even split, one head and one sector per track make the cylinder count equal the
    // sector count, as for 1000001 sectors.
    if (heads <= 0) {
        chs.Sectors = 1;
        chs.Heads = 1;
        chs.Cylinders = (uint32_t)sectors;
        return;
    }
    chs.Sectors = perTrack;
    chs.Heads = (uint32_t)heads;
    chs.Cylinders = (uint32_t)(sectors / perTrack / (uint32_t)heads);
}

DiskImageResult IDiskImage::GuessImageType(const QString& path, uint32_t& type)
{
    // Overwritten before any probing, so after a failure the caller's earlier value is gone. The
    // code returned then is that of the last format tried.
    type = 0x80000000u;
    try {
        DiskImageResult code = DiskImageResult::InvalidParam;
        for (const GuessStep& step : kGuessSteps) {
            // Formats not built into this library are not candidates.
            if (!FindDriver(step.type))
                continue;
            DiskImageResult factoryCode = DiskImageResult::Ok;
            IDiskImage* image = CreateImageClass(step.type, nullptr, &factoryCode);
            if (!image)
                return factoryCode;
            code = image->Open(path, step.flags);
            const bool recognised = step.anySuccess ? succeeded(code) : code == DiskImageResult::Ok;
            if (recognised) {
                type = step.type;
                // Only the type was asked for; nothing was written through this image.
                static_cast<void>(image->Close());
                image->Release();
                return DiskImageResult::Ok;
            }
            image->Release();
        }
        return code;
    } catch (...) {
        return DiskImageResult::BufferFailed;
    }
}

namespace {

IDiskImage* OpenImageWithCode(const QString& path, uint32_t flags, uint32_t type, IImageCallback* parent, DiskImageResult& code)
{
    // The guess replaces the local type, so the repair test below also applies to a guessed
    // expanding image.
    if (type == DIMG_TYPE_GUESS) {
        code = IDiskImage::GuessImageType(path, type);
        if (failed(code))
            return nullptr;
    }
    IDiskImage* image = CreateImageClass(type, parent, &code);
    if (!image)
        return nullptr;
    code = image->Open(path, flags);
    // Only a read-only request for an expanding image gets the repair round. It runs on the same
    // object: open for writing, close, then open again with the caller's flags, so the caller
    // still ends up with read-only access.
    if (code == DiskImageResult::NotClosedCorrectly && type == DIMG_TYPE_EXPANDING &&
        !(flags & DIMG_OPEN_WRITE)) {
        // A write-access open lets the format repair and clear its in-use mark.
        if (failed(image->Open(path, flags | DIMG_OPEN_WRITE))) {
            code = DiskImageResult::NotClosedCorrectly;
        } else {
            // The repairing open's close; the read-only open that follows says whether it held.
            static_cast<void>(image->Close());
            code = image->Open(path, flags);
        }
    }
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Error 0x%x when opening the disk. Releasing image.", toZlvResult(code));
        image->Release();
        return nullptr;
    }
    return image;
}

}  // namespace

IDiskImage* IDiskImage::OpenImage(const QString& path, uint32_t flags, uint32_t type, DiskImageResult* result,
                                  IImageCallback* parent)
{
    ZLV_LOG(3, "dimg", "Open image %s. Type %u", path.toUtf8().constData(), type);
    DiskImageResult code = DiskImageResult::Ok;
    IDiskImage* image = OpenImageWithCode(path, flags, type, parent, code);
    // The result pointer is optional, so the work is done on a local code and copied out at the
    // end.
    if (result)
        *result = code;
    return image;
}

IDiskImage* IDiskImage::CreateImage(const _Parameters& params, uint32_t flags, const Callbacker& progress,
                                    DiskImageResult* result, IImageCallback* parent)
{
    DiskImageResult code = DiskImageResult::Ok;
    IDiskImage* image = CreateImageClass(params.Type, parent, &code);
    if (image) {
        code = image->Create(params, flags, progress);
        if (failed(code)) {
            ZLV_LOG(0, "dimg", "Error 0x%x when creating the disk. Releasing image.", toZlvResult(code));
            image->Release();
            image = nullptr;
        }
    }
    if (result)
        *result = code;
    return image;
}

bool IDiskImage::IsSpaceEnough(const QString& path, uint64_t bytes)
{
    const uint64_t available = DiskImageHost::GetFreeSpaceByName(path);
    // The comparison is strict: a request for exactly the free amount is refused.
    if (available > bytes)
        return true;
    ZLV_LOG(0, "dimg", "File %s creation canceled. No space left. Req: %llu Free: %llu", path.toUtf8().constData(),
            (unsigned long long)bytes, (unsigned long long)available);
    return false;
}

bool Callbacker::Exec(int value) const
{
    if (!m_pfnCallback && !m_pParent)
        return true;
    // Scales the progress of several consecutive parts into one total. With two parts, starting
    // from zero, reports of 500 and 1000 become 250 and 500; a drop to 0 starts the second part,
    // whose 500 and 1000 become 750 and 1000. Negative values skip the scaling and reach the
    // receiver unchanged.
    if (m_nParts >= 2 && value >= 0) {
        if (value < m_nLast) {
            // A new part starts again at 0.
            m_nLast = value;
            return true;
        }
        const int delta = value - m_nLast;
        m_nLast = value;
        m_nDone += (int)((unsigned)delta / m_nParts);
        value = m_nDone;
    }
    // The function pointer wins over the parent. A parent runs its own Exec, so nested operations
    // are scaled once at each level.
    if (m_pfnCallback)
        return m_pfnCallback(value, m_pData);
    return m_pParent->Exec(value);
}
