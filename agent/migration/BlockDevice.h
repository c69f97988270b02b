#pragma once
// One open local block device or plain file; deleting it closes the descriptor.

#include <QByteArray>
#include <memory>

#include "agent/migration/BlockDeviceIo.h"

namespace DiskImageFile {

class CBlockDevice {
public:
    struct OpenParams {
        QByteArray path;
        bool readOnly = false;   // a migration source stays unwritten
    };

    explicit CBlockDevice(int fd) : m_nFd(fd) {}
    CBlockDevice(const CBlockDevice&) = delete;
    CBlockDevice& operator=(const CBlockDevice&) = delete;
    ~CBlockDevice();

    // On success the holder takes the new device, and a device it held before is closed; on
    // failure the holder keeps what it had.
    static AgentStatus Open(const OpenParams& params, std::unique_ptr<CBlockDevice>& holder);

    AgentStatus Close();
    // I/O on this device's descriptor; the device must outlive it.
    std::unique_ptr<CBlockDeviceIo> CreateIo() const;
    int GetFd() const { return m_nFd; }

private:
    int m_nFd;
};

}   // namespace DiskImageFile
