#pragma once
// The SDK server handle's session with the local dispatcher, and what the wizard asks of it: the
// folder where new virtual machines go. There is one dispatcher per computer: a local login
// succeeds while the SDK is started, and the folder is the setting ZLV_SDK_DEFAULT_VM_FOLDER, else
// the product's folder in the user's home.

#include "platform/sdk/ZlvSdkVm.h"

#include <QByteArray>

namespace ZlvSdk {

// Session flags and timeouts as the callers pass them; the local dispatcher answers at once.
ZLV_SDK_EXPORT SdkResult LoginLocal(ZLV_HANDLE hServer, const char* userName, unsigned int port,
                                     int securityLevel, unsigned int timeoutMs, unsigned int flags);
ZLV_SDK_EXPORT SdkResult Logoff(ZLV_HANDLE hServer, unsigned int timeoutMs);
// UTF-8 path into `folder`; fails without a session.
ZLV_SDK_EXPORT SdkResult GetDefaultVmFolder(ZLV_HANDLE hServer, QByteArray& folder, unsigned int timeoutMs);

} // namespace ZlvSdk
