#pragma once
// Names of the results the SDK's calls return, for log lines. The SDK's own codes stay plain
// ZLV_RESULT constants of its C interface; the shared codes it also returns (ZLV_E_INVALID_ARGS ...)
// keep the shared family's names.

#include "platform/sdk/ZlvSdkSession.h"
#include "platform/sdk/ZlvSdkVm.h"

inline constexpr CodeName<ZLV_RESULT> kSdkResultNames[] = {
    {ZLV_ERR_SDK_BUFFER_OVERRUN, "ZLV_ERR_SDK_BUFFER_OVERRUN"},
    {ZLV_ERR_SDK_INVALID_HANDLE, "ZLV_ERR_SDK_INVALID_HANDLE"},
    {ZLV_ERR_SDK_NO_DATA, "ZLV_ERR_SDK_NO_DATA"},
    {ZLV_ERR_SDK_OUT_OF_RANGE, "ZLV_ERR_SDK_OUT_OF_RANGE"},
    {ZLV_ERR_SDK_SERVER, "ZLV_ERR_SDK_SERVER"},
    {ZLV_ERR_SDK_NOT_EDITING, "ZLV_ERR_SDK_NOT_EDITING"},
    {ZLV_ERR_SDK_VM_NOT_FOUND, "ZLV_ERR_SDK_VM_NOT_FOUND"},
    {ZLV_ERR_SDK_NOT_CONNECTED, "ZLV_ERR_SDK_NOT_CONNECTED"},
    {ZLV_ERR_SDK_NO_DISPATCHER, "ZLV_ERR_SDK_NO_DISPATCHER"},
    {ZLV_ERR_GUEST_TOOLS_NOT_READY, "ZLV_ERR_GUEST_TOOLS_NOT_READY"},
    {ZLV_ERR_GUEST_COMMAND_FAILED, "ZLV_ERR_GUEST_COMMAND_FAILED"},
};

// The SDK's own name of a code, else the shared family's, else "UNKNOWN".
inline const char* sdkResultName(ZLV_RESULT code)
{
    const char* name = codeName(kSdkResultNames, code);
    return name ? name : codeName(kZlvResultNames, ZlvResult(code), "UNKNOWN");
}
