#pragma once
// Whether this computer runs on external power, from the kernel's power supplies
// (/sys/class/power_supply through the host root).

#include "common/ErrStatus.h"

namespace Utils {

// `onExternalPower` becomes true when a supply other than a battery (mains, USB, UPS) is online,
// or when the computer has no battery of its own (batteries of devices such as a wireless mouse
// do not count); else false. 0x8000000, or 0x8000001 when the supplies cannot be listed (the
// flag is then false).
err_status_t GetPowerBatteryStatus(bool& onExternalPower);

} // namespace Utils
