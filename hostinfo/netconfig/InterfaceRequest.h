#pragma once
// Interface, VLAN, neighbour and IPv6 address requests in the kernel's own records. The records
// are the system's: the kernel reads and writes them whole (an interface request is 40 bytes on
// x86_64, and the kernel copies all 40 back).

#include <QByteArray>

#include <errno.h>
#include <netinet/in.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <string.h>
// After netinet/in.h, so that the kernel's header leaves the C library's IPv6 types alone.
#include <linux/if_vlan.h>
#include <linux/ipv6.h>
#include <linux/sockios.h>

#if defined(__x86_64__)
static_assert(sizeof(ifreq) == 40, "interface request layout");
#endif
static_assert(sizeof(vlan_ioctl_args) == 56, "VLAN request layout");
static_assert(sizeof(arpreq) == 68, "neighbour request layout");
static_assert(sizeof(in6_ifreq) == 24, "IPv6 address request layout");

namespace ZlvNet_Private {

// Interface flag bits the library reads.
enum : int {
    kIfUp = IFF_UP,               // 0x1
    kIfBroadcast = IFF_BROADCAST, // 0x2
    kIfLoopback = IFF_LOOPBACK,   // 0x8
    kIfBondSlave = IFF_SLAVE,     // 0x800
};

// A name the kernel can take: at most 15 bytes, the 16th holds the terminator. A longer name is
// refused (ENAMETOOLONG) rather than cut, which could name another interface.
inline bool fitsInterfaceName(const QByteArray& name)
{
    if (name.size() < IFNAMSIZ && !name.contains('\0'))
        return true;
    errno = ENAMETOOLONG;
    return false;
}

// A zeroed request for the interface with the IPv4 family in its address part.
inline bool makeIfRequest(const QByteArray& name, ifreq& request)
{
    memset(&request, 0, sizeof(request));
    if (!fitsInterfaceName(name))
        return false;
    memcpy(request.ifr_name, name.constData(), size_t(name.size()));
    request.ifr_addr.sa_family = AF_INET;
    return true;
}

} // namespace ZlvNet_Private
