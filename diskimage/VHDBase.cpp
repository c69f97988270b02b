/*
 * Opens a VHD file and keeps its footer in two forms: the bytes as read, and a copy in host byte
 * order for calculations. InitVHD opens the file, reads the footer copy at offset 0, checks the
 * cookie and only then converts. DeinitVHD closes the file again, and GetParameters reports from
 * the converted copy.
 */
#include "diskimage/VHDBase.h"

#include <string.h>

#include <QtEndian>

#include "common/Logger.h"
#include "platform/fileio/ICommonFile.h"

VHDBase::VHDBase()
{
    memset(&m_Footer, 0, sizeof(m_Footer));
    memset(&m_RawFooter, 0, sizeof(m_RawFooter));
}

VHDBase::~VHDBase() = default;

uint32_t VHDBase::Checksum(const uint8_t* data, uint32_t length)
{
    // The sum wraps modulo 2^32. Bytes 1 and 2 add up to 3, which gives 0xFFFFFFFC.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i)
        sum += data[i];
    return ~sum;
}

// Swaps in place, so it must run once per fresh copy of the raw footer: on a little-endian host a
// second call would undo the first.
void VHDBase::ConvertFooter()
{
    Footer& f = m_Footer;
    f.features = qFromBigEndian(f.features);
    f.formatVersion = qFromBigEndian(f.formatVersion);
    f.dataOffset = qFromBigEndian<quint64>(f.dataOffset);
    f.timeStamp = qFromBigEndian(f.timeStamp);
    f.originalSize = qFromBigEndian<quint64>(f.originalSize);
    f.currentSize = qFromBigEndian<quint64>(f.currentSize);
    f.cylinders = qFromBigEndian(f.cylinders);
    f.diskType = qFromBigEndian(f.diskType);
    f.checksum = qFromBigEndian(f.checksum);
}

DiskImageResult VHDBase::InitVHD()
{
    if (m_Path.isEmpty())
        return DiskImageResult::InvalidParam;
    memset(&m_Footer, 0, sizeof(m_Footer));
    const DiskImageResult code = OpenFile(m_Path, m_Flags, false, m_pCallback, m_pFile);
    if (failed(code)) {
        ZLV_LOG(0, "dimg", "VHD Init: Can't open file 0x%x", toZlvResult(code));
        return code;
    }
    if (!m_pFile->ReadAt(&m_RawFooter, sizeof(m_RawFooter), nullptr, 0)) {
        ZLV_LOG(0, "dimg", "Error reading footer. [%u]", (unsigned)m_pFile->GetLastError());
        DeinitVHD();
        return DiskImageResult::ReadFailed;
    }
    // Only this copy gets converted; m_RawFooter must stay in file order because derived classes
    // write it back.
    memcpy(&m_Footer, &m_RawFooter, sizeof(m_Footer));
    if (memcmp(m_Footer.cookie, "conectix", sizeof(m_Footer.cookie)) != 0) {
        ZLV_LOG(0, "dimg", "Error, the cookie in VHD footer is not set");
        DeinitVHD();
        return DiskImageResult::BadFormat;
    }
    ConvertFooter();
    return DiskImageResult::Ok;
}

void VHDBase::DeinitVHD()
{
    memset(&m_Footer, 0, sizeof(m_Footer));
    if (m_pFile) {
        if (m_pFile->IsOpened())
            m_pFile->Close();
        DeinitBase();
    }
}

DiskImageResult VHDBase::GetParameters(_Parameters& params)
{
    if (!IsOpened()) {
        ZLV_LOG(0, "dimg", "VHD Disk \"%s\" is not opened, can't retrieve disk parameters. [0x%llx]",
                m_Path.toUtf8().constData(), (unsigned long long)(uintptr_t)m_pFile);
        return DiskImageResult::NotOpened;
    }
    // Bytes become whole sectors, and a remainder is dropped.
    params.Size = m_Footer.originalSize / DIMG_SECTOR_SIZE;
    params.BlockSize = 0;
    params.Type = 0;
    params.Name = m_Path;
    return DiskImageResult::Ok;
}
