#pragma once
// Reconfiguration of a VM that was just registered with the virtualisation service: it boots from
// the reconfiguration image with a serial port writing "reconfiguration.log" beside the VM, runs
// the reconfiguration command in the guest, is shut down, gets its serial port back and keeps the
// guest-tools image in its drive. And a wait for the guest tools of a VM booted from an image.

#include "platform/sdk/ZlvSdkVm.h"

#include <QString>

#include <cstdint>

// Time of the polls and limits; tests put their own in.
class SdkUtilsClock {
public:
    virtual ~SdkUtilsClock() = default;
    virtual uint64_t ticks() = 0;
    virtual uint64_t ticksPerSecond() = 0;
    virtual void pause(unsigned microseconds) = 0;
};

namespace ZlvSdkUtils {

// Failures of the reconfiguration's own, beside the SDK's; they leave as ZLV_RESULT.
enum class Result : ZLV_RESULT {
    Ok = 0,
    Failed = 0x80000009u,   // the reconfiguration command's exit code is not 0, or the VM does not stop in time
};

inline constexpr CodeName<Result> kResultNames[] = {
    {Result::Ok, "ZLV_S_OK"},
    {Result::Failed, "ZLV_E_RECONFIGURE_FAILED"},
};

constexpr ZLV_RESULT toZlvResult(Result code) { return codeValue(code); }

// The name of what ReconfigureVm and WaitForGuestTools return: the reconfiguration's own codes,
// else the SDK's names.
const char* resultName(ZLV_RESULT code);

constexpr unsigned kStopTimeoutSeconds = 60;
constexpr unsigned kReconfigureTimeoutSeconds = 300;
constexpr unsigned kToolsTimeoutSeconds = 600;
constexpr unsigned kPollMicroseconds = 500000;
// Names of serial-port outputs are held in buffers of this size, cut to fit.
constexpr unsigned kNameBufferSize = 4096;

// Null puts the process's monotonic clock back.
void setClock(SdkUtilsClock* clock);

} // namespace ZlvSdkUtils

// 0 on success, else the failure of the first step that failed. WaitForGuestTools puts the VM's
// network adapters back after the wait, and fails when it cannot, also if the tools answered.
ZLV_RESULT ReconfigureVm(ZLV_HANDLE vm, const QString& command, const QString& reconfigurationImage,
                         const QString& toolsImage);
ZLV_RESULT WaitForGuestTools(ZLV_HANDLE vm, const QString& image);
