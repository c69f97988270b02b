/*
 * Forwards the disk API's calls to the I/O object, reordering arguments and reducing each read or
 * write status to a bool, so the kind of error is lost to the caller.
 */
#include "agent/migration/AbstractDiskImageByIface.h"

namespace DiskImageFile {

// When the I/O object cannot give its parameters, out is left as it was.
bool CAbstractDiskImageByIface::GetDiskParameters(Zolvane::Kestrune::AbstractDiskImageParameters& out)
{
    DiskParameters params;
    if (!m_pIo->GetParams(params))
        return false;
    // Field by field: the two records agree in their fields, not in their padding.
    out.heads = params.heads;
    out.sectorsPerTrack = params.sectorsPerTrack;
    out.cylinders = params.cylinders;
    out.sectorSize = params.sectorSize;
    out.sizeInSectors = params.sizeInSectors;
    return true;
}

Zolvane::Kestrune::BiosLocus CAbstractDiskImageByIface::GetBiosMaxLocus()
{
    const UFdisk::BiosLocus locus = m_pIo->GetBiosMaxLocus();
    // Positional: the order must match the disk API's record.
    return {locus.sector, locus.head, locus.cylinder};
}

bool CAbstractDiskImageByIface::Read(uint64_t start, uint64_t count, void* buffer)
{
    return m_pIo->Read(start, buffer, count) == Global::ErrorSuccess;
}

bool CAbstractDiskImageByIface::Write(uint64_t start, uint64_t count, const void* buffer)
{
    return m_pIo->Write(start, buffer, count) == Global::ErrorSuccess;
}

bool CAbstractDiskImageByIface::Flush()
{
    return m_pIo->Flush();
}

}   // namespace DiskImageFile
