/*
 * Opens a whole disk device as a plain image. Open makes up to three full attempts; each opens the
 * path directly and, if that fails, asks the dispatcher process for descriptors and attaches them
 * to a file object. The disk size is then read through ioctl on the main handle, and the data end
 * is set from it. Operations that would resize or filter the image are refused, while Create and
 * FlushCache succeed without doing anything.
 */
#include "diskimage/PhysicalHdd.h"

#include <errno.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>

#include <new>

#include "common/Logger.h"
#include "diskimage/IPCFileOpen.h"
#include "platform/fileio/ICommonFile.h"

namespace {

constexpr int kOpenIterations = 3;
constexpr uint32_t kDiskBlockSize = 2048;
constexpr uint32_t kDispatcherHandles = 3;   // the main handle and two extra ones

// ATA IDENTIFY data, 256 little-endian words: the ones read here.
constexpr int kIdentifyWords = 256;
constexpr int kWordGeneral = 0;        // bit 15: ATAPI device
constexpr int kWordCommandSets = 83;   // bit 10: 48-bit addressing
// Low word first, as for the 48-bit count below.
constexpr int kWordLba28 = 60;         // two words
constexpr int kWordLba48 = 100;        // four words

}  // namespace

CDiskImageBase* CreatePhysicalHdd(uint32_t)
{
    return new CPhysicalHdd;
}

CPhysicalHdd::CPhysicalHdd() : CPlainImage(DIMG_TYPE_PLAIN) {}

CPhysicalHdd::~CPhysicalHdd()
{
    CloseQuietly();
}

void CPhysicalHdd::Release()
{
    delete this;
}

DiskImageResult CPhysicalHdd::Create(const _Parameters&, uint32_t, const Callbacker&)
{
    return DiskImageResult::Ok;
}

DiskImageResult CPhysicalHdd::FlushCache()
{
    return DiskImageResult::Ok;
}

DiskImageResult CPhysicalHdd::SetCachingPolicy(uint32_t)
{
    return DiskImageResult::NotSupported;
}

DiskImageResult CPhysicalHdd::FilterImage(const QString&, FilterAction, void*)
{
    return DiskImageResult::NotSupported;
}

DiskImageResult CPhysicalHdd::IncreaseCapacity(uint64_t, const Callbacker&)
{
    return DiskImageResult::NotSupported;
}

DiskImageResult CPhysicalHdd::DecreaseCapacity(uint64_t, const Callbacker&)
{
    return DiskImageResult::NotSupported;
}

ICommonFile* CPhysicalHdd::GetFile()
{
    return m_pFile;
}

// Any failure leads to another attempt, and the code of the last one is returned. Attempts do not
// build on each other, since each begins by closing what the one before left.
DiskImageResult CPhysicalHdd::Open(const QString& path, uint32_t flags)
{
    DiskImageResult code = DiskImageResult::Ok;
    for (int i = 0; i < kOpenIterations; ++i) {
        code = OpenIteration(path, flags);
        if (!failed(code))
            break;
    }
    return code;
}

DiskImageResult CPhysicalHdd::OpenIteration(const QString& path, uint32_t flags)
{
    CloseQuietly();
    if (path.isEmpty())
        return DiskImageResult::InvalidParam;
    // Has to be set before the parameters are filled: GetDiskSizeLin picks its ioctl from the
    // device name in m_Path.
    m_Path = path;
    m_Flags = flags;
    // Only an open for writing unmounts; reading leaves the volumes mounted.
    if (flags & DIMG_OPEN_WRITE) {
        const DiskImageResult code = UmountHDD();
        if (failed(code)) {
            ZLV_LOG(0, "dimg", "Umount failed for %s with %u", path.toLocal8Bit().constData(), (unsigned)code);
            return DiskImageResult::UnmountFailed;
        }
    }
    m_Flags |= DIMG_OPEN_DEFAULT_FILE_KIND;

    DiskImageResult code = OpenFile(path, m_Flags, false, m_pCallback, m_pFile);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Local open failed, try remotely via dispatcher (root)");
        // OpenFile gave no usable file, so an object is created here for the received descriptors
        // to be attached to.
        code = CreateFileAbstraction(m_Flags, m_pFile, m_pCallback);
        if (failed(code)) {
            ZLV_LOG(0, "dimg", "%s: 0x%x", "Create file abstraction failed", toZlvResult(code));
            CloseQuietly();
            return code;
        }
        // Each descriptor is fetched over a new client connection. The first becomes the main
        // handle, the others extra handles 1 and 2. All three are required: a failure on the last
        // one still gives up the attempt and closes the file.
        for (uint32_t i = 0; i < kDispatcherHandles; ++i) {
            CIPCFileOpen ipc;
            int fd = -1;
            code = ipc.InitAsClient(QString());
            if (!failed(code))
                code = ipc.ReceiveDescriptor(path, m_Flags, &fd);
            if (failed(code)) {
                ZLV_LOG(0, "dimg", "%s: 0x%x", "Open via dispatcher failed", toZlvResult(code));
                CloseQuietly();
                return code;
            }
            if (i == 0)
                m_pFile->AttachHandle(fd);
            else
                m_pFile->AttachExtraHandle(i, fd);
        }
    }

    code = FillDiskParameters();
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "%s: 0x%x", "Fill disk parameters failed", toZlvResult(code));
        CloseQuietly();
        return code;
    }
    // Depends on FillDiskParameters having set the size, which is in sectors, while the data end
    // is in bytes.
    SetDataEnd(m_Params.Size * DIMG_SECTOR_SIZE);
    return DiskImageResult::Ok;
}

// Volumes are remounted after the file is closed and whatever the close returned; the caller sees
// only the result of the close.
DiskImageResult CPhysicalHdd::Close()
{
    const DiskImageResult code = CPlainImage::Close();
    RemountHDD();
    return code;
}

DiskImageResult CPhysicalHdd::UmountHDD()
{
    m_UnmountedVolumes.clear();
    return DiskImageResult::Ok;
}

// A volume that fails to mount is logged and the loop goes on with the next. Clearing the list
// afterwards keeps a second Close from mounting the same volumes again.
void CPhysicalHdd::RemountHDD()
{
    for (const QString& volume : m_UnmountedVolumes) {
        ZLV_LOG(0, "dimg", "Re-mount volume %s", volume.toLocal8Bit().constData());
        const DiskImageResult code = CIPCFileOpen::MountVolume(volume);
        if (failed(code))
            ZLV_LOG(0, "dimg", "Re-mount %s via dispatcher failed: 0x%x", volume.toLocal8Bit().constData(), toZlvResult(code));
    }
    m_UnmountedVolumes.clear();
}

DiskImageResult CPhysicalHdd::GetDiskSize()
{
    // Zero stands for a size not yet known; a size already present is kept and the device is not
    // asked.
    if (m_Params.Size != 0)
        return DiskImageResult::Ok;
    const DiskImageResult code = GetDiskSizeLin();
    if (failed(code))
        ZLV_LOG(0, "dimg", "Can't get disk size [0x%x]", toZlvResult(code));
    return code;
}

DiskImageResult CPhysicalHdd::GetDiskSizeLin()
{
    // Without a file fd is -1, and the ioctl below then fails and returns an error.
    const int fd = m_pFile ? m_pFile->GetHandle(0, 0, 0) : -1;
    // The last path component: "/dev/hda" gives "hda". With no slash lastIndexOf returns -1, so
    // the whole path is taken. Names starting with "hd" are asked for IDENTIFY data, the others
    // for their size in bytes.
    const QString device = m_Path.mid(m_Path.lastIndexOf(QLatin1Char('/')) + 1);
    const QByteArray path = m_Path.toLocal8Bit();
    if (device.startsWith(QLatin1String("hd"))) {
        uint16_t* identity = new (std::nothrow) uint16_t[kIdentifyWords];
        if (!identity) {
            ZLV_LOG(0, "dimg", "Error allocating memory for IDENTIFY structure [%lu]",
                    (unsigned long)(kIdentifyWords * sizeof(uint16_t)));
            return DiskImageResult::BufferFailed;
        }
        if (ioctl(fd, HDIO_GET_IDENTITY, identity) != 0) {
            ZLV_LOG(0, "dimg", "HDIO_GET_IDENTITY ioctl failed for %s device. Reason %u.", path.constData(),
                    (unsigned)errno);
            delete[] identity;
            return DiskImageResult::IdentityMismatch;
        }
        DiskImageResult code = DiskImageResult::Ok;
        // A CD-ROM drive is rejected and the size stays unset; the code is returned below, after
        // the buffer is freed.
        if (identity[kWordGeneral] & 0x8000) {
            ZLV_LOG(0, "dimg", "HDIO_GET_IDENTITY CDROM detected.");
            code = DiskImageResult::InvalidParam;
        } else if (identity[kWordCommandSets] & 0x0400) {
            // Joins four 16-bit words from the highest, 103, down to 100. With word 101 = 0x7470,
            // word 100 = 0x6DB0 and the rest zero, the result is 0x74706DB0 = 1953525168 sectors.
            uint64_t sectors = 0;
            for (int w = 3; w >= 0; --w)
                sectors = sectors << 16 | identity[kWordLba48 + w];
            m_Params.Size = sectors;
        } else {
            // The cast comes before the shift so that a high word with its top bit set does not
            // overflow a signed int. Words 0x0FFF and 0xFFFF give 0x0FFFFFFF = 268435455 sectors.
            m_Params.Size = (uint32_t)identity[kWordLba28 + 1] << 16 | identity[kWordLba28];
        }
        delete[] identity;
        return code;
    }
    uint64_t bytes = 0;
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
        ZLV_LOG(0, "dimg", "BLKGETSIZE ioctl failed for %s device. Reason %u.", path.constData(), (unsigned)errno);
        return DiskImageResult::InvalidParam;
    }
    // BLKGETSIZE64 reports bytes; a remainder smaller than a sector is dropped.
    m_Params.Size = bytes / DIMG_SECTOR_SIZE;
    return DiskImageResult::Ok;
}

DiskImageResult CPhysicalHdd::GetDiskSizeWin()
{
    return DiskImageResult::NotImplemented;
}

DiskImageResult CPhysicalHdd::GetDiskSizeMac()
{
    return DiskImageResult::NotImplemented;
}

// Needs an open file, since the size comes from its handle. Type, block size and name are filled
// only once the size is known, so a failure leaves them untouched.
DiskImageResult CPhysicalHdd::FillDiskParameters()
{
    if (!IsOpened()) {
        ZLV_LOG(0, "dimg", "Can't fill real disk \"%s\" parameters, because it is not opened. [%p]",
                m_Path.toLocal8Bit().constData(), (void*)m_pFile);
        return DiskImageResult::NotOpened;
    }
    const DiskImageResult code = GetDiskSize();
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Can't determine disk parameters [0x%x]", toZlvResult(code));
        return code;
    }
    m_Params.Type = DIMG_TYPE_PHYSICAL_DISK;
    m_Params.BlockSize = kDiskBlockSize;
    m_Params.Name = m_Path;
    return DiskImageResult::Ok;
}
