#include "platform/sdk/ZlvSdkSession.h"

#include "platform/sdk/VmObjects.h"
#include "platform/sdk/ZlvSdk.h"

#include "common/Logger.h"
#include "common/ZolvaneDirs.h"

#include <QDir>

namespace {

const char kLog[] = "ZlvSdk";

} // namespace

namespace ZlvSdk {

ZLV_RESULT LoginLocal(ZLV_HANDLE hServer, const char* userName, unsigned int, int securityLevel, unsigned int,
                      unsigned int flags)
{
    const auto server = sdk::handles().get<sdk::Server>(hServer);
    if (!server)
        return ZLV_ERR_SDK_INVALID_HANDLE;
    if (!ZlvApi_IsInitialized()) {
        ZLV_LOG(1, kLog, "Local login refused: the SDK is not started");
        return ZLV_ERR_SDK_NO_DISPATCHER;
    }
    server->connected = true;
    ZLV_LOG(2, kLog, "Local login as '%s' (security level %d, flags 0x%X)", userName && *userName ? userName : "",
            securityLevel, flags);
    return ZLV_S_OK;
}

ZLV_RESULT Logoff(ZLV_HANDLE hServer, unsigned int)
{
    const auto server = sdk::handles().get<sdk::Server>(hServer);
    if (!server)
        return ZLV_ERR_SDK_INVALID_HANDLE;
    if (!server->connected.exchange(false))
        return ZLV_ERR_SDK_NOT_CONNECTED;
    return ZLV_S_OK;
}

ZLV_RESULT GetDefaultVmFolder(ZLV_HANDLE hServer, QByteArray& folder, unsigned int)
{
    const auto server = sdk::handles().get<sdk::Server>(hServer);
    if (!server)
        return ZLV_ERR_SDK_INVALID_HANDLE;
    if (!server->connected)
        return ZLV_ERR_SDK_NOT_CONNECTED;
    QByteArray path = qgetenv("ZLV_SDK_DEFAULT_VM_FOLDER");
    if (path.isEmpty())
        path = QDir(QDir::homePath()).filePath(ZolvaneDirs::getProductDirName()).toUtf8();
    folder = path;
    return ZLV_S_OK;
}

} // namespace ZlvSdk
