/*
 * Sets IPv4 and IPv6 addresses on host adapters through control sockets, and handles two IPv6
 * routing matters through /proc. Text input is parsed into an address and a prefix, the prefix
 * becomes a mask, and setIfaceAddress picks the request by address family; setHostOnlyAddresses
 * enters at that same point with ready-made addresses. The error is stored right after a failing
 * call, before logging can change errno. Control sockets belong to a DeviceFd and are closed on
 * each way out.
 */
#include "hostinfo/netconfig/AdapterAddresses.h"

#include "common/HostRoot.h"
#include "common/Logger.h"
#include "hostinfo/deviceport/DevicePort.h"
#include "hostinfo/netconfig/BindableAdapters.h"
#include "hostinfo/netconfig/HostInterfaces.h"
#include "hostinfo/netconfig/InterfaceRequest.h"
#include "hostinfo/netconfig/ProcFile.h"
#include "platform/sysutils/NetworkUtils.h"

#include <fcntl.h>
#include <net/route.h>
#include <unistd.h>

using namespace ZlvNet_Private;

namespace {

NetResult setIPv6Address(const QString& ifname, const QHostAddress& address, const QHostAddress& mask)
{
    const DeviceFd sock(openControlSocket(AF_INET6));
    if (!sock.isValid())
        return NetResult::System;
    const QByteArray name = ifname.toLocal8Bit();
    in6_ifreq request;
    memset(&request, 0, sizeof(request));
    const QIPv6Address bytes = address.toIPv6Address();
    memcpy(&request.ifr6_addr, bytes.c, sizeof(bytes.c));
    const QIPv6Address maskBytes = mask.toIPv6Address();
    // The IPv6 request carries a prefix length where IPv4 sends a mask, so the mask is turned back
    // into a number here.
    request.ifr6_prefixlen = ZlvNet::getIPv6PrefixFromMask(&maskBytes);
    ifreq indexRequest;
    if (makeIfRequest(name, indexRequest) && sock.ioctl(SIOCGIFINDEX, &indexRequest) == 0)
        request.ifr6_ifindex = indexRequest.ifr_ifindex;   // else 0: the kernel refuses it below
    // EEXIST means the adapter already has this address, which counts as success, so setting the
    // same address again is harmless.
    if (sock.ioctl(SIOCSIFADDR, &request) != 0 && errno != EEXIST) {
        const unsigned long error = MODULE_STORE_SYSTEM_ERROR();
        ZLV_LOG(0, ZLV_NET_LOG, "[ZlvNet] Failed to set up adapter configuration: SIOCSIFADDR for %s failed, error = %d",
                name.constData(), int(error));
        return NetResult::System;
    }
    return NetResult::Ok;
}

// Serves for the netmask as well: in ifreq the address and the mask share the same storage.
// toIPv4Address returns host byte order, and the kernel expects network order, hence htonl.
void setIPv4(ifreq& request, const QHostAddress& address)
{
    sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
    in->sin_family = AF_INET;
    in->sin_port = 0;
    in->sin_addr.s_addr = htonl(address.toIPv4Address());
}

NetResult setIPv4Address(const QString& ifname, const QHostAddress& address, const QHostAddress& mask)
{
    const DeviceFd sock(openControlSocket(AF_INET));
    if (!sock.isValid())
        return NetResult::System;
    const QByteArray name = ifname.toLocal8Bit();
    const struct {
        unsigned long code;
        const QHostAddress& value;
        const char* failure;
    } requests[] = {
        {SIOCSIFADDR, address, "[ZlvNet] Failed to set up adapter configuration: SIOCSIFADDR for %s failed."},
        {SIOCSIFNETMASK, mask, "[ZlvNet] Failed to set up adapter configuration: SIOCSIFNETMASK for %s failed."},
    };
    for (const auto& r : requests) {
        // Each round fills a fresh request, so nothing the kernel wrote back for the address gets
        // into the mask request.
        ifreq request;
        bool done = makeIfRequest(name, request);
        if (done) {
            setIPv4(request, r.value);
            done = sock.ioctl(r.code, &request) == 0;
        }
        if (!done) {
            MODULE_STORE_SYSTEM_ERROR();
            log_release("", ZLV_NET_LOG, 0, r.failure, name.constData());
            return NetResult::System;
        }
    }
    return NetResult::Ok;
}

// The mask with the first `prefix` bits set, in the family of `address`.
QHostAddress maskOfPrefix(const QHostAddress& address, int prefix)
{
    // Prefix 24 shifts by 8 and gives 255.255.255.0. Prefix 0 is handled apart, because shifting a
    // 32-bit value by 32 is undefined.
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return QHostAddress(prefix == 0 ? 0u : quint32(0xFFFFFFFFu << (32 - prefix)));
    QIPv6Address bytes;
    for (int i = 0; i < 16; ++i) {
        // The number of mask bits that fall into byte i. For prefix 20 the bytes get 8, 8, 4 and
        // then 0 bits; 0xFF00 >> 4 is 0xFF0, whose low byte is 0xF0, so the mask begins FF FF F0
        // 00.
        const int bits = qBound(0, prefix - i * 8, 8);
        bytes.c[i] = quint8(0xFF00 >> bits);
    }
    return QHostAddress(bytes);
}

} // namespace

// Returns a datagram socket that serves only as a handle for interface requests, or -1 with the
// error already stored and logged. The caller owns it.
int ZlvNet_Private::openControlSocket(int family)
{
    const int fd = DevicePort::current().socket(family, SOCK_DGRAM);
    if (fd < 0) {
        const unsigned long error = MODULE_STORE_SYSTEM_ERROR();
        ZLV_LOG(0, ZLV_NET_LOG, "[ZlvNet] Failed to open control socket: err %d", int(error));
    }
    return fd;
}

NetResult ZlvNet_Private::setIfaceAddress(const QString& ifname, const QHostAddress& address, const QHostAddress& mask)
{
    // Everything that isn't IPv6 goes the IPv4 way.
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return setIPv6Address(ifname, address, mask);
    return setIPv4Address(ifname, address, mask);
}

NetResult ZlvNet_Private::setHostOnlyAddresses(const QString& ifname, const QHostAddress& ip4,
                                               const QHostAddress& mask4, const QHostAddress& ip6,
                                                const QHostAddress& mask6)
{
    const QByteArray name = ifname.toUtf8();
    const NetResult v4 = setIfaceAddress(ifname, ip4, mask4);
    if (failed(v4))
        ZLV_LOG(0, ZLV_NET_LOG, "[ZlvNet] Failed to set up IPv4 address for Adapter '%s': error 0x%08x",
                name.constData(), toZlvResult(v4));
    // With IPv6 off, the IPv4 result is the whole answer. With it on, the IPv6 address is set even
    // when IPv4 failed.
    if (!ZlvNet::isIPv6Enabled())
        return v4;
    const NetResult v6 = setIfaceAddress(ifname, ip6, mask6);
    // Each pair fails only as NetResult::System: the first failure stands for both.
    const NetResult both = failed(v4) ? v4 : v6;
    if (failed(both))
        ZLV_LOG(0, ZLV_NET_LOG, "[ZlvNet] Failed to set up IPv6 address for Adapter '%s': error 0x%08x",
                name.constData(), toZlvResult(both));
    return both;
}

NetResult ZlvNet::setAdapterIpAddress(const QString& ifname, const QString& addressAndMask)
{
    QString addressText, maskText;
    const int prefix = NetworkUtils::ParseIpMask(addressAndMask, addressText, maskText)
                           ? QHostAddress::parseSubnet(addressAndMask).second
                           : -1;
    if (prefix < 0) {
        ZLV_LOG(0, ZLV_NET_LOG, "Failed to parse ipaddress/mask '%s'", addressAndMask.toUtf8().constData());
        return NetResult::BadAddress;
    }
    const QHostAddress address(addressText);
    const QHostAddress mask = maskOfPrefix(address, prefix);
    const NetResult rc = setIfaceAddress(ifname, address, mask);
    ZLV_LOG(3, ZLV_NET_LOG, "Add ip address '%s' mask='%s' to '%s' rc=%d", addressAndMask.toUtf8().constData(),
            mask.toString().toUtf8().constData(), ifname.toUtf8().constData(), int(toZlvResult(rc)));
    return rc;
}

bool ZlvNet::IsIPv6DefaultRoutePresent()
{
    ProcFile routes("/proc/net/ipv6_route");
    if (!routes.isOpen()) {
        ZLV_LOG(3, ZLV_NET_LOG, "IPv6 is not configured on the host");
        return false;
    }
    char line[1024];
    while (routes.readLine(line, sizeof(line))) {
        // The starting values 0xFF and 0 are set anew for each line, so a line that sscanf reads
        // only in part can't pass the test below.
        unsigned dst[4], dstPrefix = 0xFF, src[4], srcPrefix, nextHop[4], metric, refCount, use, flags = 0;
        char device[17];
        sscanf(line,
               "%08x%08x%08x%08x %02x %08x%08x%08x%08x %02x %08x%08x%08x%08x %08x %08x %08x %08x %16s\n",
               &dst[0], &dst[1], &dst[2], &dst[3], &dstPrefix, &src[0], &src[1], &src[2], &src[3], &srcPrefix,
               &nextHop[0], &nextHop[1], &nextHop[2], &nextHop[3], &metric, &refCount, &use, &flags, device);
        // A default route has prefix length 0, and it must be both up (1) and through a gateway
        // (2). Flags 00450003 pass, while 00200200 has neither bit and is skipped.
        if ((flags & (RTF_UP | RTF_GATEWAY)) == (RTF_UP | RTF_GATEWAY) && dstPrefix == 0)
            return true;
    }
    return false;
}

NetResult ZlvNet::DisableZlvIPv6RouterDiscovery(int number)
{
    char path[64];
    // The fixed text is 38 characters and the longest int 11, so 49 fit into the 64; the check
    // guards the path if the text grows.
    const int length = snprintf(path, sizeof(path), "/proc/sys/net/ipv6/conf/vnic%d/accept_ra", number);
    if (length < 0 || length >= int(sizeof(path)))
        return NetResult::Failed;
    const int fd = ::open(hostFilePath(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        const unsigned long error = MODULE_STORE_SYSTEM_ERROR();
        ZLV_LOG(0, ZLV_NET_LOG, "vnic_disable_ra: failed to open %s: %ld", path, long(error));
        return NetResult::System;
    }
    NetResult rc = NetResult::Ok;
    // Writing 0 to accept_ra makes the kernel ignore router advertisements on this adapter. A
    // partial write counts as a failure, and the descriptor is closed below in both cases.
    if (write(fd, "0\n", 2) < 2) {
        const unsigned long error = MODULE_STORE_SYSTEM_ERROR();
        ZLV_LOG(0, ZLV_NET_LOG, "vnic_disable_ra: failed to write to %s: %ld", path, long(error));
        rc = NetResult::System;
    }
    close(fd);
    return rc;
}
