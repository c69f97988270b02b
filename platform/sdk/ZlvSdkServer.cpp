#include "platform/sdk/ZlvSdkServer.h"

#include "platform/sdk/VmObjects.h"

int ZlvSrv_Create(ZLV_SDK_HANDLE* phServer)
{
    if (!phServer)
        return int(ZLV_ERR_SDK_INVALID_HANDLE);
    *phServer = sdk::handles().add(std::make_shared<sdk::Server>());
    return ZLV_S_OK;
}

int ZlvSrv_IsConnected(ZLV_SDK_HANDLE hServer, int* pbConnected)
{
    const auto server = sdk::handles().get<sdk::Server>(hServer);
    if (!server || !pbConnected)
        return int(ZLV_ERR_SDK_INVALID_HANDLE);
    *pbConnected = server->connected ? 1 : 0;
    return ZLV_S_OK;
}

unsigned int ZlvSdk_TestLiveHandles(void)
{
    return unsigned(sdk::handles().count());
}
