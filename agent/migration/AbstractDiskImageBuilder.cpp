/*
 * Creates one destination image at a time through the remote builder and wraps its I/O object for
 * the disk API; closing drops the wrapper before the image.
 */
#include "agent/migration/AbstractDiskImageBuilder.h"

#include <utility>

namespace DiskImageFile {

CAbstractDiskImageBuilder::~CAbstractDiskImageBuilder()
{
    CloseDisk();
}

Zolvane::Kestrune::IAbstractDiskImage* CAbstractDiskImageBuilder::CreateDisk(uint64_t size)
{
    if (m_Builder.Create(size) != Global::ErrorSuccess)
        return nullptr;
    // Set before CreateIo, so an image whose I/O object could not be made still gets closed by
    // CloseDisk.
    m_bOpen = true;
    std::unique_ptr<CIoDiskImage> io = m_Builder.CreateIo();
    if (!io)
        return nullptr;
    m_pCurrentDisk = std::make_unique<CAbstractDiskImageByIface>(std::move(io));
    return m_pCurrentDisk.get();
}

void CAbstractDiskImageBuilder::CloseDisk()
{
    m_pCurrentDisk.reset();
    if (!std::exchange(m_bOpen, false))
        return;
    const AgentStatus closed = m_Builder.Close();
    if (closed != Global::ErrorSuccess && m_Closed == Global::ErrorSuccess)
        m_Closed = closed;
}

void CAbstractDiskImageBuilder::Release()
{
    delete this;
}

}   // namespace DiskImageFile
