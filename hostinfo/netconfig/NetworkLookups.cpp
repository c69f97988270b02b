/*
 * Finds networks, adapters, DHCP reservations and management ports in the configuration document,
 * and packs addresses and ports into malloc arrays. The look-ups are plain walks over the
 * document's lists that answer null or empty when a part is absent. MakeHostOnlyNetworksList
 * supplies adapter-index order to the shared-network and adapter-list functions, while the other
 * network searches follow document order. GetVirtualNetworkForAdapter chooses among these searches
 * for a virtual machine's adapter. The array builders allocate for the largest possible result,
 * count what they really store and finish in handOver.
 */
#include "hostinfo/netconfig/NetworkLookups.h"

#include "common/Logger.h"
#include "common/ZolvaneDirs.h"
#include "hostinfo/netconfig/BindableAdapters.h"
#include "hostinfo/netconfig/NetResult.h"
#include "platform/sysutils/NetworkUtils.h"

#include <QMap>

#include <stdlib.h>
#include <string.h>

namespace ZlvNet {

namespace {

// Drops the top four bits of an adapter index: 0x10000002 becomes 2.
const unsigned kAdapterNumberMask = 0x0FFFFFFF;

// The list is a copy but its pointers are the document's own. A missing configuration gives an
// empty list, so callers can loop without a check.
QList<CVirtualNetwork*> networksOf(const CZolvaneNetworkConfig* config)
{
    const CVirtualNetworks* networks = config ? config->getVirtualNetworks() : nullptr;
    return networks ? networks->m_lstVirtualNetwork : QList<CVirtualNetwork*>();
}

// A host-only network with a platform adapter: that adapter, else null.
CZolvaneAdapter* hostOnlyAdapter(const CVirtualNetwork* network)
{
    if (!network || network->getNetworkType() != ZVN_HOST_ONLY)
        return nullptr;
    const CHostOnlyNetwork* params = network->getHostOnlyNetwork();
    return params ? params->getZolvaneAdapter() : nullptr;
}

// Unlike networksOf, this gives the document's own list, and null keeps "no services section"
// apart from "no services in it".
QList<COffmgmtService*>* servicesOf(const CZolvaneNetworkConfig* config)
{
    COffmgmtServices* services = config ? config->getOffmgmtServices() : nullptr;
    return services ? &services->m_lstOffmgmtService : nullptr;
}

// Usable as a host or server address: not 0.0.0.0 and no byte 255.
bool isValidAddress(quint32 ip)
{
    if (ip == 0)
        return false;
    for (int shift = 0; shift < 32; shift += 8)
        if (((ip >> shift) & 0xFF) == 0xFF)
            return false;
    return true;
}

// At least 240.0.0.0 (bit 28), at most 255.255.255.224 (low five bits clear), no holes.
bool isValidNetmask(quint32 mask)
{
    if (!(mask & (1u << 28)) || (mask & 0x1F))
        return false;
    bool seenOne = false;
    for (int bit = 0; bit < 32; ++bit) {
        const bool one = (mask >> bit) & 1;
        if (seenOne && !one)
            return false;
        seenOne = seenOne || one;
    }
    return true;
}

// The protocol of an address text with an optional mask: 0 IPv4, 1 IPv6, -1 none.
int ParseAddressText(const QString& text, QHostAddress& address)
{
    QString addressPart, maskPart;
    if (!NetworkUtils::ParseIpMask(text, addressPart, maskPart))
        return -1;
    // The mask part is split off only so that it does not spoil the address; its value is not
    // used. Text that QHostAddress cannot parse has neither protocol and ends in the default case.
    address = QHostAddress(addressPart);
    switch (address.protocol()) {
    case QAbstractSocket::IPv4Protocol:
        return 0;
    case QAbstractSocket::IPv6Protocol:
        return 1;
    default:
        return -1;
    }
}

void logWrongAddress(const QString& text)
{
    ZLV_LOG(0, ZLV_NET_LOG, "[VMNET] Wrong-formatted address in the list of allowed Sources IPs: %s",
            qPrintable(text));
}

// An array with nothing stored in it is freed and handed over as null.
template <typename T>
void handOver(T* buffer, unsigned stored, T** out, unsigned* count)
{
    if (stored == 0) {
        free(buffer);
        buffer = nullptr;
    }
    *out = buffer;
    *count = stored;
}

// The addresses of `family` (0 or 1) in the texts, each stored by `store` into slot i.
template <typename Slot, typename Store>
NetResult createAddressBuffer(const QList<QString>& texts, int family, size_t slotSize, Slot** out,
                              unsigned* count, Store store)
{
    *out = nullptr;
    *count = 0;
    // Leaves before malloc, because malloc(0) may return null and that would be reported as
    // OutOfMemory.
    if (texts.isEmpty())
        return NetResult::Ok;
    // Sized for every text, although some may be skipped. The size is in bytes: three IPv6 texts
    // need 3 * 16 = 48, even though Slot is a single byte there.
    Slot* buffer = static_cast<Slot*>(malloc(slotSize * size_t(texts.size())));
    if (!buffer)
        return NetResult::OutOfMemory;
    unsigned stored = 0;
    for (const QString& text : texts) {
        QHostAddress address;
        const int protocol = ParseAddressText(text, address);
        if (protocol < 0)
            logWrongAddress(text);
        else if (protocol == family)
            store(buffer, stored++, address);
    }
    handOver(buffer, stored, out, count);
    return NetResult::Ok;
}

} // namespace

CVirtualNetwork* GetNetworkByZolvaneAdapter(CVirtualNetworks* networks, int adapterIndex)
{
    if (!networks)
        return nullptr;
    for (CVirtualNetwork* network : networks->m_lstVirtualNetwork) {
        const CZolvaneAdapter* adapter = hostOnlyAdapter(network);
        // The stored index is compared as it stands, without the mask. A caller that holds a bare
        // adapter number finds only networks stored under exactly that number.
        if (adapter && adapter->getZlvAdapterIndex() == adapterIndex)
            return network;
    }
    return nullptr;
}

CVirtualNetwork* GetHostOnlyNetwork(const CZolvaneNetworkConfig* config, unsigned adapterIndex)
{
    const bool tamrow = ZolvaneDirs::getAppExecuteMode() == ZAM_TAMROW;
    if (!tamrow && (adapterIndex == 0 || adapterIndex == 0xFFFFFFFFu))
        adapterIndex = 1;
    else if (tamrow && adapterIndex == 0xFFFFFFFFu)
        adapterIndex = 0;
    CVirtualNetworks* pVirtualNetworks = config ? config->getVirtualNetworks() : nullptr;
    if (!pVirtualNetworks) {
        ZLV_ASSERT(pVirtualNetworks, ZLV_NET_LOG);
        return nullptr;
    }
    return GetNetworkByZolvaneAdapter(pVirtualNetworks, int(adapterIndex & kAdapterNumberMask));
}

QList<CVirtualNetwork*> MakeHostOnlyNetworksList(const CZolvaneNetworkConfig* config)
{
    // The map sorts by index, and insert replaces an earlier entry with the same key. Networks
    // with indexes 3, 0, 3 give two entries: the one with 0, then the second one with 3.
    QMap<int, CVirtualNetwork*> byIndex;
    for (CVirtualNetwork* network : networksOf(config)) {
        if (const CZolvaneAdapter* adapter = hostOnlyAdapter(network))
            byIndex.insert(adapter->getZlvAdapterIndex(), network);
    }
    return byIndex.values();
}

CVirtualNetwork* GetSharedNetwork(const CZolvaneNetworkConfig* config)
{
    // The lowest adapter index wins, not the first place in the document. Networks in this list
    // have passed hostOnlyAdapter, so getHostOnlyNetwork() cannot be null here.
    for (CVirtualNetwork* network : MakeHostOnlyNetworksList(config)) {
        const CNATServer* nat = network->getHostOnlyNetwork()->getNATServer();
        if (network->isEnabled() && nat && nat->isEnabled())
            return network;
    }
    return nullptr;
}

QList<CZolvaneAdapter*> MakeZolvaneAdaptersList(const CZolvaneNetworkConfig* config)
{
    QList<CZolvaneAdapter*> adapters;
    for (CVirtualNetwork* network : MakeHostOnlyNetworksList(config))
        if (network->isEnabled())
            adapters.append(hostOnlyAdapter(network));
    return adapters;
}

CVirtualNetwork* GetBridgedNetwork(const CZolvaneNetworkConfig* config)
{
    for (CVirtualNetwork* network : networksOf(config))
        if (network && network->isEnabled() && network->getNetworkType() == ZVN_BRIDGED)
            return network;
    return nullptr;
}

CVirtualNetwork* GetVirtualNetworkByID(const CVirtualNetworks* networks, const QString& id)
{
    if (!networks)
        return nullptr;
    for (CVirtualNetwork* network : networks->m_lstVirtualNetwork)
        if (network && network->getNetworkID() == id)
            return network;
    return nullptr;
}

CVirtualNetwork* GetVirtualNetworkByUuid(CZolvaneNetworkConfig* config, const QString& uuid)
{
    for (CVirtualNetwork* network : networksOf(config))
        if (network && network->getUuid() == uuid)
            return network;
    return nullptr;
}

CVirtualNetwork* GetNetworkByBoundCardMacAndVLANTag(CVirtualNetworks* networks, QString& mac,
                                                    unsigned short vlanTag)
{
    if (!networks)
        return nullptr;
    for (CVirtualNetwork* network : networks->m_lstVirtualNetwork) {
        // The tag is part of the key, so bridged networks on the same card are told apart by it.
        // Disabled networks match too, unlike in GetBridgedNetwork.
        if (network && network->getNetworkType() == ZVN_BRIDGED && network->getBoundCardMac() == mac &&
            network->getVLANTag() == vlanTag)
            return network;
    }
    return nullptr;
}

CVirtualNetwork* GetVirtualNetworkForAdapter(CZolvaneNetworkConfig* config, _ZLV_NET_ADAPTER_EMULATED_TYPE type,
                                             QString networkId)
{
    if (!config)
        return nullptr;
    // A named network is final: an identifier that is not found gives null and does not fall back
    // to the emulated type. The network found may also be disabled, whereas the shared and bridged
    // searches below accept only enabled ones.
    if (!networkId.isEmpty())
        return GetVirtualNetworkByID(config->getVirtualNetworks(), networkId);
    switch (type) {
    case ZNA_HOST_ONLY:
        // 0xFFFFFFFF asks for the default host-only network, which GetHostOnlyNetwork resolves to
        // adapter 0 or 1 by application mode.
        return GetHostOnlyNetwork(config, 0xFFFFFFFFu);
    case ZNA_SHARED:
        return GetSharedNetwork(config);
    case ZNA_BRIDGED:
        return GetBridgedNetwork(config);
    default:
        return nullptr;
    }
}

NetResult GetNetworkTypeForAdapter(CZolvaneNetworkConfig* config, const CVmGenericNetworkAdapter* adapter,
                                   _ZLV_NET_VIRTUAL_NETWORK_TYPE* out)
{
    if (!adapter)
        return NetResult::Failed;
    const CVirtualNetwork* network =
        GetVirtualNetworkForAdapter(config, adapter->getEmulatedType(), adapter->getVirtualNetworkID());
    if (!network)
        return NetResult::Failed;
    // `out` may be null when the caller only wants to know whether a network exists.
    if (out)
        *out = network->getNetworkType();
    return NetResult::Ok;
}

CVmGenericNetworkAdapter* GetAdapterByIndex(const QList<CVmGenericNetworkAdapter*>& adapters, unsigned index)
{
    // The index is the one stored in the adapter, not its position in the list.
    for (CVmGenericNetworkAdapter* adapter : adapters)
        if (adapter && unsigned(adapter->getIndex()) == index)
            return adapter;
    return nullptr;
}

void DeleteVirtualNetwork(CZolvaneNetworkConfig* config, CVirtualNetwork* network)
{
    CVirtualNetworks* networks = config ? config->getVirtualNetworks() : nullptr;
    if (!networks || !network)
        return;
    // The pointer leaves the list before the object is deleted, so the document holds no dangling
    // entry. removeAll also takes out repeated entries of the same pointer, which is then deleted
    // once.
    if (networks->m_lstVirtualNetwork.removeAll(network) > 0)
        delete network;
}

NetResult ValidateHostOnlyNetworkParams(CVirtualNetwork* network)
{
    const CHostOnlyNetwork* params = network ? network->getHostOnlyNetwork() : nullptr;
    if (!params)
        return NetResult::NoHostOnlyParams;
    // The mask comes first because the scope check below relies on it. A null address converts to
    // 0, so an unset mask or address fails its check.
    const quint32 mask = params->getIPNetMask().toIPv4Address();
    if (!isValidNetmask(mask))
        return NetResult::BadNetmask;
    if (!isValidAddress(params->getHostIPAddress().toIPv4Address()))
        return NetResult::BadHostAddress;
    // The DHCP address must be valid even when the DHCP server is absent or disabled; only the
    // scope checks are left out then.
    if (!isValidAddress(params->getDhcpIPAddress().toIPv4Address()))
        return NetResult::BadDhcpAddress;
    const CDHCPServer* dhcp = params->getDHCPServer();
    if (!dhcp || !dhcp->isEnabled())
        return NetResult::Ok;
    const quint32 start = dhcp->getIPScopeStart().toIPv4Address();
    const quint32 end = dhcp->getIPScopeEnd().toIPv4Address();
    if (!isValidAddress(start) || !isValidAddress(end))
        return NetResult::BadDhcpScope;
    if ((start & mask) != (end & mask))
        return NetResult::ScopeSubnets;
    // The scope must span at least 16 addresses, both ends included: .1 to .16 gives 15 and
    // passes, .1 to .15 gives 14 and fails. The signed cast turns a reversed scope into a negative
    // number, so .10 to .5 gives -5 and fails here too. Both ends share a subnet by now, so the
    // difference fits the signed type.
    if (qint32(end - start) < 15)
        return NetResult::ScopeTooSmall;
    return NetResult::Ok;
}

CIPReservations* GetDHCPIPReservations(CVirtualNetwork* network)
{
    const CHostOnlyNetwork* params = network ? network->getHostOnlyNetwork() : nullptr;
    const CDHCPServer* dhcp = params ? params->getDHCPServer() : nullptr;
    return dhcp ? dhcp->getIPReservations() : nullptr;
}

CIPReservations* GetSafeDHCPIPReservations(CVirtualNetwork* network)
{
    if (!network)
        return nullptr;
    // Each missing level is created, set on its parent and fetched back through the getter, so the
    // next step works on the object the document holds. The network type is not looked at, so any
    // network can gain a host-only section here.
    if (!network->getHostOnlyNetwork())
        network->setHostOnlyNetwork(new CHostOnlyNetwork);
    CHostOnlyNetwork* params = network->getHostOnlyNetwork();
    if (!params->getDHCPServer())
        params->setDHCPServer(new CDHCPServer);
    CDHCPServer* dhcp = params->getDHCPServer();
    if (!dhcp->getIPReservations())
        dhcp->setIPReservations(new CIPReservations);
    return dhcp->getIPReservations();
}

bool ContainsIPReservation(const CIPReservations* reservations, const QHostAddress& ip, const QString& mac)
{
    if (!reservations)
        return false;
    for (const CIPReservation* reservation : reservations->m_lstIPReservation) {
        // Either match is enough: an address reserved for another hardware address counts as
        // taken, and so does a hardware address reserved under another IP.
        if (reservation &&
            (reservation->getIPAddress() == ip || isEqualEthAddress(reservation->getMacAddress(), mac)))
            return true;
    }
    return false;
}

NetResult CreateIpsBuffer(const QList<QString>& texts, unsigned** out, unsigned* count)
{
    return createAddressBuffer(texts, 0, sizeof(unsigned), out, count,
                               [](unsigned* buffer, unsigned i, const QHostAddress& address) {
                                   buffer[i] = address.toIPv4Address();
                               });
}

NetResult CreateIp6sBuffer(const QList<QString>& texts, unsigned char** out, unsigned* count)
{
    return createAddressBuffer(texts, 1, sizeof(Q_IPV6ADDR), out, count,
                               [](unsigned char* buffer, unsigned i, const QHostAddress& address) {
                                   const Q_IPV6ADDR bytes = address.toIPv6Address();
                                   // The buffer is counted in bytes here, so address i starts at i
                                   // * 16: the second one goes to byte 16.
                                   memcpy(buffer + size_t(i) * sizeof(bytes), bytes.c, sizeof(bytes));
                               });
}

unsigned short GetOffmgmtPortByService(const CZolvaneNetworkConfig* config, const QString& name)
{
    const QList<COffmgmtService*>* services = servicesOf(config);
    if (!services) {
        ZLV_ASSERT(services, ZLV_NET_LOG);
        return 0;
    }
    for (const COffmgmtService* service : *services)
        if (service && service->getName() == name)
            return service->getPort();
    // 0 stands for "no port", and CreateOffmgmtPortsBuffer skips a service on that answer.
    return 0;
}

QString GetOffmgmtServiceByPort(const CZolvaneNetworkConfig* config, unsigned short port)
{
    const QList<COffmgmtService*>* services = servicesOf(config);
    if (!services) {
        ZLV_ASSERT(services, ZLV_NET_LOG);
        return QString();
    }
    // When several services share a port, the first in document order gives the name.
    for (const COffmgmtService* service : *services)
        if (service && service->getPort() == port)
            return service->getName();
    return QString();
}

NetResult CreateDefaultOffmgmtPortsBuffer(const CZolvaneNetworkConfig* config, unsigned short** out,
                                          unsigned* count)
{
    // Both early returns below leave the outputs untouched. CreateOffmgmtPortsBuffer clears them
    // before it calls; a direct caller has to set them itself.
    const QList<COffmgmtService*>* services = servicesOf(config);
    if (!services) {
        ZLV_ASSERT(services, ZLV_NET_LOG);
        return NetResult::Ok;
    }
    if (services->isEmpty())
        return NetResult::Ok;
    auto* ports = static_cast<unsigned short*>(malloc(sizeof(unsigned short) * size_t(services->size())));
    if (!ports)
        return NetResult::OutOfMemory;
    unsigned stored = 0;
    for (const COffmgmtService* service : *services)
        if (service && service->isUsedByDefault())
            ports[stored++] = service->getPort();
    handOver(ports, stored, out, count);
    return NetResult::Ok;
}

NetResult CreateOffmgmtPortsBuffer(const CZolvaneNetworkConfig* config, const QStringList& names,
                                   unsigned short** out, unsigned* count)
{
    *count = 0;
    *out = nullptr;
    if (names.isEmpty())
        return CreateDefaultOffmgmtPortsBuffer(config, out, count);
    auto* ports = static_cast<unsigned short*>(malloc(sizeof(unsigned short) * size_t(names.size())));
    if (!ports)
        return NetResult::OutOfMemory;
    unsigned stored = 0;
    for (const QString& name : names) {
        // Empty names are passed over without a log entry. A list of nothing but empty names ends
        // with null and 0, not with the default ports.
        if (name.isEmpty())
            continue;
        const unsigned short port = GetOffmgmtPortByService(config, name);
        // A service that exists but has port 0 is treated and logged like an unknown name.
        if (port != 0)
            ports[stored++] = port;
        else
            ZLV_LOG(0, ZLV_NET_LOG, "Offmgmt: Port for service %s is not configured!", qPrintable(name));
    }
    handOver(ports, stored, out, count);
    return NetResult::Ok;
}

} // namespace ZlvNet
