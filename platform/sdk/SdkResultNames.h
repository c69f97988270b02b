#pragma once
// Names of the results the SDK's calls return, for log lines. The shared codes it also returns
// (ZLV_E_INVALID_ARGS ...) keep the shared family's names.

#include "platform/sdk/SdkResult.h"

inline constexpr CodeName<SdkResult> kSdkResultNames[] = {
    {SdkResult::BufferOverrun, "ZLV_ERR_SDK_BUFFER_OVERRUN"},
    {SdkResult::InvalidHandle, "ZLV_ERR_SDK_INVALID_HANDLE"},
    {SdkResult::NoData, "ZLV_ERR_SDK_NO_DATA"},
    {SdkResult::OutOfRange, "ZLV_ERR_SDK_OUT_OF_RANGE"},
    {SdkResult::Server, "ZLV_ERR_SDK_SERVER"},
    {SdkResult::NotEditing, "ZLV_ERR_SDK_NOT_EDITING"},
    {SdkResult::VmNotFound, "ZLV_ERR_SDK_VM_NOT_FOUND"},
    {SdkResult::NotConnected, "ZLV_ERR_SDK_NOT_CONNECTED"},
    {SdkResult::NoDispatcher, "ZLV_ERR_SDK_NO_DISPATCHER"},
    {SdkResult::GuestToolsNotReady, "ZLV_ERR_GUEST_TOOLS_NOT_READY"},
    {SdkResult::GuestCommandFailed, "ZLV_ERR_GUEST_COMMAND_FAILED"},
};

// The SDK's own name of a code, else the shared family's, else "UNKNOWN".
inline const char* sdkResultName(SdkResult code)
{
    const char* name = codeName(kSdkResultNames, code);
    return name ? name : codeName(kZlvResultNames, asZlvResult(toZlvResult(code)), "UNKNOWN");
}

// The same for a number a C call returned.
inline const char* sdkResultName(ZLV_RESULT code) { return sdkResultName(asSdkResult(code)); }
