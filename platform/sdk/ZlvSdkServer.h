#pragma once
// The SDK's server handle: its session with the local dispatcher, which the wizard's logic makes
// once and hands to the migration. Released with ZlvHandle_Free like every SDK handle.

#include "platform/sdk/ZlvSdkVm.h"

#ifdef __cplusplus
extern "C" {
#endif

// A server handle without a dispatcher session; 0, or ZLV_ERR_SDK_INVALID_HANDLE (as int) for a
// null out-parameter.
ZLV_SDK_EXPORT int ZlvSrv_Create(ZLV_SDK_HANDLE* phServer);
// *pbConnected: 1 when the server handle has a dispatcher session, else 0.
ZLV_SDK_EXPORT int ZlvSrv_IsConnected(ZLV_SDK_HANDLE hServer, int* pbConnected);

// Test interface: SDK handles that hold at least one reference.
ZLV_SDK_EXPORT unsigned int ZlvSdk_TestLiveHandles(void);

#ifdef __cplusplus
}
#endif
