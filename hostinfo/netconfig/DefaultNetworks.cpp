/*
 * Builds the standard virtual networks as records in a configuration's network list, working from
 * an adapter index to identifiers, addresses, DHCP scopes and NAT state. FillDefaultConfiguration
 * starts a new list and hands it to FillDefaultNetworks, which finds or appends the record of each
 * adapter and has FillDefaultVirtualNetworkParams write the defaults into it. The application mode
 * decides whether a shared network or a bridged one joins the host-only network. PatchConfig and
 * FillDefaultRuntimeNetworks work on a list that exists already: the first replaces the
 * placeholder hardware address by a real one, the second rebuilds everything that is not host-only
 * from the hardware inventory.
 */
#include "hostinfo/netconfig/DefaultNetworks.h"

#include "common/Logger.h"
#include "common/ZolvaneDirs.h"
#include "hostinfo/netconfig/BindableAdapters.h"
#include "hostinfo/netconfig/NetResult.h"
#include "hostinfo/netconfig/NetworkLookups.h"

#include <QHostAddress>

namespace ZlvNet {

namespace {

const char kBridgedId[] = "Bridged";
const char kAnyAdapterMac[] = "FF:FF:FF:FF:FF:FF";  // stands for the default adapter
// Drops the top four bits of an index word, so 0x10000001 is shown as number 1.
const unsigned kAdapterNumberMask = 0x0FFFFFFF;
const quint32 kDefaultNetmask = 0xFFFFFF00;         // 255.255.255.0
const char kIPv6Prefix[] = "fdb2:2c26:f4e4::";
const char kIPv6Netmask[] = "ffff:ffff:ffff:ffff:0:0:0:0";

QString numbered(const char* base, unsigned index)
{
    return QString::asprintf("%s #%d", base, int(index));
}

bool isTamrow()
{
    return ZolvaneDirs::getAppExecuteMode() == ZAM_TAMROW;
}

// The subnet of adapter i's default network.
quint32 defaultSubnet(unsigned adapterIndex)
{
    if (ZolvaneDirs::getAppExecuteMode() == ZAM_FENNICK_MAC && adapterIndex <= 1) {
        static const char* const kFennickSubnets[] = {"10.211.55.0", "10.37.129.0"};
        return QHostAddress(QLatin1String(kFennickSubnets[adapterIndex])).toIPv4Address();
    }
    return QHostAddress(QStringLiteral("10.37.130.0")).toIPv4Address() + adapterIndex * 256u;
}

// Adapter i's IPv6 prefix fdb2:2c26:f4e4:i::/64 (i added to the fourth group) with this
// interface part.
QHostAddress defaultIPv6(unsigned adapterIndex, quint64 interfacePart)
{
    Q_IPV6ADDR bytes = QHostAddress(QLatin1String(kIPv6Prefix)).toIPv6Address();
    // Bytes 6 and 7 are the fourth group, high byte first. The mask wraps the sum within 16 bits,
    // so a large index cannot spill into the fixed first three groups; index 1 gives
    // fdb2:2c26:f4e4:1::.
    const unsigned group = ((bytes[6] << 8 | bytes[7]) + adapterIndex) & 0xFFFF;
    bytes[6] = quint8(group >> 8);
    bytes[7] = quint8(group);
    // Writes the low byte last in the address and moves towards byte 8: an interface part of 1
    // ends in ::1, and one of all ones fills the lower 64 bits.
    for (int i = 15; i >= 8; --i, interfacePart >>= 8)
        bytes[i] = quint8(interfacePart);
    return QHostAddress(bytes);
}

// Gives the parent's child record, creating it first when the getter returns null. An existing
// child is reused, so fields that the caller does not set afterwards keep their values. The
// pointer is read back through the getter, so the caller edits the object that the parent reports.
template <class Child, class Parent, class Getter, class Setter>
Child* ensure(Parent* parent, Getter get, Setter set)
{
    if (!(parent->*get)())
        (parent->*set)(new Child);
    return (parent->*get)();
}

// The default adapter of the host (the default route's, else the first enabled one). 0 with `it`
// on it, or the failure, logged with the caller's prefix.
NetResult findDefaultAdapter(EthernetAdapterList& adapters, EthernetAdapterList::iterator& it, const char* prefix)
{
    // The list belongs to the caller because `it` points into it: the iterator is usable only as
    // long as that list lives.
    NetResult rc = makeBindableAdapterList(adapters, true, false);
    if (failed(rc)) {
        ZLV_LOG(0, ZLV_NET_LOG, "%sFailed to create list of host network adapters: 0x%08x", prefix, toZlvResult(rc));
        return rc;
    }
    it = adapters.end();
    rc = getDefaultBridgedAdapter(adapters, it);
    // The second search overwrites the first one's code, so a failure returned from here is that
    // of getFirstAdapter.
    if (failed(rc))
        rc = getFirstAdapter(adapters, it);
    if (failed(rc))
        ZLV_LOG(0, ZLV_NET_LOG, "%sFailed to determine default adapter: 0x%08x", prefix, toZlvResult(rc));
    return rc;
}

// The network served by platform adapter i, appended new when there is none.
CVirtualNetwork* networkOfAdapter(CVirtualNetworks* networks, unsigned adapterIndex)
{
    // An appended record does not have its adapter index yet; FillDefaultVirtualNetworkParams,
    // which FillDefaultNetworks calls on the result, writes it.
    CVirtualNetwork* network = GetNetworkByZolvaneAdapter(networks, int(adapterIndex));
    if (!network) {
        network = new CVirtualNetwork;
        networks->m_lstVirtualNetwork.append(network);
    }
    return network;
}

} // namespace

bool isSharedEnabled()
{
    return !isTamrow();
}

void GetDefaultDhcpParams(unsigned adapterIndex, unsigned& scopeStart, unsigned& scopeEnd, unsigned& mask)
{
    mask = kDefaultNetmask;
    const quint32 subnet = defaultSubnet(adapterIndex);
    scopeStart = subnet + 1;
    scopeEnd = (subnet | ~mask) - 1;
}

// The unnumbered "Host-Only" belongs to adapter 1 with shared networking and to adapter 0 without
// it. Adapter 1 without shared networking is "Host-Only #1", and adapter 2 is "Host-Only #2"
// either way.
QString GetDefaultVirtualNetworkID(unsigned adapterIndex, bool sharedEnabled)
{
    if (sharedEnabled && adapterIndex <= 1)
        return QLatin1String(adapterIndex == 0 ? "Shared" : "Host-Only");
    return adapterIndex == 0 ? QStringLiteral("Host-Only") : numbered("Host-Only", adapterIndex);
}

// Follows the same cases as the identifier, but the numbered form has other wording: "Host Only
// Network #2", not "Host Only Networking #2".
QString GetDefaultVirtualNetworkDescription(unsigned adapterIndex, bool sharedEnabled)
{
    if (sharedEnabled && adapterIndex <= 1)
        return QLatin1String(adapterIndex == 0 ? "Shared Networking" : "Host Only Networking");
    return adapterIndex == 0 ? QStringLiteral("Host Only Networking") : numbered("Host Only Network", adapterIndex);
}

// Unlike the identifiers, adapter names carry a number in every case: adapter 0 is "Zolvane Shared
// #0" with shared networking and "Zolvane Host-Only #0" without it.
QString GetDefaultAdapterName(unsigned adapterIndex, bool sharedEnabled)
{
    const unsigned number = adapterIndex & kAdapterNumberMask;
    if (number == 0 && sharedEnabled)
        return numbered("Zolvane Shared", 0);
    return numbered("Zolvane Host-Only", number);
}

// Only the identifier and description are spared when they are set; addresses, scopes, adapter
// name and server states are overwritten at each call, so a customised network goes back to its
// defaults.
void FillDefaultVirtualNetworkParams(CVirtualNetwork* network, unsigned adapterIndex, bool sharedEnabled)
{
    if (!network)
        return;
    network->setNetworkType(ZVN_HOST_ONLY);
    if (network->getNetworkID().isEmpty())
        network->setNetworkID(GetDefaultVirtualNetworkID(adapterIndex, sharedEnabled));
    if (network->getDescription().isEmpty())
        network->setDescription(GetDefaultVirtualNetworkDescription(adapterIndex, sharedEnabled));

    CHostOnlyNetwork* params = ensure<CHostOnlyNetwork>(network, &CVirtualNetwork::getHostOnlyNetwork,
                                                        &CVirtualNetwork::setHostOnlyNetwork);
    unsigned start = 0, end = 0, mask = 0;
    GetDefaultDhcpParams(adapterIndex, start, end, mask);
    params->setDhcpIPAddress(QHostAddress(start));        // x.y.z.1
    params->setHostIPAddress(QHostAddress(start + 1));    // x.y.z.2
    params->setIPNetMask(QHostAddress(mask));
    // The server takes interface part 0 and the host 1: for adapter 1 these are fdb2:2c26:f4e4:1::
    // and fdb2:2c26:f4e4:1::1.
    params->setDhcpIP6Address(defaultIPv6(adapterIndex, 0));
    params->setHostIP6Address(defaultIPv6(adapterIndex, 1));
    params->setIP6NetMask(QHostAddress(QLatin1String(kIPv6Netmask)));

    CZolvaneAdapter* adapter = ensure<CZolvaneAdapter>(params, &CHostOnlyNetwork::getZolvaneAdapter,
                                                       &CHostOnlyNetwork::setZolvaneAdapter);
    adapter->setHiddenAdapter(true);
    adapter->setName(GetDefaultAdapterName(adapterIndex, sharedEnabled));
    adapter->setZlvAdapterIndex(int(adapterIndex));

    CDHCPServer* dhcp =
        ensure<CDHCPServer>(params, &CHostOnlyNetwork::getDHCPServer, &CHostOnlyNetwork::setDHCPServer);
    dhcp->setEnabled(true);
    dhcp->setIPScopeStart(QHostAddress(start));
    dhcp->setIPScopeEnd(QHostAddress(end));

    CDHCPServer* dhcp6 = ensure<CDHCPServer>(params, &CHostOnlyNetwork::getDHCPv6ServerOrig,
                                             &CHostOnlyNetwork::setDHCPv6ServerOrig);
    // Its own name tells it from the IPv4 server, a record of the same class, wherever it is written.
    if (dhcp6->getElementName().isEmpty())
        dhcp6->setElementName(QStringLiteral("DHCPv6Server"));
    dhcp6->setEnabled(true);
    // The scope spans the adapter's whole /64, from interface part 0 to all ones.
    dhcp6->setIPScopeStart(defaultIPv6(adapterIndex, 0));
    dhcp6->setIPScopeEnd(defaultIPv6(adapterIndex, ~quint64(0)));

    CNATServer* nat = ensure<CNATServer>(params, &CHostOnlyNetwork::getNATServer, &CHostOnlyNetwork::setNATServer);
    // Written in both directions, so a reused record that had NAT on loses it unless it is now the
    // shared network on adapter 0.
    nat->setEnabled(adapterIndex == 0 && sharedEnabled);
}

void FillDefaultNetworks(CVirtualNetworks* networks)
{
    if (!networks)
        return;
    // With shared networking the host-only network sits on adapter 1, behind the shared one;
    // without it the host-only network moves down to adapter 0.
    unsigned hostOnlyAdapter = 0;
    if (isSharedEnabled()) {
        FillDefaultVirtualNetworkParams(networkOfAdapter(networks, 0), 0, true);
        hostOnlyAdapter = 1;
    }
    FillDefaultVirtualNetworkParams(networkOfAdapter(networks, hostOnlyAdapter), hostOnlyAdapter, isSharedEnabled());
    if (!isTamrow())
        return;

    EthernetAdapterList adapters;
    EthernetAdapterList::iterator it;
    if (failed(findDefaultAdapter(adapters, it, "FillDefaultNet: ")))
        return;
    QString mac = ethAddressToString(it->mac);
    // One address and VLAN tag pair serves one network. If the bridged network holds it already,
    // nothing is left to do and the record stays untouched; if another network holds it, that is
    // logged and no bridged network is made.
    if (const CVirtualNetwork* bound = GetNetworkByBoundCardMacAndVLANTag(networks, mac, it->vlanTag)) {
        if (bound->getNetworkID() != QLatin1String(kBridgedId))
            ZLV_LOG(0, ZLV_NET_LOG, "FillDefaultNet: Failed to create %s because net '%s' is already using interface %s",
                    kBridgedId, qPrintable(bound->getNetworkID()), qPrintable(it->systemName));
        return;
    }
    // A "Bridged" record bound to some other adapter is rebound in place, so the list does not get
    // a second record with that identifier.
    CVirtualNetwork* bridged = GetVirtualNetworkByID(networks, QLatin1String(kBridgedId));
    const bool isNew = !bridged;
    if (isNew)
        bridged = new CVirtualNetwork;
    bridged->setEnabled(true);
    bridged->setNetworkID(QLatin1String(kBridgedId));
    bridged->setNetworkType(ZVN_BRIDGED);
    bridged->setDescription(QStringLiteral("Bridged Network"));
    bridged->setBoundCardMac(mac);
    bridged->setVLANTag(it->vlanTag);
    // A record found by its identifier is in the list already; appending it again would list it
    // twice.
    if (isNew)
        networks->m_lstVirtualNetwork.append(bridged);
}

void FillDefaultConfiguration(CZolvaneNetworkConfig* config)
{
    if (!config)
        return;
    // The new list is set before filling, so no network of the former list is found and reused.
    config->setVirtualNetworks(new CVirtualNetworks);
    FillDefaultNetworks(config->getVirtualNetworks());
}

bool PatchConfig(CZolvaneNetworkConfig* config)
{
    if (!isTamrow())
        return false;
    CVirtualNetworks* networks = config ? config->getVirtualNetworks() : nullptr;
    if (!networks)
        return false;
    bool changed = false;
    for (CVirtualNetwork* network : networks->m_lstVirtualNetwork) {
        if (!network)
            continue;
        // The comparison ignores case, so a file that spells the address "ff:ff:ff:ff:ff:ff"
        // matches too.
        if (network->getNetworkType() == ZVN_BRIDGED &&
            network->getBoundCardMac().compare(QLatin1String(kAnyAdapterMac), Qt::CaseInsensitive) == 0) {
            EthernetAdapterList adapters;
            EthernetAdapterList::iterator it;
            // Without a default adapter the pass ends here, but bindings changed earlier in the
            // loop are still reported, so that the caller saves them.
            if (failed(findDefaultAdapter(adapters, it, "")))
                return changed;
            // The real address takes the placeholder's place together with the adapter's VLAN tag,
            // since networks are looked up by both.
            network->setBoundCardMac(ethAddressToString(it->mac));
            network->setVLANTag(it->vlanTag);
            ZLV_LOG(2, ZLV_NET_LOG, "Virtual Network \"%s\" assignment to default adapter fixed.",
                    qPrintable(network->getNetworkID()));
            changed = true;
        }
        CHostOnlyNetwork* params = network->getHostOnlyNetwork();
        CNATServer* nat = params ? params->getNATServer() : nullptr;
        // Without shared networking no network may do NAT; on its own this needs no save.
        if (!isSharedEnabled() && network->getNetworkType() == ZVN_HOST_ONLY && nat && nat->isEnabled())
            nat->setEnabled(false);
    }
    return changed;
}

// The identifier depends on the name alone, so two adapters with the same name get the same one.
QString MakeVirtualNetworkID(const QString& name, const QString& mac)
{
    Q_UNUSED(mac);
    return name.isEmpty() ? QStringLiteral("Default") : name;
}

QString MakeVirtualNetworkDescription(const QString& name, const QString& mac)
{
    return MakeVirtualNetworkID(name, mac);
}

CVirtualNetwork* CreateVirtualNetworkForAdapter(const QString& name, const QString& systemName, const QString& mac,
                                                unsigned short vlanTag)
{
    auto* network = new CVirtualNetwork;
    network->setNetworkID(MakeVirtualNetworkID(name, systemName));
    network->setDescription(MakeVirtualNetworkDescription(name, systemName));
    network->setNetworkType(ZVN_BRIDGED);
    network->setVLANTag(vlanTag);
    // Either one missing is enough for the placeholder: an adapter with a name but no address is
    // bound to the default adapter as well. The VLAN tag is kept as given in both cases.
    network->setBoundCardMac(!name.isEmpty() && !mac.isEmpty() ? mac : QLatin1String(kAnyAdapterMac));
    return network;
}

void FillDefaultRuntimeNetworks(CZolvaneNetworkConfig* config, SmartPtr<CHostHardwareInfo> hardware)
{
    CHwNetAdapters* pNetworkAdapters = hardware ? hardware->getNetworkAdapters() : nullptr;
    CVirtualNetworks* pVirtualNetworks = config ? config->getVirtualNetworks() : nullptr;
    if (!pNetworkAdapters) {
        ZLV_ASSERT(pNetworkAdapters, ZLV_NET_LOG);
        return;
    }
    if (!pVirtualNetworks) {
        ZLV_ASSERT(pVirtualNetworks, ZLV_NET_LOG);
        return;
    }
    QList<CVirtualNetwork*>& networks = pVirtualNetworks->m_lstVirtualNetwork;
    // The index advances only past host-only networks. After a removal the next unvisited record
    // has moved to position i. Null entries are removed as well, and deleting null does nothing.
    for (int i = 0; i < networks.size();) {
        CVirtualNetwork* network = networks.at(i);
        if (network && network->getNetworkType() == ZVN_HOST_ONLY) {
            ++i;
            continue;
        }
        networks.removeAll(network);  // a record listed twice is deleted once
        delete network;
    }
    // The device name becomes both identifier and description; the device id is passed on but
    // leaves no trace in the record.
    for (const CHwNetAdapter* adapter : pNetworkAdapters->m_lstNetworkAdapter) {
        if (adapter)
            networks.append(CreateVirtualNetworkForAdapter(adapter->getDeviceName(), adapter->getDeviceId(),
                                                           adapter->getMacAddress(),
                                                           static_cast<unsigned short>(adapter->getVlanTag())));
    }
    // Empty strings yield the identifier "Default" and the placeholder address; 0xFFFF is the
    // value of kNoVlanTag. It is appended last, after the networks of the real adapters.
    if (!pNetworkAdapters->m_lstNetworkAdapter.isEmpty())
        networks.append(CreateVirtualNetworkForAdapter(QString(), QString(), QString(), 0xFFFF));
}

} // namespace ZlvNet
