#include "platform/sysutils/OsInfo.h"

#include <string.h>
#include <sys/utsname.h>

int osInfo_architectureOf(const char* machine)
{
    // s390x is the one 64-bit machine name without "64" in it.
    return strstr(machine, "64") || strcmp(machine, "s390x") == 0 ? 64 : 32;
}

int osInfo_getArchitecture()
{
    struct utsname name = {};
    if (uname(&name) != 0)
        return sizeof(void*) * 8;
    return osInfo_architectureOf(name.machine);
}
