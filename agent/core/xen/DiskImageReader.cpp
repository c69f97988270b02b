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
    CloseDisk();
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
    // A source is opened read-only: a failed close loses nothing of the copy, and the close logs it.
    static_cast<void>(m_pReader->Close());
}

}   // namespace DiskImageFile
