/*
 * Resolves a virtual network, or a virtual machine's adapter, to one entry of a host adapter list
 * that the caller has built. GetAdapterForVM picks a virtual network by its ID or by the emulated
 * type and hands it to GetAdapterForNetwork, while the bridged and platform-adapter types are
 * matched against the list directly. The result is an iterator into the caller's list, so it must
 * be used before that list is rebuilt or changed.
 */
#include "hostinfo/netconfig/AdapterResolution.h"

#include "common/Logger.h"
#include "common/ZolvaneDirs.h"
#include "hostinfo/netconfig/NetResult.h"
#include "hostinfo/netconfig/NetworkLookups.h"

#include <string.h>

namespace ZlvNet {

namespace {

// The low 28 bits hold the adapter number, and the bits above are dropped on both sides before two
// numbers are compared. Adapter 3 marked with the platform bit is 0x10000003, which masks back to
// 3.
const unsigned kAdapterNumberMask = 0x0FFFFFFF;
const unsigned kPlatformAdapterBit = 0x10000000;

// The adapter of the default route is preferred, and the first enabled one is the fallback. When
// both searches fail, `it` is at the end: the first search puts it there and the second leaves it
// alone.
NetResult defaultAdapter(EthernetAdapterList& adapters, EthernetAdapterList::iterator& it)
{
    const NetResult rc = getDefaultBridgedAdapter(adapters, it);
    return succeeded(rc) ? rc : getFirstAdapter(adapters, it);
}

// Returned by value, so the temporary lives until the end of the log statement and constData() on
// it stays valid for the call.
QByteArray idText(const CVirtualNetwork* network)
{
    return network->getNetworkID().toLatin1();
}

} // namespace

NetResult GetAdapterForNetwork(EthernetAdapterList& adapters, const CVirtualNetwork* pNetwork,
                               EthernetAdapterList::iterator& it)
{
    // Done before the first check, so that the early failure returns do not leave the caller with
    // an old position.
    it = adapters.end();
    if (!pNetwork) {
        ZLV_ASSERT(pNetwork, ZLV_NET_LOG);
        return NetResult::AdapterMissing;
    }
    if (pNetwork->getNetworkType() != ZVN_BRIDGED) {
        const CHostOnlyNetwork* params = pNetwork->getHostOnlyNetwork();
        if (!params) {
            log_release("", ZLV_NET_LOG, 0, "Host only network params for virtual network %s are not configured.",
                        idText(pNetwork).constData());
            return NetResult::NoZlvAdapter;
        }
        const CZolvaneAdapter* zlvAdapter = params->getZolvaneAdapter();
        if (!zlvAdapter) {
            log_release("", ZLV_NET_LOG, 0, "Zolvane Adapter for network %s are not configured.",
                        idText(pNetwork).constData());
            return NetResult::NoZlvAdapter;
        }
        const unsigned number = unsigned(zlvAdapter->getZlvAdapterIndex()) & kAdapterNumberMask;
        for (auto i = adapters.begin(); i != adapters.end(); ++i) {
            // The platform test is needed besides the number, because masking removes the flag
            // bits and an ordinary interface with the same low bits could match otherwise.
            if (i->isPlatformAdapter && (unsigned(i->index) & kAdapterNumberMask) == number) {
                it = i;
                return NetResult::Ok;
            }
        }
        log_release("", ZLV_NET_LOG, 0, "Zolvane Adapter (%d) for virtual network %s doesn't exist or it is disabled.",
                    int(number), idText(pNetwork).constData());
        return NetResult::AdapterMissing;
    }

    const QString bound = pNetwork->getBoundCardMac();
    // The broadcast address cannot belong to a card; as a bound address it selects the default
    // adapter.
    if (bound.compare(QLatin1String("FF:FF:FF:FF:FF:FF"), Qt::CaseInsensitive) == 0)
        return defaultAdapter(adapters, it);
    unsigned char mac[6] = {};
    stringToEthAddress(bound, mac);
    const quint16 vlan = pNetwork->getVLANTag();
    for (auto i = adapters.begin(); i != adapters.end(); ++i) {
        // The hardware address alone is not enough, since a VLAN interface usually shares it with
        // its parent interface.
        if (memcmp(i->mac, mac, sizeof(mac)) == 0 && i->vlanTag == vlan) {
            it = i;
            return NetResult::Ok;
        }
    }
    log_release("", ZLV_NET_LOG, 0, "Adapter for virtual network %s with MacAddress %s(VLAN=0x%04x) doesn't exist.",
                idText(pNetwork).constData(), bound.toLatin1().constData(), unsigned(vlan));
    return NetResult::AdapterMissing;
}

NetResult GetAdapterForVM(EthernetAdapterList& adapters, CZolvaneNetworkConfig* config,
                          const CVmGenericNetworkAdapter& vmAdapter, EthernetAdapterList::iterator& it)
{
    it = adapters.end();
    const QString networkId = vmAdapter.getVirtualNetworkID();
    // A network ID takes precedence over the emulated type. Once this branch is entered there is
    // no fallback: an unknown or disabled network ends the search with a failure.
    if (!networkId.isEmpty() && ZolvaneDirs::getAppExecuteMode() == ZAM_TAMROW) {
        const CVirtualNetwork* network =
            GetVirtualNetworkByID(config ? config->getVirtualNetworks() : nullptr, networkId);
        if (!network) {
            log_release("", ZLV_NET_LOG, 0, "Virtual network %s is not configured.", networkId.toLatin1().constData());
            return NetResult::NoNetwork;
        }
        if (!network->isEnabled()) {
            log_release("", ZLV_NET_LOG, 0, "Virtual network %s is disabled.", networkId.toLatin1().constData());
            return NetResult::NetworkDisabled;
        }
        return GetAdapterForNetwork(adapters, network, it);
    }

    unsigned bound = unsigned(vmAdapter.getBoundAdapterIndex());
    switch (vmAdapter.getEmulatedType()) {
    case ZNA_HOST_ONLY: {
        const CVirtualNetwork* network = GetHostOnlyNetwork(config, bound);
        if (!network) {
            log_release("", ZLV_NET_LOG, 0, "Host only networking %d is not configured.", int(bound));
            return NetResult::NotConfigured;
        }
        return GetAdapterForNetwork(adapters, network, it);
    }
    case ZNA_SHARED: {
        const CVirtualNetwork* network = GetSharedNetwork(config);
        if (!network) {
            log_release("", ZLV_NET_LOG, 0, "Shared networking is not configured.");
            return NetResult::NotConfigured;
        }
        return GetAdapterForNetwork(adapters, network, it);
    }
    case ZNA_ZLV_ADAPTER:
        bound |= kPlatformAdapterBit;
        [[fallthrough]]; // bridged to that platform adapter
    case ZNA_BRIDGED: {
        // A bound index of -1 is 0xFFFFFFFF here, and setting the platform bit leaves it negative
        // as an int, so both cases reach the default adapter.
        if (int(bound) < 0)
            return defaultAdapter(adapters, it);
        const QString name = vmAdapter.getBoundAdapterName();
        for (auto i = adapters.begin(); i != adapters.end(); ++i) {
            // Decided anew for each entry: with the platform bit set, platform adapters are
            // compared by number and the others still by name. A bound index of 2 in the platform
            // case becomes 0x10000002 and matches the platform adapter numbered 2.
            const bool byIndex = (bound & kPlatformAdapterBit) && i->isPlatformAdapter;
            if (byIndex ? (unsigned(i->index) & kAdapterNumberMask) == (bound & kAdapterNumberMask)
                        : i->name == name) {
                it = i;
                return NetResult::Ok;
            }
        }
        return NetResult::NotInstalled;
    }
    default:
        log_release("", ZLV_NET_LOG, 0, "[ZlvNet::getAdapter] Error in parameters: wrong networking type specified: %d",
                    int(vmAdapter.getEmulatedType()));
        return NetResult::BadEmulatedType;
    }
}

} // namespace ZlvNet
