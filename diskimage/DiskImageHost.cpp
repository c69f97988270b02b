#include "diskimage/DiskImageHost.h"

#include <errno.h>
#include <sys/statvfs.h>

#include <QFileInfo>

namespace DiskImageHost {

int GetLastError()
{
    return errno;
}

void SetLastError(unsigned int code)
{
    errno = (int)code;
}

uint64_t GetFreeSpaceByName(const QString& path)
{
    if (path.startsWith(QLatin1String("/dev/")))
        return ~0ULL;
    // A file about to be created does not exist yet: ask about its folder. Only the query
    // below moves to HostUtils; the folder choice stays here.
    QFileInfo info(path);
    const QString probe = info.exists() ? path : info.absolutePath();
    struct statvfs st;
    if (statvfs(probe.toLocal8Bit().constData(), &st) != 0)
        return ~0ULL;
    return (uint64_t)st.f_bavail * st.f_frsize;
}

}  // namespace DiskImageHost
