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
    // The builder is not owned: the clone's client holds it for longer. The disk API closes the
    // image after a copy and cannot hear of a failed close, which may mean that the image lost
    // what was written: the first failed close is kept in `closed`, which the caller owns and
    // reads once the disk API is done.
    CAbstractDiskImageBuilder(IDiskImageBuilder& builder, AgentStatus& closed) : m_Builder(builder), m_Closed(closed) {}
    ~CAbstractDiskImageBuilder() override;

    // Null when the remote create fails; the current disk then stays as it was.
    Zolvane::Kestrune::IAbstractDiskImage* CreateDisk(uint64_t size) override;
    // Closes the image if one is open.
    void CloseDisk() override;
    void Release() override;

private:
    IDiskImageBuilder& m_Builder;
    AgentStatus& m_Closed;
    bool m_bOpen = false;
    std::unique_ptr<CAbstractDiskImageByIface> m_pCurrentDisk;
};

}   // namespace DiskImageFile
