#pragma once
// Defaults the SDK derives for a new virtual machine's configuration.

#include "platform/sdk/ZlvSdkVm.h"

#include <QString>

namespace ZlvSdk {

class ZLV_SDK_EXPORT CVmConfig {
public:
    // The name a new virtual machine of that guest OS version gets (family in the high byte,
    // release in the low one): the release's name, else the family's, else a generic one.
    static QString GenerateVmName(unsigned int osVersion);
};

} // namespace ZlvSdk
