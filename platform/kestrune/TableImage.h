#pragma once
// A sector source seen as an image of the disk image library, so that its partition-table walk
// reads the disk API's disks. Image sectors are the source's own sectors: LBAs of the tables of a
// disk with 4096-byte sectors address 4096-byte sectors. Read-only.

#include "diskimage/DiskImagePlain.h"
#include "platform/kestrune/SectorSource.h"

namespace Zolvane {
namespace Kestrune {

class CTableImage : public CPlainImage {
public:
    explicit CTableImage(ISectorSource& source);

    DiskImageResult ReadDirect(void* buffer, uint32_t length, uint64_t fileSector) override;
    DiskImageResult WriteDirect(void* buffer, uint32_t length, uint64_t fileSector) override;
    DiskImageResult GetParameters(_Parameters& params) override;
    QString GetName() const override;
    // Owned by its maker, never released through the library.
    void Release() override {}

private:
    ISectorSource& m_Source;
};

}   // namespace Kestrune
}   // namespace Zolvane
