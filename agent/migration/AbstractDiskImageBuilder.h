#pragma once
// Presents a connected remote image builder to the disk API as the factory of a clone's
// destination disks. Made with new for each clone; the disk API owns it and gives it back
// through Release.

#include <memory>

#include "agent/migration/AbstractDiskImageByIface.h"
#include "agent/migration/IDiskImageBuilder.h"
#include "platform/kestrune/IAbstractDiskImageBuilder.h"

namespace DiskImageFile {

class CAbstractDiskImageBuilder : public Zolvane::Kestrune::IAbstractDiskImageBuilder {
public:
    // The builder is not owned: the clone's client holds it for longer.
    explicit CAbstractDiskImageBuilder(IDiskImageBuilder& builder) : m_Builder(builder) {}
    ~CAbstractDiskImageBuilder() override;

    // Null when the remote create fails; the current disk then stays as it was.
    Zolvane::Kestrune::IAbstractDiskImage* CreateDisk(uint64_t size) override;
    void CloseDisk() override;
    void Release() override;

private:
    IDiskImageBuilder& m_Builder;
    std::unique_ptr<CAbstractDiskImageByIface> m_pCurrentDisk;
};

}   // namespace DiskImageFile
