/*
 * Reads the mount table afresh on each call and stops at the first entry of an optical type.
 */
#include "platform/sysutils/CDPath.h"

#include "platform/sysutils/MountTable.h"

namespace Utils {

QString findCDPath()
{
    for (const MountEntry& entry : ReadMountTable()) {
        if (entry.fsType == QLatin1String("iso9660") || entry.fsType == QLatin1String("udf"))
            return entry.mountPoint;
    }
    return QString();
}

} // namespace Utils
