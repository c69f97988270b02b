#pragma once
// The results of the SDK's calls as a type of their own: its own codes and the shared ones it passes
// on. The C calls keep their ZLV_RESULT numbers; inside the SDK and in its C++ helpers a result is
// an SdkResult, made a number by toZlvResult where a C call returns it, and read back with
// asSdkResult where a caller gets a number from a C call.

#include "platform/sdk/ZlvSdkCodes.h"

enum class [[nodiscard]] SdkResult : ZLV_RESULT {
    Ok = toZlvResult(ZlvResult::Ok),
    BufferOverrun = ZLV_ERR_SDK_BUFFER_OVERRUN,
    InvalidHandle = ZLV_ERR_SDK_INVALID_HANDLE,
    NoData = ZLV_ERR_SDK_NO_DATA,
    OutOfRange = ZLV_ERR_SDK_OUT_OF_RANGE,
    Server = ZLV_ERR_SDK_SERVER,
    NotEditing = ZLV_ERR_SDK_NOT_EDITING,
    VmNotFound = ZLV_ERR_SDK_VM_NOT_FOUND,
    NotConnected = ZLV_ERR_SDK_NOT_CONNECTED,
    NoDispatcher = ZLV_ERR_SDK_NO_DISPATCHER,
    GuestToolsNotReady = ZLV_ERR_GUEST_TOOLS_NOT_READY,
    GuestCommandFailed = ZLV_ERR_GUEST_COMMAND_FAILED,
    // The shared codes the SDK passes on.
    Fail = toZlvResult(ZlvResult::Fail),
    InvalidArgs = toZlvResult(ZlvResult::InvalidArgs),
    InvalidParam = toZlvResult(ZlvResult::InvalidParam),
    XmlLoad = toZlvResult(ZlvResult::XmlLoad),
};

constexpr ZLV_RESULT toZlvResult(SdkResult code) { return codeValue(code); }
// A result that a C call of the SDK returned.
constexpr SdkResult asSdkResult(ZLV_RESULT code) { return SdkResult(code); }

constexpr bool succeeded(SdkResult code) { return ZLV_SUCCEEDED(codeValue(code)); }
constexpr bool failed(SdkResult code) { return ZLV_FAILED(codeValue(code)); }
