#pragma once
// Which host adapter carries a virtual network's or a virtual machine adapter's traffic.

#include "hostinfo/netconfig/NetResult.h"
#include "hostinfo/netconfig/BindableAdapters.h"
#include "platform/models/CVmGenericNetworkAdapter.h"
#include "platform/models/CZolvaneNetworkConfig.h"

namespace ZlvNet {

// `it` is set to the end of `adapters` first; 0 with `it` on the adapter, or a failure
// (NetResult::AdapterMissing, NetResult::NoZlvAdapter, or the default-adapter searches' codes).
NetResult GetAdapterForNetwork(EthernetAdapterList& adapters, const CVirtualNetwork* network,
                               EthernetAdapterList::iterator& it);
// In application mode 0 by the network the adapter names, else by its emulated type and bound
// adapter. Adds NetResult::NoNetwork, NetResult::NetworkDisabled, NetResult::NotConfigured,
// NetResult::NotInstalled and NetResult::BadEmulatedType to the codes above.
NetResult GetAdapterForVM(EthernetAdapterList& adapters, CZolvaneNetworkConfig* config,
                          const CVmGenericNetworkAdapter& vmAdapter, EthernetAdapterList::iterator& it);

} // namespace ZlvNet
