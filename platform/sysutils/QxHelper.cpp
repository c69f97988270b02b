#include "platform/sysutils/QxHelper.h"

#include "common/HostRoot.h"

#include <sys/stat.h>

bool CQxHelper::is_qx_running()
{
    struct stat st;
    return stat(hostFilePath("/proc/qx/vmth").constData(), &st) == 0;
}
