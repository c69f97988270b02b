// Address requests through a scripted port (what reaches the kernel), the IPv6 default-route
// test on fixture tables and the router-advertisement switch on a fixture /proc/sys.

#include "hostinfo/netconfig/tests/NetconfigFixture.h"

#include "hostinfo/netconfig/AdapterAddresses.h"
#include "hostinfo/netconfig/HostInterfaces.h"
#include "hostinfo/netconfig/InterfaceRequest.h"

#include <sys/socket.h>

namespace {

// A host-only network description as the model gives it.
struct HostOnly {
    // The order matters, because the tests fill the struct by position: IPv4 address, IPv4 mask,
    // IPv6 address, IPv6 mask. The address functions take this local type through its getters, so
    // a renamed getter breaks the build.
    QHostAddress ip4, mask4, ip6, mask6;
    QHostAddress getHostIPAddress() const { return ip4; }
    QHostAddress getIPNetMask() const { return mask4; }
    QHostAddress getHostIP6Address() const { return ip6; }
    QHostAddress getIP6NetMask() const { return mask6; }
};

// Asks the kernel for the family, so the descriptor must be a real socket. If the query fails,
// domain stays 0 and the caller treats the request as IPv4.
int familyOf(int fd)
{
    int domain = 0;
    socklen_t length = sizeof(domain);
    getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length);
    return domain;
}

// The address must really hold a sockaddr_in; the buffer has room for the longest dotted text and
// its terminator.
QString ipv4Of(const sockaddr* address)
{
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof(text));
    return QString::fromLatin1(text);
}

} // namespace

// Replaces the kernel's side of the address requests with handlers that write down what they
// receive, so a test can compare both the content and the order of the requests.
class AddressTest : public NetconfigTest {
protected:
    // Requests seen: "addr4 NAME IP", "mask4 NAME MASK", "addr6 IP/PREFIX ifindex=N".
    QStringList requests;
    // Error numbers that the address handler fails with, per family; 0 means success. Mask
    // requests do not look at them and succeed.
    int failIPv4 = 0;
    int failIPv6 = 0;

    void SetUp() override
    {
        // Both families use the same request number but different structures, in6_ifreq and ifreq,
        // so the socket's family must be known before the argument is cast.
        port.onRequest(SIOCSIFADDR, [this](int fd, void* b) {
            if (familyOf(fd) == AF_INET6) {
                const in6_ifreq* rq = static_cast<const in6_ifreq*>(b);
                char text[INET6_ADDRSTRLEN];
                inet_ntop(AF_INET6, &rq->ifr6_addr, text, sizeof(text));
                requests << QStringLiteral("addr6 %1/%2 ifindex=%3").arg(QLatin1String(text)).arg(rq->ifr6_prefixlen).arg(rq->ifr6_ifindex);
                // The request is recorded before the scripted failure, so a refused address still
                // shows up in the list.
                return failIPv6 ? ScriptedDevicePort::fail(failIPv6) : 0;
            }
            const ifreq* rq = static_cast<const ifreq*>(b);
            requests << QStringLiteral("addr4 %1 %2").arg(QLatin1String(rq->ifr_name), ipv4Of(&rq->ifr_addr));
            return failIPv4 ? ScriptedDevicePort::fail(failIPv4) : 0;
        });
        port.onRequest(SIOCSIFNETMASK, [this](int, void* b) {
            const ifreq* rq = static_cast<const ifreq*>(b);
            requests << QStringLiteral("mask4 %1 %2").arg(QLatin1String(rq->ifr_name), ipv4Of(&rq->ifr_netmask));
            return 0;
        });
        // An IPv6 request names its interface by number, so the code has to ask for it first. Only
        // eth1 is known here, with index 7, which is the ifindex=7 in the expected texts.
        port.onRequest(SIOCGIFINDEX, [](int, void* b) {
            ifreq* rq = static_cast<ifreq*>(b);
            if (strcmp(rq->ifr_name, "eth1") != 0)
                return ScriptedDevicePort::fail(ENODEV);
            rq->ifr_ifindex = 7;
            return 0;
        });
    }
    // The switch outlives a test, so one that turns IPv6 off must not leave it off for the next.
    void TearDown() override { ZlvNet::setIPv6Enabled(true); }
};

TEST_F(AddressTest, AddressTextsBecomeAddressAndMask)
{
    const struct {
        const char* text;
        QStringList expected;
    } rows[] = {
        {"10.1.2.3/24", {"addr4 eth1 10.1.2.3", "mask4 eth1 255.255.255.0"}},
        {"10.1.2.3/255.255.0.0", {"addr4 eth1 10.1.2.3", "mask4 eth1 255.255.0.0"}},
        {"10.1.2.3", {"addr4 eth1 10.1.2.3", "mask4 eth1 255.255.255.255"}},
        {"10.1.2.3/0", {"addr4 eth1 10.1.2.3", "mask4 eth1 0.0.0.0"}},
        {"fd00::5/64", {"addr6 fd00::5/64 ifindex=7"}},
        {"fd00::5/33", {"addr6 fd00::5/33 ifindex=7"}},
        {"fd00::5", {"addr6 fd00::5/128 ifindex=7"}},
    };
    // The list is emptied for each row, since the comparison covers all requests recorded so far.
    for (const auto& r : rows) {
        requests.clear();
        EXPECT_EQ(ZlvNet::setAdapterIpAddress(QStringLiteral("eth1"), QLatin1String(r.text)), NetResult::Ok) << r.text;
        EXPECT_EQ(requests, r.expected) << r.text;
    }
}

TEST_F(AddressTest, TextsThatDoNotParseReachNoSocket)
{
    for (const char* text : {"bad", "", "10.1.2.3/33", "10.1.2.3/255.0.255.0", "fd00::5/129", "fd00::5/ffff::",
                             "10.1.2.3/", "/24", "10.1.2.3 /24", "10.1.2/24"}) {
        log.mark();
        EXPECT_EQ(ZlvNet::setAdapterIpAddress(QStringLiteral("eth1"), QLatin1String(text)), NetResult::BadAddress) << text;
        EXPECT_TRUE(log.contains(QStringLiteral("Failed to parse ipaddress/mask '%1'").arg(QLatin1String(text)))) << text;
    }
    // The port names sockets by family number: 2 is AF_INET and 10 is AF_INET6 on Linux. A count
    // of 0 shows that parsing comes before any socket is opened.
    EXPECT_EQ(port.count(QStringLiteral("socket 2")) + port.count(QStringLiteral("socket 10")), 0);
}

TEST_F(AddressTest, SetAddressFailuresAreLoggedWithTheSavedError)
{
    // EEXIST counts as success for IPv6, so setting the same address twice is harmless; EPERM
    // below is a real failure.
    failIPv6 = EEXIST;
    EXPECT_EQ(ZlvNet::setAdapterIpAddress(QStringLiteral("eth1"), QStringLiteral("fd00::5/64")), NetResult::Ok)
        << "an IPv6 address the interface has already";
    failIPv6 = EPERM;
    EXPECT_EQ(ZlvNet::setAdapterIpAddress(QStringLiteral("eth1"), QStringLiteral("fd00::5/64")), NetResult::System);
    EXPECT_TRUE(log.contains(
        QStringLiteral("[ZlvNet] Failed to set up adapter configuration: SIOCSIFADDR for eth1 failed, error = 1")));
    failIPv4 = EPERM;
    EXPECT_EQ(ZlvNet::setAdapterIpAddress(QStringLiteral("eth1"), QStringLiteral("10.1.2.3/24")), NetResult::System);
    EXPECT_TRUE(log.contains(QStringLiteral("[ZlvNet] Failed to set up adapter configuration: SIOCSIFADDR for eth1 failed.")));
    // The error number must still be there after the failure was logged, since logging can change
    // errno.
    EXPECT_EQ(ZlvNet::getSysError(), unsigned(EPERM));
    // A name the request cannot hold is refused, not cut.
    failIPv4 = 0;
    // The scripted failure is switched off and the list emptied, so the System result can come
    // only from the name. It has 17 characters, while an interface name has room for 15 and a
    // terminator.
    requests.clear();
    EXPECT_EQ(ZlvNet::setAdapterIpAddress(QStringLiteral("averyverylongname"), QStringLiteral("10.1.2.3/24")),
              NetResult::System);
    EXPECT_TRUE(requests.isEmpty());
}

// The IPv6 mask of four full 16-bit words must arrive as prefix 64. IPv4 is set first, then IPv6,
// and the rest of the test shows how the two results combine.
TEST_F(AddressTest, HostOnlyNetworkAddresses)
{
    const HostOnly net{QHostAddress(QStringLiteral("10.37.129.2")), QHostAddress(QStringLiteral("255.255.255.0")),
                       QHostAddress(QStringLiteral("fdb2:2c26:f4e4:1::1")), QHostAddress(QStringLiteral("ffff:ffff:ffff:ffff::"))};
    EXPECT_EQ(ZlvNet::setAdapterIpAddresses(QStringLiteral("eth1"), &net), NetResult::Ok);
    EXPECT_EQ(requests, (QStringList{"addr4 eth1 10.37.129.2", "mask4 eth1 255.255.255.0",
                                     "addr6 fdb2:2c26:f4e4:1::1/64 ifindex=7"}));

    // IPv6 switched off: never touched, the IPv4 result.
    ZlvNet::setIPv6Enabled(false);
    requests.clear();
    failIPv4 = EPERM;
    EXPECT_EQ(ZlvNet::setAdapterIpAddresses(QStringLiteral("eth1"), &net), NetResult::System);
    // The mask is not requested once the address was refused, so one entry is all that is left.
    EXPECT_EQ(requests, QStringList{"addr4 eth1 10.37.129.2"});
    EXPECT_EQ(port.count(QStringLiteral("socket 10")), 1) << "only the first call's";
    EXPECT_FALSE(log.contains(QStringLiteral("IPv6 address for Adapter")));

    // Only IPv4 fails with IPv6 on: both lines, the combined code.
    ZlvNet::setIPv6Enabled(true);
    // failIPv4 is still EPERM from the step above, and failIPv6 is still 0.
    log.mark();
    EXPECT_EQ(ZlvNet::setAdapterIpAddresses(QStringLiteral("eth1"), &net), NetResult::System);
    EXPECT_TRUE(log.contains(QStringLiteral("[ZlvNet] Failed to set up IPv4 address for Adapter 'eth1': error 0x80004001")));
    EXPECT_TRUE(log.contains(QStringLiteral("[ZlvNet] Failed to set up IPv6 address for Adapter 'eth1': error 0x80004001")));

    // A null description is refused by both functions. The cast gives the pointer a type, which a
    // bare nullptr lacks.
    EXPECT_EQ(ZlvNet::setAdapterIpAddresses(QStringLiteral("eth1"), static_cast<const HostOnly*>(nullptr)), NetResult::InvalidArg);
    EXPECT_EQ(ZlvNet::setZlvAdapterIpAddresses(0, false, static_cast<const HostOnly*>(nullptr)), NetResult::InvalidArg);
}

// The adapter number 3 becomes the name vnic3, which must exist before an address is set. Number 4
// is in neither the scripted interfaces nor the device table, so it gives NotInstalled.
TEST_F(AddressTest, VirtualAdapterAddressesNeedTheAdapter)
{
    scriptInterfaces({{"eth0", {}}, {"vnic3", {}}});
    writeNetDev({QStringLiteral("eth0"), QStringLiteral("vnic3")});
    const HostOnly net{QHostAddress(QStringLiteral("10.37.129.2")), QHostAddress(QStringLiteral("255.255.255.0")),
                       QHostAddress(QStringLiteral("fd00::1")), QHostAddress(QStringLiteral("ffff:ffff:ffff:ffff::"))};
    // Leaves just the IPv4 requests to compare; TearDown turns IPv6 on again.
    ZlvNet::setIPv6Enabled(false);
    EXPECT_EQ(ZlvNet::setZlvAdapterIpAddresses(3, false, &net), NetResult::Ok);
    EXPECT_EQ(requests, (QStringList{"addr4 vnic3 10.37.129.2", "mask4 vnic3 255.255.255.0"}));
    EXPECT_EQ(ZlvNet::setZlvAdapterIpAddresses(4, false, &net), NetResult::NotInstalled);
    EXPECT_TRUE(log.contains(QStringLiteral("[ZlvNet] Error enabling adapter: Adapter 4 is not installed")));
}

// Each table line starts with the destination and its prefix length in hex, so 40 means 64, and
// the next hop is the fifth field. A line counts as a default route when its prefix length is 0
// and it goes through a gateway.
TEST_F(AddressTest, IPv6DefaultRoute)
{
    EXPECT_FALSE(ZlvNet::IsIPv6DefaultRoutePresent()) << "no table";
    const QByteArray network =
        "fd000000000000000000000000000000 40 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n";
    // Destination and prefix length are those of a default route, but the next hop is zero and the
    // device is lo, so it must not count.
    const QByteArray unreachable =
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
    const QByteArray gatewayRoute =
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "fd000000000000000000000000000001 00000400 00000001 00000000 00000003     eth0\n";
    // Through a gateway, but to 2000::/3 only: no default route.
    const QByteArray prefixedGatewayRoute =
        "20000000000000000000000000000000 03 00000000000000000000000000000000 00 "
        "fd000000000000000000000000000001 00000400 00000001 00000000 00000003     eth0\n";
    const struct {
        QByteArray table;
        bool present;
    } rows[] = {
        {network + unreachable, false},
        {network + unreachable + prefixedGatewayRoute, false},
        {network + unreachable + gatewayRoute, true},
    };
    // The tables share their first two lines, so a changed answer comes from the line added at the
    // end.
    for (const auto& row : rows) {
        writeFile(QStringLiteral("/proc/net/ipv6_route"), row.table);
        EXPECT_EQ(ZlvNet::IsIPv6DefaultRoutePresent(), row.present) << row.table.constData();
    }
}

// The file starts as 1, so the 0 read back must have been written by the call. For vnic4 there is
// no such file: the open fails with ENOENT, which is the 2 at the end of the log line.
TEST_F(AddressTest, RouterAdvertisementsOff)
{
    writeFile(QStringLiteral("/proc/sys/net/ipv6/conf/vnic3/accept_ra"), "1\n");
    EXPECT_EQ(ZlvNet::DisableZlvIPv6RouterDiscovery(3), NetResult::Ok);
    QFile f(rootPath(QStringLiteral("/proc/sys/net/ipv6/conf/vnic3/accept_ra")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("0\n"));

    EXPECT_EQ(ZlvNet::DisableZlvIPv6RouterDiscovery(4), NetResult::System);
    EXPECT_EQ(ZlvNet::getSysError(), unsigned(ENOENT));
    EXPECT_TRUE(log.contains(
        QStringLiteral("vnic_disable_ra: failed to open /proc/sys/net/ipv6/conf/vnic4/accept_ra: 2")));
}
