#pragma once
// Presents one sector I/O object to the disk API as a disk it can read and write.

#include <memory>

#include "platform/diskio/IoDiskImage.h"
#include "platform/kestrune/IAbstractDiskImage.h"

namespace DiskImageFile {

class CAbstractDiskImageByIface : public Zolvane::Kestrune::IAbstractDiskImage {
public:
    // Borrowing: the I/O object stays the caller's and must outlive the adapter.
    explicit CAbstractDiskImageByIface(CIoDiskImage& io) : m_pIo(&io) {}
    // Owning: the adapter deletes the I/O object with itself.
    explicit CAbstractDiskImageByIface(std::unique_ptr<CIoDiskImage> io) : m_pIo(io.get()), m_pOwnedIo(std::move(io)) {}

    bool GetDiskParameters(Zolvane::Kestrune::AbstractDiskImageParameters& out) override;
    Zolvane::Kestrune::BiosLocus GetBiosMaxLocus() override;
    // The disk API passes (start, count, buffer), the I/O object takes (start, buffer, count).
    bool Read(uint64_t start, uint64_t count, void* buffer) override;
    bool Write(uint64_t start, uint64_t count, const void* buffer) override;
    bool Flush() override;

private:
    CIoDiskImage* m_pIo;
    std::unique_ptr<CIoDiskImage> m_pOwnedIo;
};

}   // namespace DiskImageFile
