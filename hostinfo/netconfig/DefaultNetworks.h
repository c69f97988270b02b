#pragma once
// The platform's standard virtual networks: the shared network (host-only with NAT) and the
// host-only network, each on one of the platform's virtual adapters, and in application mode 0 a
// bridged network on the host's default adapter. Their defaults by adapter index, the procedures
// that fill a configuration with them or repair a loaded one, and bridged networks built from
// the host hardware inventory.

#include "common/SmartPtr.h"
#include "platform/models/CHostHardwareInfo.h"
#include "platform/models/CZolvaneNetworkConfig.h"

#include <QString>

namespace ZlvNet {

// Shared networking is on in every application mode but 0.
bool isSharedEnabled();

// The IPv4 DHCP scope and netmask of adapter i's default network, host byte order: the subnet
// 10.37.(130 + i).0/24 (in mode 1, 10.211.55.0 and 10.37.129.0 for adapters 0 and 1), the scope
// from its .1 to its .254.
void GetDefaultDhcpParams(unsigned adapterIndex, unsigned& scopeStart, unsigned& scopeEnd, unsigned& mask);
// "Shared" / "Host-Only" / "Host-Only #i", and the descriptions and adapter names that go with
// them.
QString GetDefaultVirtualNetworkID(unsigned adapterIndex, bool sharedEnabled);
QString GetDefaultVirtualNetworkDescription(unsigned adapterIndex, bool sharedEnabled);
QString GetDefaultAdapterName(unsigned adapterIndex, bool sharedEnabled);

// Makes the network adapter i's host-only network with the default addresses, scopes, platform
// adapter and NAT state; an identifier and a description it has already stay, and so does its
// enabled flag.
void FillDefaultVirtualNetworkParams(CVirtualNetwork* network, unsigned adapterIndex, bool sharedEnabled);
// Fills in (or resets) the standard networks of the application mode in the list.
void FillDefaultNetworks(CVirtualNetworks* networks);
// A new list of virtual networks with the standard networks only.
void FillDefaultConfiguration(CZolvaneNetworkConfig* config);
// Repairs a loaded configuration in application mode 0: bridged networks bound to
// "FF:FF:FF:FF:FF:FF" are bound to the default adapter, and without shared networking host-only
// networks lose their NAT. True when a binding changed (the document must then be saved).
bool PatchConfig(CZolvaneNetworkConfig* config);

// `name`, or "Default" when it is empty; `mac` is not used.
QString MakeVirtualNetworkID(const QString& name, const QString& mac);
QString MakeVirtualNetworkDescription(const QString& name, const QString& mac);
// A new bridged network for a host adapter, owned by the caller; without a name or an address
// it is bound to the default adapter ("FF:FF:FF:FF:FF:FF").
CVirtualNetwork* CreateVirtualNetworkForAdapter(const QString& name, const QString& systemName, const QString& mac,
                                                unsigned short vlanTag);
// Replaces the bridged networks by one per adapter of the inventory, plus a "Default" one bound
// to the default adapter when the inventory lists any.
void FillDefaultRuntimeNetworks(CZolvaneNetworkConfig* config, SmartPtr<CHostHardwareInfo> hardware);

} // namespace ZlvNet
