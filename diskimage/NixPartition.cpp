/*
 * Opens a partition device as a plain image and tracks whether its volume counts as unmounted.
 * Open closes what was open, fills the device parameters, sets the unmounted state, opens the file
 * and last derives the data end from the sector count. Close undoes the state through Mount once
 * the file is closed.
 */
#include "diskimage/NixPartition.h"

#include "common/Logger.h"
#include "platform/fileio/ICommonFile.h"

CDiskImageBase* CreateNixPartition(uint32_t)
{
    return new CNixPartition;
}

CNixPartition::CNixPartition()
{
    CloseQuietly();
}

CNixPartition::~CNixPartition()
{
    CloseQuietly();
}

void CNixPartition::Release()
{
    delete this;
}

DiskImageResult CNixPartition::Open(const QString& path, uint32_t flags)
{
    if (path.isEmpty())
        return DiskImageResult::InvalidParam;
    CloseQuietly();
    m_Flags = flags | DIMG_OPEN_DEFAULT_FILE_KIND;
    m_Path = path;
    DiskImageResult code = FillDevInfo();
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Error filling device info 0x%x", toZlvResult(code));
        return code;
    }
    // The parameters are already filled here, so a fake open can still report the size, while
    // m_bUnmounted is not set by it.
    if (flags & DIMG_OPEN_FAKE) {
        ZLV_LOG(0, "dimg", "Open: fake open of device %s", path.toLocal8Bit().constData());
        return DiskImageResult::Ok;
    }
    code = Unmount();
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Error unmounting device 0x%x", toZlvResult(code));
        return code;
    }
    code = OpenFile(path, m_Flags, false, m_pCallback, m_pFile);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "Open: '%s' device open error. (0x%x)", path.toLocal8Bit().constData(), toZlvResult(code));
        CloseQuietly();
        return code;
    }
    static_cast<void>(SetCachingPolicy(ZLV_CACHING_SEQUENTIAL));   // refused by a device; kept for hosts that take it
    SetDataEnd(m_Params.Size * DIMG_SECTOR_SIZE);
    return DiskImageResult::Ok;
}

DiskImageResult CNixPartition::Close()
{
    // The file is closed before mounting, and Mount runs even when that close failed. If both
    // fail, the caller gets the code of the close.
    const DiskImageResult code = CPlainImage::Close();
    if (!m_bUnmounted)
        return code;
    // A volume left unmounted is the user's to hear about when the close itself went well.
    const DiskImageResult mounted = Mount();
    return failed(code) ? code : mounted;
}

DiskImageResult CNixPartition::Unmount()
{
    m_bUnmounted = true;
    return DiskImageResult::Ok;
}

DiskImageResult CNixPartition::Mount()
{
    m_bUnmounted = false;
    return DiskImageResult::Ok;
}
