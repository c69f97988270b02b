// The host's network adapters in the inventory: the adapters the networking library offers for
// binding, with their kind and the addresses configured on them, and the adapter limits.
#include "hostinfo/CDspHostInfo.h"

#include "common/Logger.h"
#include "hostinfo/netconfig/ZlvNet.h"

namespace {

const char kTag[] = "zvsHostInfo";

const unsigned int kMaxVmNetAdapters = 16;

// The Wi-Fi test comes first, so an adapter that passes both tests is listed as Wi-Fi.
_ZLV_HW_INFO_NET_ADAPTER_TYPE adapterKind(const ZlvNet::EthernetAdapter& adapter)
{
    if (ZlvNet::isWIFIAdapter(adapter))
        return PHI_WIFI_NET_ADAPTER;
    return ZlvNet::isVirtualAdapter(adapter) ? PHI_VIRTUAL_NET_ADAPTER : PHI_REAL_NET_ADAPTER;
}

} // namespace

void CDspHostInfo::updateNetworkInfo()
{
    if (!m_pHostHwInfo)
        return;
    // The list must be emptied before GetNETList, which returns at once when it finds adapters
    // there and would leave the old ones in place.
    CHostHardwareInfo::clearList(m_pHostHwInfo->networkAdapters());
    CHwNetworkSettings* settings = m_pHostHwInfo->getNetworkSettings();
    settings->setMaxVmNetAdapters(kMaxVmNetAdapters);
    // Indexes start at zero, so a highest index of 7 gives a limit of 8.
    settings->setMaxHostNetAdapters(unsigned(ZlvNet::getMaximumAdapterIndex() + 1));
    GetNETList();
}

// Uses m_pHostHwInfo without a check of its own; updateNetworkInfo tests it before calling.
void CDspHostInfo::GetNETList()
{
    QList<CHwNetAdapter*>& adapters = m_pHostHwInfo->networkAdapters();
    if (!adapters.isEmpty())
        return;

    ZlvNet::EthernetAdapterList entries;
    const NetResult scan = ZlvNet::makeBindableAdapterList(entries, true, false);
    // A failed scan is logged but does not end the method: whatever entries the list holds are
    // still added.
    if (failed(scan))
        log_release("", kTag, 0, "makeBindableAdapterList() return error %#x, [%s]", toZlvResult(scan),
                    qUtf8Printable(ZlvNet::getSysErrorText()));
    for (const ZlvNet::EthernetAdapter& entry : entries) {
        auto* adapter = new CHwNetAdapter(PDE_GENERIC_NETWORK_ADAPTER, entry.name, entry.systemName, entry.index,
                                          ZlvNet::ethAddressToString(entry.mac), entry.vlanTag, entry.enabled,
                                          entry.extraText);
        adapter->setNetAdapterType(adapterKind(entry));
        m_pHostHwInfo->addNetworkAdapter(adapter);
    }

    QList<ZlvNet::AddressInfo> addresses;
    // A list that cannot be read is logged there; the adapters go on without addresses.
    static_cast<void>(ZlvNet::getIfaceIpList(addresses, true));
    // Addresses are matched to adapters by interface name. One adapter can collect several, and
    // one without a match gets an empty list.
    for (CHwNetAdapter* adapter : adapters) {
        QStringList texts;
        for (const ZlvNet::AddressInfo& address : addresses) {
            if (address.ifaceName != adapter->getDeviceId())
                continue;
            // The netmask follows after a slash; without one the address stands alone, with no
            // trailing slash.
            texts << (address.netmask.isEmpty() ? address.address : address.address + '/' + address.netmask);
        }
        adapter->setNetAddresses(texts);
    }
}
