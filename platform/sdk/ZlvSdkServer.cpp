/*
 * Makes server handles and reports their session flag. A new server is unconnected; the flag is
 * read from the shared object in the handle table, so a login through the same handle shows up
 * here.
 */
#include "platform/sdk/ZlvSdkServer.h"

#include "platform/sdk/VmObjects.h"

int ZlvSrv_Create(ZLV_SDK_HANDLE* phServer)
{
    if (!phServer)
        return int(toZlvResult(SdkResult::InvalidHandle));
    *phServer = sdk::handles().add(std::make_shared<sdk::Server>());
    return int(toZlvResult(SdkResult::Ok));
}

int ZlvSrv_IsConnected(ZLV_SDK_HANDLE hServer, int* pbConnected)
{
    const auto server = sdk::handles().get<sdk::Server>(hServer);
    if (!server || !pbConnected)
        return int(toZlvResult(SdkResult::InvalidHandle));
    *pbConnected = server->connected ? 1 : 0;
    return int(toZlvResult(SdkResult::Ok));
}

unsigned int ZlvSdk_TestLiveHandles(void)
{
    return unsigned(sdk::handles().count());
}
