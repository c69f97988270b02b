#include "agent/migration/BlockDevice.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <utility>

#include "common/Logger.h"

namespace DiskImageFile {

namespace {
const char kCategory[] = "DiskImageFile";
}

CBlockDevice::~CBlockDevice()
{
    if (m_nFd >= 0)
        Close();
}

Global::ErrorCode CBlockDevice::Open(const OpenParams& params, std::unique_ptr<CBlockDevice>& holder)
{
    // Close-on-exec: the agent runs outside commands, which must not inherit a disk.
    const int fd = open64(params.path.constData(), (params.readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) {
        const char* error = strerror(errno);
        log_release("", kCategory, 0, "Failed to open block device %s: %s", params.path.constData(), error);
        return Global::ErrorFailed;
    }
    ZLV_LOG(3, kCategory, "Opened disk fd=%u '%s'", (unsigned)fd, params.path.constData());
    holder = std::make_unique<CBlockDevice>(fd);
    return Global::ErrorSuccess;
}

Global::ErrorCode CBlockDevice::Close()
{
    if (m_nFd < 0) {
        log_release("", kCategory, 0, "Wrong file descriptor to close");
        return Global::ErrorFailed;
    }
    // Linux releases the descriptor even when close reports an error: it must not be closed twice.
    const int result = close(std::exchange(m_nFd, -1));
    if (result != 0) {
        const char* error = strerror(errno);
        log_release("", kCategory, 0, "Failed to close block device: %s", error);
        return Global::ErrorFailed;
    }
    ZLV_LOG(3, kCategory, "Closed block device");
    return Global::ErrorSuccess;
}

std::unique_ptr<CBlockDeviceIo> CBlockDevice::CreateIo() const
{
    return std::make_unique<CBlockDeviceIo>(m_nFd);
}

}   // namespace DiskImageFile
