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

// The SDK result of a command whose exit code is not 0, and of a VM that does not stop in time.
constexpr ZLV_RESULT kErrFailed = 0x80000009u;
constexpr unsigned kStopTimeoutSeconds = 60;
constexpr unsigned kReconfigureTimeoutSeconds = 300;
constexpr unsigned kToolsTimeoutSeconds = 600;
constexpr unsigned kPollMicroseconds = 500000;
// Names of serial-port outputs are held in buffers of this size, cut to fit.
constexpr unsigned kNameBufferSize = 4096;

// Null puts the process's monotonic clock back.
void setClock(SdkUtilsClock* clock);

} // namespace ZlvSdkUtils

// 0 on success, else the failure of the first step that failed.
ZLV_RESULT ReconfigureVm(ZLV_HANDLE vm, const QString& command, const QString& reconfigurationImage,
                         const QString& toolsImage);
ZLV_RESULT WaitForGuestTools(ZLV_HANDLE vm, const QString& image);
