#include "diskimage/DiskImageHost.h"

#include "common/HostUtils.h"

#include <QFileInfo>

namespace DiskImageHost {

int GetLastError()
{
    return HostUtils::GetLastError();
}

void SetLastError(unsigned int code)
{
    HostUtils::SetLastError(code);
}

uint64_t GetFreeSpaceByName(const QString& path)
{
    // A file about to be created does not exist yet: ask about its folder, or a new image would
    // always pass the free-space test.
    QFileInfo info(path);
    const bool device = path.startsWith(QLatin1String("/dev/"));
    const QString probe = device || info.exists() ? path : info.absolutePath();
    return uint64_t(HostUtils::GetFreeSpaceByName(probe));  // -1 (unknown, device) becomes all ones
}

uint64_t GetMaxFileSize(const QString& path)
{
    QFileInfo info(path);
    const QString probe = info.exists() ? path : info.absolutePath();
    return uint64_t(HostUtils::GetMaxFileSize(probe));  // -1 (no limit) becomes all ones
}

}  // namespace DiskImageHost
