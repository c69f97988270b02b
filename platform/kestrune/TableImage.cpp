/*
 * Turns sector-numbered reads into byte reads of a sector source after a range check, refuses
 * writes, and describes the source as a plain image.
 */
#include "platform/kestrune/TableImage.h"

namespace Zolvane {
namespace Kestrune {

CTableImage::CTableImage(ISectorSource& source) : CPlainImage(DIMG_TYPE_PLAIN), m_Source(source) {}

DiskImageResult CTableImage::ReadDirect(void* buffer, uint32_t length, uint64_t fileSector)
{
    // A table that points outside its disk is a bad table, not a failed read.
    const uint32_t ss = m_Source.SectorSize();
    // Widened before adding so that a length near 4 GiB cannot wrap; rounded up so that a partly
    // read last sector is checked too: 513 bytes at 512 per sector give 2.
    const uint64_t sectors = ((uint64_t)length + ss - 1) / ss;
    if (!m_Source.InRange(fileSector, sectors))
        return DiskImageResult::InvalidOffset;
    return ReadBytes(m_Source, fileSector * ss, length, buffer) ? DiskImageResult::Ok : DiskImageResult::ReadFailed;
}

DiskImageResult CTableImage::WriteDirect(void*, uint32_t, uint64_t)
{
    return DiskImageResult::WriteFailed;
}

DiskImageResult CTableImage::GetParameters(_Parameters& params)
{
    params = _Parameters();
    // In sectors, the unit of fileSector, not bytes.
    params.Size = m_Source.Sectors();
    params.Type = DIMG_TYPE_PLAIN;
    params.Name = GetName();
    return DiskImageResult::Ok;
}

QString CTableImage::GetName() const
{
    return QString::fromUtf8(m_Source.Name());
}

}   // namespace Kestrune
}   // namespace Zolvane
