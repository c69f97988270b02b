#pragma once
// The handles and result codes of the SDK's C interface.

#include "common/ZlvResult.h"

// An object of the SDK, 0 for none. A handle given out carries one reference for the caller;
// ZlvHandle_AddRef takes another, ZlvHandle_Free drops one, and the last drop ends the object.
typedef unsigned long long ZLV_SDK_HANDLE;
typedef ZLV_SDK_HANDLE ZLV_HANDLE;

enum : ZLV_RESULT {
    ZLV_ERR_SDK_BUFFER_OVERRUN = 0x80000006u,   // a text was cut to the buffer; the length says how much
    ZLV_ERR_SDK_INVALID_HANDLE = 0x80031001u,
    ZLV_ERR_SDK_NO_DATA = 0x80031002u,          // the object has no such value
    ZLV_ERR_SDK_OUT_OF_RANGE = 0x80031003u,     // a device index beyond the list
    ZLV_ERR_SDK_SERVER = 0x80031004u,           // the virtualisation service refused (logged)
    ZLV_ERR_SDK_NOT_EDITING = 0x80031005u,      // a commit without a begun edit
    ZLV_ERR_SDK_VM_NOT_FOUND = 0x80031006u,
    ZLV_ERR_GUEST_TOOLS_NOT_READY = 0x80034001u,   // no guest agent answers: nothing was run
    ZLV_ERR_GUEST_COMMAND_FAILED = 0x80034002u,    // the agent refused the command or was lost while it ran
    ZLV_ERR_SDK_NOT_CONNECTED = 0x80031007u,       // no dispatcher session on the server handle
    ZLV_ERR_SDK_NO_DISPATCHER = 0x80031008u,       // the SDK is not started
};
