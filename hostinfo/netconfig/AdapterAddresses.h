#pragma once
// Host-side IPv4 and IPv6 addresses of an adapter, the IPv6 default route test, and the switch
// for IPv6 router advertisements on the platform's virtual adapters.

#include "hostinfo/netconfig/NetResult.h"
#include "hostinfo/netconfig/NetworkSettings.h"
#include "hostinfo/netconfig/VirtualAdapters.h"

#include <QHostAddress>
#include <QString>

namespace ZlvNet_Private {

// A datagram socket of the family through the device port; -1 (stored and logged) on failure.
int openControlSocket(int family);
// One address with its mask (an IPv6 mask becomes its prefix length): 0 or NetResult::System.
// An IPv6 address the interface has already is no failure; an IPv4 address replaces the old one.
NetResult setIfaceAddress(const QString& ifname, const QHostAddress& address, const QHostAddress& mask);
// The IPv4 pair, then, while IPv6 is enabled for the library, the IPv6 pair (tried also after
// the IPv4 pair failed); the first failure.
NetResult setHostOnlyAddresses(const QString& ifname, const QHostAddress& ip4, const QHostAddress& mask4,
                               const QHostAddress& ip6, const QHostAddress& mask6);
} // namespace ZlvNet_Private

namespace ZlvNet {

// The host addresses of a host-only network description (getHostIPAddress, getIPNetMask,
// getHostIP6Address, getIP6NetMask) on the named interface.
template <class HostOnlyNetwork>
NetResult setAdapterIpAddresses(const QString& ifname, const HostOnlyNetwork* net)
{
    if (!net)
        return NetResult::InvalidArg;
    return ZlvNet_Private::setHostOnlyAddresses(ifname, net->getHostIPAddress(), net->getIPNetMask(),
                                                net->getHostIP6Address(), net->getIP6NetMask());
}

// The same on the platform's adapter "vnicN". `hidden` is not looked at.
template <class HostOnlyNetwork>
NetResult setZlvAdapterIpAddresses(int number, bool hidden, const HostOnlyNetwork* net)
{
    (void)hidden;
    if (!net)
        return NetResult::InvalidArg;
    QString name;
    const NetResult rc = ZlvNet_Private::findVnicInterface(number, name);
    return failed(rc) ? rc : setAdapterIpAddresses(name, net);
}

// An address with a prefix or netmask ("10.1.2.3/24", "fd00::5/64"): 0, NetResult::BadAddress
// when the text does not parse, or NetResult::System.
NetResult setAdapterIpAddress(const QString& ifname, const QString& addressAndMask);
// A route that is up, has a gateway and a destination prefix of 0 in /proc/net/ipv6_route.
bool IsIPv6DefaultRoutePresent();
// Writes 0 to accept_ra of "vnicN": 0, NetResult::System, or NetResult::Failed.
NetResult DisableZlvIPv6RouterDiscovery(int number);

} // namespace ZlvNet
