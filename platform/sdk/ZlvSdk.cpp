#include "platform/sdk/ZlvSdk.h"

#include "common/Logger.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace {

const char kLog[] = "ZlvSdk";

std::mutex g_mutex;
int g_starts = 0;
void* g_msPack = nullptr;   // never unloaded: its users may hold pointers into it

enum class HandleKind { Server };

struct HandleEntry {
    HandleKind kind;
    unsigned refs;
    bool connected;
};

// Handles count up and are never reused, so that a stale handle cannot reach a newer object.
std::mutex g_handleMutex;
std::map<ZLV_SDK_HANDLE, HandleEntry> g_handles;
ZLV_SDK_HANDLE g_nextHandle = 0x5d0000;

int makeHandle(HandleKind kind, ZLV_SDK_HANDLE* out)
{
    if (!out)
        return ZLV_SDK_ERR_INVALID_ARG;
    std::lock_guard<std::mutex> lock(g_handleMutex);
    const ZLV_SDK_HANDLE handle = ++g_nextHandle;
    g_handles.emplace(handle, HandleEntry{kind, 1, false});
    *out = handle;
    return ZLV_SDK_OK;
}

} // namespace

int ZlvApi_InitEx(unsigned int version, int applicationMode, unsigned int flags, unsigned int reserved)
{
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

int ZlvHandle_AddRef(ZLV_SDK_HANDLE handle)
{
    std::lock_guard<std::mutex> lock(g_handleMutex);
    auto it = g_handles.find(handle);
    if (it == g_handles.end())
        return ZLV_SDK_ERR_INVALID_HANDLE;
    ++it->second.refs;
    return ZLV_SDK_OK;
}

int ZlvHandle_Free(ZLV_SDK_HANDLE handle)
{
    std::lock_guard<std::mutex> lock(g_handleMutex);
    auto it = g_handles.find(handle);
    if (it == g_handles.end()) {
        ZLV_LOG(0, kLog, "Error: a handle 0x%llX that holds no reference was freed", handle);
        return ZLV_SDK_ERR_INVALID_HANDLE;
    }
    if (--it->second.refs == 0)
        g_handles.erase(it);
    return ZLV_SDK_OK;
}

int ZlvSrv_Create(ZLV_SDK_HANDLE* phServer)
{
    return makeHandle(HandleKind::Server, phServer);
}

int ZlvSrv_IsConnected(ZLV_SDK_HANDLE hServer, int* pbConnected)
{
    if (!pbConnected)
        return ZLV_SDK_ERR_INVALID_ARG;
    std::lock_guard<std::mutex> lock(g_handleMutex);
    auto it = g_handles.find(hServer);
    if (it == g_handles.end() || it->second.kind != HandleKind::Server)
        return ZLV_SDK_ERR_INVALID_HANDLE;
    *pbConnected = it->second.connected ? 1 : 0;
    return ZLV_SDK_OK;
}

unsigned int ZlvSdk_TestLiveHandles(void)
{
    std::lock_guard<std::mutex> lock(g_handleMutex);
    return unsigned(g_handles.size());
}
