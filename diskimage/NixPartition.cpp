#include "diskimage/NixPartition.h"

#include "common/Logger.h"
#include "platform/fileio/ICommonFile.h"

CDiskImageBase* CreateNixPartition(uint32_t)
{
    return new CNixPartition;
}

CNixPartition::CNixPartition()
{
    Close();
}

CNixPartition::~CNixPartition()
{
    Close();
}

void CNixPartition::Release()
{
    delete this;
}

ZLV_RESULT CNixPartition::Open(const QString& path, uint32_t flags)
{
    if (path.isEmpty())
        return DIMG_E_INVALID_PARAM;
    Close();
    m_Flags = flags | DIMG_OPEN_DEFAULT_FILE_KIND;
    m_Path = path;
    ZLV_RESULT code = FillDevInfo();
    if (ZLV_FAILED(code)) {
        ZLV_LOG(0, "dimg", "Error filling device info 0x%x", code);
        return code;
    }
    if (flags & DIMG_OPEN_FAKE) {
        ZLV_LOG(0, "dimg", "Open: fake open of device %s", path.toLocal8Bit().constData());
        return 0;
    }
    code = Unmount();
    if (ZLV_FAILED(code)) {
        ZLV_LOG(0, "dimg", "Error unmounting device 0x%x", code);
        return code;
    }
    code = OpenFile(path, m_Flags, false, m_pCallback, m_pFile);
    if (ZLV_FAILED(code)) {
        ZLV_LOG(0, "dimg", "Open: '%s' device open error. (0x%x)", path.toLocal8Bit().constData(), code);
        Close();
        return code;
    }
    SetCachingPolicy(ZLV_CACHING_SEQUENTIAL);   // refused by a device; kept for hosts that take it
    SetDataEnd(m_Params.Size * DIMG_SECTOR_SIZE);
    return 0;
}

ZLV_RESULT CNixPartition::Close()
{
    const ZLV_RESULT code = CPlainImage::Close();
    if (m_bUnmounted)
        Mount();
    return code;
}

ZLV_RESULT CNixPartition::Unmount()
{
    m_bUnmounted = true;
    return 0;
}

ZLV_RESULT CNixPartition::Mount()
{
    m_bUnmounted = false;
    return 0;
}
