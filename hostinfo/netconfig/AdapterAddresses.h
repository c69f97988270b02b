#pragma once
// Host-side IPv4 and IPv6 addresses of an adapter, the IPv6 default route test, and the switch
// for IPv6 router advertisements on the platform's virtual adapters.

#include "common/ZlvResult.h"
#include "hostinfo/netconfig/NetResult.h"
#include "hostinfo/netconfig/NetworkSettings.h"
#include "hostinfo/netconfig/VirtualAdapters.h"

#include <QHostAddress>
#include <QString>

namespace ZlvNet_Private {

// A datagram socket of the family through the device port; -1 (stored and logged) on failure.
int openControlSocket(int family);
// One address with its mask (an IPv6 mask becomes its prefix length): 0 or ZLV_NET_E_SYSTEM.
// An IPv6 address the interface has already is no failure; an IPv4 address replaces the old one.
ZLV_RESULT setIfaceAddress(const QString& ifname, const QHostAddress& address, const QHostAddress& mask);
// The IPv4 pair, then, while IPv6 is enabled for the library, the IPv6 pair; the two results
// are combined bitwise.
ZLV_RESULT setHostOnlyAddresses(const QString& ifname, const QHostAddress& ip4, const QHostAddress& mask4,
                                const QHostAddress& ip6, const QHostAddress& mask6);
} // namespace ZlvNet_Private

namespace ZlvNet {

// The host addresses of a host-only network description (getHostIPAddress, getIPNetMask,
// getHostIP6Address, getIP6NetMask) on the named interface.
template <class HostOnlyNetwork>
ZLV_RESULT setAdapterIpAddresses(const QString& ifname, const HostOnlyNetwork* net)
{
    if (!net)
        return ZLV_NET_E_INVALID_ARG;
    return ZlvNet_Private::setHostOnlyAddresses(ifname, net->getHostIPAddress(), net->getIPNetMask(),
                                                net->getHostIP6Address(), net->getIP6NetMask());
}

// The same on the platform's adapter "vnicN". `hidden` is not looked at.
template <class HostOnlyNetwork>
ZLV_RESULT setZlvAdapterIpAddresses(int number, bool hidden, const HostOnlyNetwork* net)
{
    (void)hidden;
    if (!net)
        return ZLV_NET_E_INVALID_ARG;
    QString name;
    const ZLV_RESULT rc = ZlvNet_Private::findVnicInterface(number, name);
    return ZLV_FAILED(rc) ? rc : setAdapterIpAddresses(name, net);
}

// An address with a prefix or netmask ("10.1.2.3/24", "fd00::5/64"): 0, ZLV_NET_E_BAD_ADDRESS
// when the text does not parse, or ZLV_NET_E_SYSTEM.
ZLV_RESULT setAdapterIpAddress(const QString& ifname, const QString& addressAndMask);
// A route that is up, has a gateway and a destination prefix of 0 in /proc/net/ipv6_route.
bool IsIPv6DefaultRoutePresent();
// Writes 0 to accept_ra of "vnicN": 0, ZLV_NET_E_SYSTEM, or ZLV_NET_E_FAILED.
ZLV_RESULT DisableZlvIPv6RouterDiscovery(int number);

} // namespace ZlvNet
