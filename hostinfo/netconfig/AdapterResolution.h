#pragma once
// Which host adapter carries a virtual network's or a virtual machine adapter's traffic.

#include "common/ZlvResult.h"
#include "hostinfo/netconfig/BindableAdapters.h"
#include "platform/models/CVmGenericNetworkAdapter.h"
#include "platform/models/CZolvaneNetworkConfig.h"

namespace ZlvNet {

// `it` is set to the end of `adapters` first; 0 with `it` on the adapter, or a failure
// (ZLV_NET_E_ADAPTER_MISSING, ZLV_NET_E_NO_ZLV_ADAPTER, or the default-adapter searches' codes).
ZLV_RESULT GetAdapterForNetwork(EthernetAdapterList& adapters, const CVirtualNetwork* network,
                                EthernetAdapterList::iterator& it);
// In application mode 0 by the network the adapter names, else by its emulated type and bound
// adapter. Adds ZLV_NET_E_NO_NETWORK, ZLV_NET_E_NETWORK_DISABLED, ZLV_NET_E_NOT_CONFIGURED,
// ZLV_NET_E_NOT_INSTALLED and ZLV_NET_E_BAD_EMULATED_TYPE to the codes above.
ZLV_RESULT GetAdapterForVM(EthernetAdapterList& adapters, CZolvaneNetworkConfig* config,
                           const CVmGenericNetworkAdapter& vmAdapter, EthernetAdapterList::iterator& it);

} // namespace ZlvNet
