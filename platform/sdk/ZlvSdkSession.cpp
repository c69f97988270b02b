/*
 * Opens and closes the session on a server handle and answers where new VMs go. The session is
 * just the atomic flag on the shared Server object: LoginLocal sets it if the SDK is started,
 * Logoff clears it, and GetDefaultVmFolder demands it. A second login on the same handle succeeds
 * again.
 */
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

SdkResult LoginLocal(ZLV_HANDLE hServer, const char* userName, unsigned int, int securityLevel, unsigned int,
                      unsigned int flags)
{
    const auto server = sdk::handles().get<sdk::Server>(hServer);
    if (!server)
        return SdkResult::InvalidHandle;
    if (!ZlvApi_IsInitialized()) {
        ZLV_LOG(1, kLog, "Local login refused: the SDK is not started");
        return SdkResult::NoDispatcher;
    }
    server->connected = true;
    ZLV_LOG(2, kLog, "Local login as '%s' (security level %d, flags 0x%X)", userName && *userName ? userName : "",
            securityLevel, flags);
    return SdkResult::Ok;
}

SdkResult Logoff(ZLV_HANDLE hServer, unsigned int)
{
    const auto server = sdk::handles().get<sdk::Server>(hServer);
    if (!server)
        return SdkResult::InvalidHandle;
    // The exchange reads and clears in one step, so of two logoffs at once only one gets Ok.
    if (!server->connected.exchange(false))
        return SdkResult::NotConnected;
    return SdkResult::Ok;
}

SdkResult GetDefaultVmFolder(ZLV_HANDLE hServer, QByteArray& folder, unsigned int)
{
    const auto server = sdk::handles().get<sdk::Server>(hServer);
    if (!server)
        return SdkResult::InvalidHandle;
    if (!server->connected)
        return SdkResult::NotConnected;
    // An unset variable and an empty one both lead to the home folder.
    QByteArray path = qgetenv("ZLV_SDK_DEFAULT_VM_FOLDER");
    if (path.isEmpty())
        path = QDir(QDir::homePath()).filePath(ZolvaneDirs::getProductDirName()).toUtf8();
    folder = path;
    return SdkResult::Ok;
}

} // namespace ZlvSdk
