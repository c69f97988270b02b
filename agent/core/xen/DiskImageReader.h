#pragma once
// The disk readers of a Xen virtual machine's disks: a block device or image file of the host,
// opened read-only, and its adapter to the disk API's reader interface.

#include <memory>

#include "agent/migration/AbstractDiskImageByIface.h"
#include "agent/migration/BlockDevice.h"
#include "agent/migration/IDiskImageReader.h"
#include "platform/kestrune/IAbstractDiskImageReader.h"

namespace DiskImageFile {

template <class Device, class Params>
class CDiskImageReaderT : public IDiskImageReader {
public:
    explicit CDiskImageReaderT(const Params& params) : m_params(params) {}

    // On failure the device opened before stays open.
    AgentStatus Open() override { return Device::Open(m_params, m_pDevice); }
    std::unique_ptr<CIoDiskImage> CreateIo() override
    {
        if (!m_pDevice)
            return nullptr;
        return m_pDevice->CreateIo();
    }
    // The device is let go whatever its close reports.
    AgentStatus Close() override
    {
        if (!m_pDevice)
            return AgentStatus::Success;
        const AgentStatus closed = m_pDevice->Close();
        m_pDevice.reset();
        return closed;
    }

    const Params& params() const { return m_params; }

private:
    Params m_params;
    std::unique_ptr<Device> m_pDevice;
};

typedef CDiskImageReaderT<CBlockDevice, CBlockDevice::OpenParams> CBlockDeviceReader;

// A reader of a source disk: the path opened read-only, so that a source stays unwritten.
std::unique_ptr<CBlockDeviceReader> makeSourceDiskReader(const QByteArray& path);

// Adapts one disk reader to the disk API, which frees the adapter through Release. The source
// reader stays its owner's.
class CAbstractDiskImageReader : public Zolvane::Kestrune::IAbstractDiskImageReader {
public:
    explicit CAbstractDiskImageReader(IDiskImageReader* reader) : m_pReader(reader) {}
    ~CAbstractDiskImageReader() override;

    Zolvane::Kestrune::IAbstractDiskImage* OpenDisk() override;
    void CloseDisk() override;
    void Release() override { delete this; }

private:
    IDiskImageReader* m_pReader;
    std::unique_ptr<CAbstractDiskImageByIface> m_pDisk;
};

}   // namespace DiskImageFile
