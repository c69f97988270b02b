#pragma once
// The adapter driver's control device played with persistent tap interfaces: plug N makes the
// tap "vnicN" in the current network namespace, unplug N removes it. Requests for an adapter
// that exists (plug) or does not (unplug) fail as EEXIST / ENODEV.

#include "testsupport/ScriptedDevicePort.h"

class VnicTapPort : public ScriptedDevicePort {
public:
    VnicTapPort();
};
