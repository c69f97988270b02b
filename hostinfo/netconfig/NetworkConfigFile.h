#pragma once
// The network configuration file of the application mode: reading, writing, and obtaining a
// usable configuration whatever state the file is in (present, missing, damaged), and taking the
// library's settings over from a configuration.

#include "hostinfo/netconfig/NetResult.h"
#include "platform/models/CZolvaneNetworkConfig.h"

namespace ZlvNet {

// 0, NetResult::FileNotFound, or the load's failure (ZLV_E_XML_LOAD for text that does not parse).
NetResult ReadNetworkConfig(CZolvaneNetworkConfig& config);
// Replaces the file in one step: 0 or the save's failure.
NetResult WriteNetworkConfig(CZolvaneNetworkConfig& config);
// Loads the file (repaired in mode 0); a missing one is taken from the older location (mode 1)
// or made from the defaults, a damaged one is renamed to "<path>.BACKUP.<local time>" and made
// anew. `changed` is true when the file was written. 0, or NetResult::Failed when the result could
// not be stored or a damaged file could not be moved aside (then nothing is written).
NetResult InitNetworkConfig(CZolvaneNetworkConfig& config, bool& changed);
// System flags, IPv6 and tap switches from the configuration.
void InitConfigLibrary(const CZolvaneNetworkConfig* config);

} // namespace ZlvNet
