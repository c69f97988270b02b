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
    // A destructor cannot pass a failure on; the close logs it, and a device that must report
    // one is closed by its owner first.
    if (m_nFd >= 0)
        static_cast<void>(Close());
}

AgentStatus CBlockDevice::Open(const OpenParams& params, std::unique_ptr<CBlockDevice>& holder)
{
    // Close-on-exec: the agent runs outside commands, which must not inherit a disk.
    const int fd = open64(params.path.constData(), (params.readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) {
        const char* error = strerror(errno);
        log_release("", kCategory, 0, "Failed to open block device %s: %s", params.path.constData(), error);
        return agentStatus(Global::ErrorFailed);
    }
    ZLV_LOG(3, kCategory, "Opened disk fd=%u '%s'", (unsigned)fd, params.path.constData());
    holder = std::make_unique<CBlockDevice>(fd);
    return AgentStatus::Success;
}

AgentStatus CBlockDevice::Close()
{
    if (m_nFd < 0) {
        log_release("", kCategory, 0, "Wrong file descriptor to close");
        return agentStatus(Global::ErrorFailed);
    }
    // Linux releases the descriptor even when close reports an error: it must not be closed twice.
    const int result = close(std::exchange(m_nFd, -1));
    if (result != 0) {
        const char* error = strerror(errno);
        log_release("", kCategory, 0, "Failed to close block device: %s", error);
        return agentStatus(Global::ErrorFailed);
    }
    ZLV_LOG(3, kCategory, "Closed block device");
    return AgentStatus::Success;
}

std::unique_ptr<CBlockDeviceIo> CBlockDevice::CreateIo() const
{
    return std::make_unique<CBlockDeviceIo>(m_nFd);
}

}   // namespace DiskImageFile
