#pragma once
// Look-ups and small edits on the network configuration document: the host-only, shared and
// bridged networks, a network by identifier, UUID, bound adapter or for a virtual machine's
// adapter, validation of a host-only network, DHCP reservations, and the plain arrays of
// addresses and management ports handed on to the network services.
//
// Pointers returned point into the document, which keeps owning them. Arrays returned through
// `out` come from malloc; the caller frees them.

#include "hostinfo/netconfig/NetResult.h"
#include "platform/models/CVmGenericNetworkAdapter.h"
#include "platform/models/CZolvaneNetworkConfig.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

namespace ZlvNet {

// The host-only network of platform adapter `adapterIndex`. Outside application mode 0, 0 and
// 0xFFFFFFFF stand for adapter 1 (the first host-only network after the shared one); in mode 0,
// 0xFFFFFFFF stands for adapter 0. Only the low 28 bits of the index count.
CVirtualNetwork* GetHostOnlyNetwork(const CZolvaneNetworkConfig* config, unsigned adapterIndex);
// The first host-only network served by the platform adapter of that index.
CVirtualNetwork* GetNetworkByZolvaneAdapter(CVirtualNetworks* networks, int adapterIndex);
// The host-only networks that have a platform adapter, by ascending adapter index; of two with
// the same index, the later one.
QList<CVirtualNetwork*> MakeHostOnlyNetworksList(const CZolvaneNetworkConfig* config);
// The first enabled host-only network whose NAT server is enabled.
CVirtualNetwork* GetSharedNetwork(const CZolvaneNetworkConfig* config);
// The platform adapters of the enabled host-only networks, by ascending index.
QList<CZolvaneAdapter*> MakeZolvaneAdaptersList(const CZolvaneNetworkConfig* config);
// The first enabled bridged network.
CVirtualNetwork* GetBridgedNetwork(const CZolvaneNetworkConfig* config);
// Exact, case-sensitive matches.
CVirtualNetwork* GetVirtualNetworkByID(const CVirtualNetworks* networks, const QString& id);
CVirtualNetwork* GetVirtualNetworkByUuid(CZolvaneNetworkConfig* config, const QString& uuid);
// The first bridged network bound to exactly this hardware address text (callers pass the colon
// form) with this VLAN tag.
CVirtualNetwork* GetNetworkByBoundCardMacAndVLANTag(CVirtualNetworks* networks, QString& mac,
                                                    unsigned short vlanTag);
// The network a virtual machine's adapter uses: the one it names, else by its emulated type.
CVirtualNetwork* GetVirtualNetworkForAdapter(CZolvaneNetworkConfig* config, _ZLV_NET_ADAPTER_EMULATED_TYPE type,
                                             QString networkId);
// 0 with the type of that network in *out, or NetResult::Failed when there is none.
NetResult GetNetworkTypeForAdapter(CZolvaneNetworkConfig* config, const CVmGenericNetworkAdapter* adapter,
                                   _ZLV_NET_VIRTUAL_NETWORK_TYPE* out);
CVmGenericNetworkAdapter* GetAdapterByIndex(const QList<CVmGenericNetworkAdapter*>& adapters, unsigned index);
// Takes the network out of the document and deletes it. A record that the document does not
// hold is left to its owner.
void DeleteVirtualNetwork(CZolvaneNetworkConfig* config, CVirtualNetwork* network);
// 0, or the first failing check of a host-only network's addresses (NetResult::NoHostOnlyParams
// to NetResult::ScopeTooSmall, in that order).
NetResult ValidateHostOnlyNetworkParams(CVirtualNetwork* network);
// The DHCP server's reservations, or null where anything on the way is missing.
CIPReservations* GetDHCPIPReservations(CVirtualNetwork* network);
// The same, creating whatever is missing on the way; null only for a null network.
CIPReservations* GetSafeDHCPIPReservations(CVirtualNetwork* network);
// Some reservation has this address, or the same hardware address (compared as bytes).
bool ContainsIPReservation(const CIPReservations* reservations, const QHostAddress& ip, const QString& mac);

// The IPv4 (host byte order) or IPv6 (16 bytes each, network order) addresses of the texts, which
// may carry a "/mask"; the other family is skipped, texts that are no address are logged and
// skipped. An empty result leaves *out null. 0 or NetResult::OutOfMemory.
NetResult CreateIpsBuffer(const QList<QString>& texts, unsigned** out, unsigned* count);
NetResult CreateIp6sBuffer(const QList<QString>& texts, unsigned char** out, unsigned* count);
// The ports of the named management services (unknown names are logged and skipped); without
// names, the ports of the services used by default.
NetResult CreateOffmgmtPortsBuffer(const CZolvaneNetworkConfig* config, const QStringList& names,
                                   unsigned short** out, unsigned* count);
// The ports of the services used by default. Without services *out and *count are left as they
// are.
NetResult CreateDefaultOffmgmtPortsBuffer(const CZolvaneNetworkConfig* config, unsigned short** out,
                                          unsigned* count);
// 0 / an empty text when there is no such service.
unsigned short GetOffmgmtPortByService(const CZolvaneNetworkConfig* config, const QString& name);
QString GetOffmgmtServiceByPort(const CZolvaneNetworkConfig* config, unsigned short port);

} // namespace ZlvNet
