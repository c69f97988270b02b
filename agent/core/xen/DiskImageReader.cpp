#include "agent/core/xen/DiskImageReader.h"

namespace DiskImageFile {

std::unique_ptr<CBlockDeviceReader> makeSourceDiskReader(const QByteArray& path)
{
    CBlockDevice::OpenParams params;
    params.path = path;
    params.readOnly = true;
    return std::make_unique<CBlockDeviceReader>(params);
}

CAbstractDiskImageReader::~CAbstractDiskImageReader()
{
    m_pDisk.reset();
    m_pReader->Close();
}

Zolvane::Kestrune::IAbstractDiskImage* CAbstractDiskImageReader::OpenDisk()
{
    if (m_pReader->Open() != Global::ErrorSuccess)
        return nullptr;
    std::unique_ptr<CIoDiskImage> io = m_pReader->CreateIo();
    if (!io)
        return nullptr;
    m_pDisk = std::make_unique<CAbstractDiskImageByIface>(std::move(io));
    return m_pDisk.get();
}

void CAbstractDiskImageReader::CloseDisk()
{
    m_pDisk.reset();
    m_pReader->Close();
}

}   // namespace DiskImageFile
