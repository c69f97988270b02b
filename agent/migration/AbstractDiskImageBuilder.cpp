#include "agent/migration/AbstractDiskImageBuilder.h"

namespace DiskImageFile {

CAbstractDiskImageBuilder::~CAbstractDiskImageBuilder()
{
    CloseDisk();
}

Zolvane::Kestrune::IAbstractDiskImage* CAbstractDiskImageBuilder::CreateDisk(uint64_t size)
{
    if (m_Builder.Create(size) != Global::ErrorSuccess)
        return nullptr;
    std::unique_ptr<CIoDiskImage> io = m_Builder.CreateIo();
    if (!io)
        return nullptr;
    m_pCurrentDisk = std::make_unique<CAbstractDiskImageByIface>(std::move(io));
    return m_pCurrentDisk.get();
}

void CAbstractDiskImageBuilder::CloseDisk()
{
    m_pCurrentDisk.reset();
    m_Builder.Close();
}

void CAbstractDiskImageBuilder::Release()
{
    delete this;
}

}   // namespace DiskImageFile
