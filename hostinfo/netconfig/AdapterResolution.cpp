#include "hostinfo/netconfig/AdapterResolution.h"

#include "common/Logger.h"
#include "common/ZolvaneDirs.h"
#include "hostinfo/netconfig/NetResult.h"
#include "hostinfo/netconfig/NetworkLookups.h"

#include <string.h>

namespace ZlvNet {

namespace {

const unsigned kAdapterNumberMask = 0x0FFFFFFF;
const unsigned kPlatformAdapterBit = 0x10000000;

ZLV_RESULT defaultAdapter(EthernetAdapterList& adapters, EthernetAdapterList::iterator& it)
{
    const ZLV_RESULT rc = getDefaultBridgedAdapter(adapters, it);
    return ZLV_SUCCEEDED(rc) ? rc : getFirstAdapter(adapters, it);
}

QByteArray idText(const CVirtualNetwork* network)
{
    return network->getNetworkID().toLatin1();
}

} // namespace

ZLV_RESULT GetAdapterForNetwork(EthernetAdapterList& adapters, const CVirtualNetwork* pNetwork,
                                EthernetAdapterList::iterator& it)
{
    it = adapters.end();
    if (!pNetwork) {
        ZLV_ASSERT(pNetwork, ZLV_NET_LOG);
        return ZLV_NET_E_ADAPTER_MISSING;
    }
    if (pNetwork->getNetworkType() != ZVN_BRIDGED) {
        const CHostOnlyNetwork* params = pNetwork->getHostOnlyNetwork();
        if (!params) {
            log_release("", ZLV_NET_LOG, 0, "Host only network params for virtual network %s are not configured.",
                        idText(pNetwork).constData());
            return ZLV_NET_E_NO_ZLV_ADAPTER;
        }
        const CZolvaneAdapter* zlvAdapter = params->getZolvaneAdapter();
        if (!zlvAdapter) {
            log_release("", ZLV_NET_LOG, 0, "Zolvane Adapter for network %s are not configured.",
                        idText(pNetwork).constData());
            return ZLV_NET_E_NO_ZLV_ADAPTER;
        }
        const unsigned number = unsigned(zlvAdapter->getZlvAdapterIndex()) & kAdapterNumberMask;
        for (auto i = adapters.begin(); i != adapters.end(); ++i) {
            if (i->isPlatformAdapter && (unsigned(i->index) & kAdapterNumberMask) == number) {
                it = i;
                return 0;
            }
        }
        log_release("", ZLV_NET_LOG, 0, "Zolvane Adapter (%d) for virtual network %s doesn't exist or it is disabled.",
                    int(number), idText(pNetwork).constData());
        return ZLV_NET_E_ADAPTER_MISSING;
    }

    const QString bound = pNetwork->getBoundCardMac();
    if (bound.compare(QLatin1String("FF:FF:FF:FF:FF:FF"), Qt::CaseInsensitive) == 0)
        return defaultAdapter(adapters, it);
    unsigned char mac[6] = {};
    stringToEthAddress(bound, mac);
    const quint16 vlan = pNetwork->getVLANTag();
    for (auto i = adapters.begin(); i != adapters.end(); ++i) {
        if (memcmp(i->mac, mac, sizeof(mac)) == 0 && i->vlanTag == vlan) {
            it = i;
            return 0;
        }
    }
    log_release("", ZLV_NET_LOG, 0, "Adapter for virtual network %s with MacAddress %s(VLAN=0x%04x) doesn't exist.",
                idText(pNetwork).constData(), bound.toLatin1().constData(), unsigned(vlan));
    return ZLV_NET_E_ADAPTER_MISSING;
}

ZLV_RESULT GetAdapterForVM(EthernetAdapterList& adapters, CZolvaneNetworkConfig* config,
                           const CVmGenericNetworkAdapter& vmAdapter, EthernetAdapterList::iterator& it)
{
    it = adapters.end();
    const QString networkId = vmAdapter.getVirtualNetworkID();
    if (!networkId.isEmpty() && ZolvaneDirs::getAppExecuteMode() == ZAM_TAMROW) {
        const CVirtualNetwork* network =
            GetVirtualNetworkByID(config ? config->getVirtualNetworks() : nullptr, networkId);
        if (!network) {
            log_release("", ZLV_NET_LOG, 0, "Virtual network %s is not configured.", networkId.toLatin1().constData());
            return ZLV_NET_E_NO_NETWORK;
        }
        if (!network->isEnabled()) {
            log_release("", ZLV_NET_LOG, 0, "Virtual network %s is disabled.", networkId.toLatin1().constData());
            return ZLV_NET_E_NETWORK_DISABLED;
        }
        return GetAdapterForNetwork(adapters, network, it);
    }

    unsigned bound = unsigned(vmAdapter.getBoundAdapterIndex());
    switch (vmAdapter.getEmulatedType()) {
    case ZNA_HOST_ONLY: {
        const CVirtualNetwork* network = GetHostOnlyNetwork(config, bound);
        if (!network) {
            log_release("", ZLV_NET_LOG, 0, "Host only networking %d is not configured.", int(bound));
            return ZLV_NET_E_NOT_CONFIGURED;
        }
        return GetAdapterForNetwork(adapters, network, it);
    }
    case ZNA_SHARED: {
        const CVirtualNetwork* network = GetSharedNetwork(config);
        if (!network) {
            log_release("", ZLV_NET_LOG, 0, "Shared networking is not configured.");
            return ZLV_NET_E_NOT_CONFIGURED;
        }
        return GetAdapterForNetwork(adapters, network, it);
    }
    case ZNA_ZLV_ADAPTER:
        bound |= kPlatformAdapterBit;
        [[fallthrough]]; // bridged to that platform adapter
    case ZNA_BRIDGED: {
        if (int(bound) < 0)
            return defaultAdapter(adapters, it);
        const QString name = vmAdapter.getBoundAdapterName();
        for (auto i = adapters.begin(); i != adapters.end(); ++i) {
            const bool byIndex = (bound & kPlatformAdapterBit) && i->isPlatformAdapter;
            if (byIndex ? (unsigned(i->index) & kAdapterNumberMask) == (bound & kAdapterNumberMask)
                        : i->name == name) {
                it = i;
                return 0;
            }
        }
        return ZLV_NET_E_NOT_INSTALLED;
    }
    default:
        log_release("", ZLV_NET_LOG, 0, "[ZlvNet::getAdapter] Error in parameters: wrong networking type specified: %d",
                    int(vmAdapter.getEmulatedType()));
        return ZLV_NET_E_BAD_EMULATED_TYPE;
    }
}

} // namespace ZlvNet
