/*
 * Counts starts and ends of the SDK under one mutex and loads the mspack library. A start with a
 * served version raises the count, an end lowers it, and the SDK counts as started while it is
 * above zero. Loading a library does not depend on that count.
 */
#include "platform/sdk/ZlvSdk.h"

#include "common/Logger.h"

#include <dlfcn.h>

#include <mutex>

namespace {

const char kLog[] = "ZlvSdk";

std::mutex g_mutex;
int g_starts = 0;
void* g_msPack = nullptr;   // never unloaded: its users may hold pointers into it

} // namespace

int ZlvApi_InitEx(unsigned int version, int applicationMode, unsigned int flags, unsigned int reserved)
{
    // Only the upper 16 bits must match: 0x50003 is accepted, 0x60000 is refused.
    if ((version & 0xffff0000u) != ZLV_API_VER_5) {
        ZLV_LOG(0, kLog, "SDK start refused: interface version 0x%X is not served", version);
        return ZLV_SDK_ERR_VERSION;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_starts;
    ZLV_LOG(2, kLog, "SDK started (interface 0x%X, application mode %d, flags 0x%X, reserved 0x%X, starts %d)",
            version, applicationMode, flags, reserved, g_starts);
    return ZLV_SDK_OK;
}

int ZlvApi_Deinit(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_starts == 0)
        return ZLV_SDK_ERR_NOT_STARTED;
    --g_starts;
    ZLV_LOG(2, kLog, "SDK ended (starts left %d)", g_starts);
    return ZLV_SDK_OK;
}

int ZlvApi_IsInitialized(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_starts > 0;
}

int LoadMsPackLib(const char* path)
{
    // dlopen with a null path would give the main program's handle, so it is refused first.
    if (!path || !*path)
        return 0;
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        ZLV_LOG(0, kLog, "The mspack library '%s' did not load: %s", path, dlerror());
        return 0;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_msPack && g_msPack != handle)
        ZLV_LOG(1, kLog, "A second mspack library was loaded: '%s'", path);
    g_msPack = handle;
    ZLV_LOG(2, kLog, "The mspack library '%s' is loaded", path);
    return 1;
}
