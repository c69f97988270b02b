/*
 * Lists the host's Ethernet interfaces and addresses from what the Linux kernel reports.
 * makeEthIfacesList takes names from /proc/net/dev, and probeEthIface queries each one through one
 * shared socket and /sys/class/net, then accepts or drops it. getDefaultBridgedAdapter matches the
 * routing table against a list built that way, while getIfaceIpList works alone through
 * getifaddrs. A failed scan leaves its reason in errno, which scanEthIfaces copies into the
 * process-wide saved error that getSysErrorText turns into text.
 */
#include "hostinfo/netconfig/HostInterfaces.h"

#include "common/HostRoot.h"
#include "common/Logger.h"
#include "hostinfo/deviceport/DevicePort.h"
#include "hostinfo/netconfig/BindableAdapters.h"
#include "hostinfo/netconfig/InterfaceRequest.h"
#include "hostinfo/netconfig/NetResult.h"
#include "hostinfo/netconfig/ProcFile.h"

#include <atomic>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <limits.h>
#include <net/route.h>
#include <netdb.h>
#include <sys/stat.h>

using namespace ZlvNet_Private;

namespace {

// Plain process-wide value; atomic only so that two threads storing at once is no data race.
std::atomic<unsigned long> g_sysError{0};

// The directory test follows symbolic links, so a link to a directory counts. The other test uses
// lstat and accepts any entry, even a link whose target is gone.
bool pathExists(const QByteArray& path, bool directoryOnly)
{
    struct stat st;
    if (directoryOnly)
        return stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
    return lstat(path.constData(), &st) == 0;
}

QByteArray sysClassNetPath(const QByteArray& name, const char* attribute)
{
    return hostFilePath(QByteArray("/sys/class/net/" + name + '/' + attribute).constData());
}

// "vnic" followed by decimal digits and nothing else gives the platform adapter's index word;
// -1 for every other name, and for a number whose index would not be a positive int.
int vnicIndex(const QByteArray& name)
{
    if (!name.startsWith("vnic") || name.size() == 4)
        return -1;
    qint64 number = 0;
    for (int i = 4; i < name.size(); ++i) {
        const char c = name.at(i);
        if (c < '0' || c > '9')
            return -1;
        number = number * 10 + (c - '0');
        // Checked after each digit, so the number stays far below the 64-bit limit however long
        // the name is.
        if (number > INT_MAX)
            return -1;
    }
    // "vnic3" gives 0x10000003. The largest number that still fits is 0x6FFFFFFF.
    const qint64 index = number + ZlvNet::kVnicIndexFlag;
    return index > INT_MAX ? -1 : int(index);
}

// Fills `iface` when the interface belongs in the list.
bool probeEthIface(int& counter, const DeviceFd& sock, const ifreq& request, EthIface& iface, bool upOnly,
                   bool withAddressOnly)
{
    // Each query starts from a new copy of the request, because the kernel writes its answer into
    // the same union that held the previous one.
    ifreq rq = request;
    if (sock.ioctl(SIOCGIFFLAGS, &rq) != 0)
        return false;
    const int flags = rq.ifr_flags;   // sign-extended, as the flag word is kept
    if (upOnly && !(flags & kIfUp))
        return false;
    // Only the success of the query counts: it fails for an interface without an IPv4 address, and
    // the address itself is not kept.
    if (withAddressOnly) {
        rq = request;
        if (sock.ioctl(SIOCGIFADDR, &rq) != 0)
            return false;
    }
    if (flags & kIfBondSlave)
        return false;

    rq = request;
    // Loopback has a hardware type of its own, so it is dropped here without a separate test.
    if (sock.ioctl(SIOCGIFHWADDR, &rq) != 0 || rq.ifr_hwaddr.sa_family != ARPHRD_ETHER)
        return false;
    unsigned char mac[6];
    memcpy(mac, rq.ifr_hwaddr.sa_data, sizeof(mac));

    quint32 broadcast = 0;
    if ((flags & kIfBroadcast) && !(flags & kIfLoopback)) {
        rq = request;
        if (sock.ioctl(SIOCGIFBRDADDR, &rq) == 0) {
            const quint32 address = reinterpret_cast<const sockaddr_in*>(&rq.ifr_broadaddr)->sin_addr.s_addr;
            if (address != INADDR_ANY && address != INADDR_BROADCAST)
                broadcast = address;
        }
    }

    vlan_ioctl_args vlan;
    memset(&vlan, 0, sizeof(vlan));
    vlan.cmd = GET_VLAN_VID_CMD;
    memcpy(vlan.device1, request.ifr_name, sizeof(request.ifr_name));
    quint16 vlanTag = ZlvNet::kNoVlanTag;
    // The query fails for an interface that is not a VLAN, which then keeps kNoVlanTag. VLAN
    // identifiers have 12 bits, hence the limit of 4095.
    if (sock.ioctl(SIOCGIFVLAN, &vlan) == 0 && vlan.u.VID >= 0 && vlan.u.VID <= 4095)
        vlanTag = quint16(vlan.u.VID);

    const QByteArray name(request.ifr_name);
    // A "vnic" interface takes its index from its name and uses up no counter value, so plugging
    // one in does not renumber the others.
    int index = vnicIndex(name);
    if (index < 0) {
        // Interfaces dropped below as bridges have taken their number too.
        index = counter++;
        if (pathExists(sysClassNetPath(name, "zlv_vme"), false))
            index += ZlvNet::kVmIfaceIndexFlag;
    }
    // The kernel provides this directory only for bridge devices.
    if (pathExists(sysClassNetPath(name, "bridge"), true))
        return false;

    iface = EthIface(QString::fromLocal8Bit(name), flags, broadcast, mac, vlanTag, index);
    return true;
}

// Formats the address as digits without a name lookup. On failure the text is empty and `error`
// holds the getnameinfo code, which is not an errno value.
QString numericHost(const sockaddr* address, socklen_t length, int* error)
{
    char host[NI_MAXHOST];
    *error = getnameinfo(address, length, host, sizeof(host), nullptr, 0, NI_NUMERICHOST);
    return *error == 0 ? QString::fromLatin1(host) : QString();
}

} // namespace

EthIface::EthIface(const QString& n, int f, quint32 b, const unsigned char* m, quint16 v, int i)
    : name(n), flags(f), broadcast(b), vlanTag(v), index(i)
{
    memcpy(mac, m, sizeof(mac));
}

bool makeEthIfacesList(std::list<EthIface>& list, bool upOnly, bool withAddressOnly)
{
    ProcFile dev("/proc/net/dev");
    if (!dev.isOpen())
        return false;
    // The first two lines of /proc/net/dev are column headings.
    for (int header = 0; header < 2; ++header)
        if (!dev.readLine())
            return false;
    // The socket carries no traffic; it is only the handle that interface requests need.
    const DeviceFd sock = DeviceFd::socket(AF_INET, SOCK_DGRAM);
    if (!sock.isValid())
        return false;

    int counter = 0;
    while (const char* line = dev.readLine()) {
        // A line looks like "  eth0: 1234 ...": the name lies between the leading spaces and the
        // first colon.
        const char* start = line;
        while (*start == ' ')
            ++start;
        const char* colon = strchr(start, ':');
        if (*start == '\0' || *start == '\n' || !colon)
            continue;
        ifreq request;
        if (!makeIfRequest(QByteArray(start, int(colon - start)), request))
            continue;
        EthIface iface;
        // An interface that fails a query is left out without failing the scan, for instance one
        // that disappeared after its line was read.
        if (probeEthIface(counter, sock, request, iface, upOnly, withAddressOnly))
            list.push_back(iface);
    }
    // The flag bits order the list in groups: plain interfaces (0, 1, ...), then "vnicN"
    // (0x10000000 + N), then virtual-machine interfaces (0x20000000 + counter).
    list.sort([](const EthIface& a, const EthIface& b) { return a.index < b.index; });
    return true;
}

NetResult ZlvNetInternal::getDefaultBridgedAdapter(const std::list<EthIface>& list,
                                                   std::list<EthIface>::const_iterator& it)
{
    it = list.end();
    ProcFile route("/proc/net/route");
    char line[1024];
    if (!route.isOpen()) {
        ZLV_LOG(1, ZLV_NET_LOG, "failed to open /proc/net/route");
        return NetResult::Failed;
    }
    // The first line holds the column headings and is only skipped.
    if (!route.readLine(line, sizeof(line))) {
        ZLV_LOG(1, ZLV_NET_LOG, "failed to read /proc/net/route");
        return NetResult::Failed;
    }
    while (route.readLine(line, sizeof(line))) {
        // 16 characters for %16s plus the terminator. The zeroed values matter for a line that
        // parses only in part: its flags stay 0 and the test below skips it.
        char name[17] = {};
        unsigned destination = 0, gateway = 0, flags = 0, refCount = 0, use = 0, metric = 0, mask = 0;
        sscanf(line, "%16s %08x %08x %x %x %x %x %08x", name, &destination, &gateway, &flags, &refCount, &use,
               &metric, &mask);
        // A default route is taken to be one that is up, has a gateway and a zero mask. The first
        // such line with a listed interface wins; metrics are not compared.
        if ((flags & (RTF_UP | RTF_GATEWAY)) != (RTF_UP | RTF_GATEWAY) || mask != 0 || gateway == 0)
            continue;
        const QString iface = QString::fromLocal8Bit(name);
        for (auto entry = list.begin(); entry != list.end(); ++entry) {
            if (entry->name == iface) {
                it = entry;
                return NetResult::Ok;
            }
        }
        ZLV_LOG(0, ZLV_NET_LOG, "Default-GW Interface %s (ip %08x) is not bindable", name, ntohl(gateway));
    }
    return NetResult::Failed;
}

NetResult ZlvNet::getIfaceIpList(QList<AddressInfo>& out, bool withIPv6)
{
    out.clear();
    ifaddrs* addresses = nullptr;
    if (getifaddrs(&addresses) != 0) {
        ZLV_LOG(0, ZLV_NET_LOG, "getifaddrs() failed.");
        return NetResult::System;
    }
    for (const ifaddrs* entry = addresses; entry; entry = entry->ifa_next) {
        // getifaddrs reports an interface without an address with a null pointer here.
        if (!entry->ifa_addr)
            continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && !(withIPv6 && family == AF_INET6))
            continue;
        const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        AddressInfo info;
        info.ifaceName = QString::fromLocal8Bit(entry->ifa_name);
        info.isIPv6 = family == AF_INET6;
        int error = 0;
        info.address = numericHost(entry->ifa_addr, length, &error);
        if (error != 0) {
            ZLV_LOG(0, ZLV_NET_LOG, "::getnameinfo failed: ret_code=%d, errno=%d", error, errno);
            continue;
        }
        // A netmask that cannot be formatted stays empty, and the address is still listed.
        if (entry->ifa_netmask)
            info.netmask = numericHost(entry->ifa_netmask, length, &error);
        out.append(info);
    }
    freeifaddrs(addresses);
    return NetResult::Ok;
}

// The "vnic" flag is not tested, so the platform's own adapter "vnic0" (index 0x10000000) does not
// count as virtual here.
bool ZlvNet::isVirtualAdapter(const EthernetAdapter& adapter)
{
    return (adapter.index & kVmIfaceIndexFlag) || adapter.systemName.startsWith(QLatin1String("vme")) ||
           adapter.systemName.startsWith(QLatin1String("veth"));
}

bool ZlvNet::isWIFIAdapter(const EthernetAdapter&)
{
    return false;
}

int ZlvNet::getMaximumAdapterIndex()
{
    return 15;
}

// Reports success with an empty list, so callers must not take Ok to mean that there are entries.
NetResult ZlvNet::getIfaceStatistics(QList<IfaceStat>& out)
{
    out.clear();
    return NetResult::Ok;
}

unsigned long ZlvNet::getSysError()
{
    // Relaxed order is enough because no other data is published along with the number.
    return g_sysError.load(std::memory_order_relaxed);
}

// Returns the code it stored, so that a caller can save and pass it on in one expression, as
// MODULE_STORE_SYSTEM_ERROR does.
unsigned long ZlvNet::setSysError(unsigned long code)
{
    g_sysError.store(code, std::memory_order_relaxed);
    return code;
}

// Describes the saved error and not the current errno, so a failure has to be stored before its
// text is asked for.
QString ZlvNet::getSysErrorText()
{
    char buffer[256];
    // The GNU form: the text may be a static string rather than the buffer.
    const char* text = strerror_r(int(getSysError()), buffer, sizeof(buffer));
    return QString::fromUtf8(text);
}

unsigned long ZlvNet_Private::MODULE_STORE_SYSTEM_ERROR()
{
    return ZlvNet::setSysError(unsigned(errno));
}

bool ZlvNet_Private::scanEthIfaces(std::list<EthIface>& list, bool upOnly, bool withAddressOnly)
{
    if (makeEthIfacesList(list, upOnly, withAddressOnly))
        return true;
    // Must come before the log call, which may change errno. The list is unchanged on this path,
    // since the scan fails only before it adds its first entry.
    MODULE_STORE_SYSTEM_ERROR();
    ZLV_LOG(0, ZLV_NET_LOG, "[ZlvNet]  makeEthIfacesList returned error: %ld", long(ZlvNet::getSysError()));
    return false;
}
