/*
 * Lists the system's interface addresses, logs them and picks the IPv4 ones that another computer
 * could use. collectHostAddresses chains the two steps: one function fills the list, the other
 * filters it and keeps its order. A failed listing leaves an empty list, so the result is then
 * empty too.
 */
#include "agent/core/HostAddresses.h"

#include "common/Logger.h"

namespace {

// Interfaces of virtual-machine software; matched case-sensitively anywhere in the name.
const char* const kVirtualMachineIfaces[] = {"vnic", "VMware", "VirtualBox"};

// A substring test: "vnic0" and "myvnic1" match, "vmware0" does not because of its case.
bool isVirtualMachineIface(const QString& name)
{
    for (const char* word : kVirtualMachineIfaces) {
        if (name.contains(QLatin1String(word), Qt::CaseSensitive))
            return true;
    }
    return false;
}

} // namespace

bool Relocor::listHostAdapterAddresses(QList<ZlvNet::AddressInfo>& list, const char* category)
{
    const NetResult result = ZlvNet::getIfaceIpList(list, false);
    if (result != NetResult::Ok) {
        ZLV_LOG(0, category, "Failed to get the network interfaces list, code 0x%X", toZlvResult(result));
        // Cleared because collectHostAddresses ignores the result and filters whatever the list
        // holds.
        list.clear();
        return false;
    }
    for (const ZlvNet::AddressInfo& entry : list)
        ZLV_LOG(2, category, "Host adapter : name='%s', address='%s'", qUtf8Printable(entry.ifaceName),
                qUtf8Printable(entry.address));
    return true;
}

QList<QHostAddress> Relocor::usableHostAddresses(const QList<ZlvNet::AddressInfo>& list)
{
    QList<QHostAddress> usable;
    for (const ZlvNet::AddressInfo& entry : list) {
        // Text that is no address gives a null QHostAddress, whose protocol is not IPv4, so the
        // test below skips it.
        const QHostAddress address(entry.address);
        // Qt's Any is the dual-stack address: the IPv4 one is AnyIPv4.
        if (entry.isIPv6 || address.protocol() != QAbstractSocket::IPv4Protocol ||
            address == QHostAddress(QHostAddress::LocalHost) || address == QHostAddress(QHostAddress::AnyIPv4))
            continue;
        if (isVirtualMachineIface(entry.ifaceName))
            continue;
        usable.append(address);
    }
    return usable;
}

QList<QHostAddress> collectHostAddresses()
{
    QList<ZlvNet::AddressInfo> list;
    Relocor::listHostAdapterAddresses(list, "hostshifter");
    return Relocor::usableHostAddresses(list);
}
