// Look-ups on the network configuration, validation of a host-only network against python's
// ipaddress, DHCP reservations and the address and port arrays.
#include "hostinfo/netconfig/NetworkLookups.h"
#include "hostinfo/netconfig/tests/NetworkSamples.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"

#include <arpa/inet.h>
#include <stdlib.h>

namespace {

using namespace ZlvNet;

// Networks on adapters 0, 1 and 2, a second network on adapter 1 (it wins the list), a host-only
// network without adapter, two bridged networks (the first disabled).
class LookupsTest : public ::testing::Test {
protected:
    // Tests reach into this list by position: 0 is A0, 2 is A2 and 3 is A1-late. The order also
    // decides which of several matching networks a look-up returns, so a new network belongs at
    // the end, and the expected sizes change with it.
    LookupsTest()
    {
        networksOf(config) << hostOnlyNet("A0", 0, true, true) << hostOnlyNet("A1", 1) << hostOnlyNet("A2", 2)
                           << hostOnlyNet("A1-late", 1) << hostOnlyNet("NoAdapter", -1)
                           << bridgedNet("Off", "00:1C:42:00:00:01", 0xFFFF, false)
                           << bridgedNet("LAN", "00:1C:42:00:00:01") << bridgedNet("VLAN5", "00:1C:42:00:00:01", 5);
    }

    CZolvaneNetworkConfig config;
    TraceLogCapture log;
};

TEST_F(LookupsTest, HostOnlyNetworkByAdapterIndexPerMode)
{
    // Index 0xFFFFFFFF asks for the default network, which is on adapter 0 in mode ZAM_TAMROW and
    // on adapter 1 in ZAM_ODUNA. In ZAM_ODUNA and ZAM_FENNICK_MAC index 0 leads to adapter 1 as
    // well. Index 0x10000002 finds adapter 2, so the high bit does not take part in the match. Of
    // the two networks on adapter 1 the earlier one is returned.
    const struct {
        _ZLV_APPLICATION_MODE mode;
        unsigned index;
        const char* id;
    } rows[] = {
        {ZAM_TAMROW, 0xFFFFFFFF, "A0"}, {ZAM_TAMROW, 0, "A0"}, {ZAM_TAMROW, 1, "A1"},
        {ZAM_ODUNA, 0xFFFFFFFF, "A1"},  {ZAM_ODUNA, 0, "A1"},  {ZAM_FENNICK_MAC, 0, "A1"},
        {ZAM_ODUNA, 2, "A2"},           {ZAM_ODUNA, 0x10000002, "A2"}, {ZAM_ODUNA, 3, "(none)"},
    };
    for (const auto& row : rows) {
        setMode(row.mode);
        EXPECT_EQ(idOf(GetHostOnlyNetwork(&config, row.index)), QLatin1String(row.id))
            << "mode " << row.mode << " index " << row.index;
    }
    // An index without a network, such as 3 above, is an ordinary miss and logs no assertion. A
    // configuration without its network list does, as the next lines show.
    EXPECT_EQ(log.count(QStringLiteral("ASSERT(")), 0);

    config.setVirtualNetworks(nullptr);
    EXPECT_EQ(GetHostOnlyNetwork(&config, 1), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("ASSERT( pVirtualNetworks ) occured in")));
    EXPECT_TRUE(log.contains(QStringLiteral("[GetHostOnlyNetwork]")));
}

TEST_F(LookupsTest, ListsSharedAndBridged)
{
    // The list has one entry per adapter in adapter order. A1-late displaces A1, the opposite of
    // GetHostOnlyNetwork, where the first one wins. NoAdapter is left out because its index is -1.
    EXPECT_EQ(idsOf(MakeHostOnlyNetworksList(&config)), QStringList({"A0", "A1-late", "A2"}));
    EXPECT_EQ(idOf(GetSharedNetwork(&config)), QStringLiteral("A0"));
    EXPECT_EQ(idOf(GetBridgedNetwork(&config)), QStringLiteral("LAN"));

    // NAT on a disabled network does not make it the shared one; the disabled network's adapter
    // leaves the adapter list.
    networksOf(config).at(0)->setEnabled(false);
    // Position 3 is A1-late. A0 still has its NAT server on, but being disabled it is passed over,
    // and the search goes on to A1-late.
    networksOf(config).at(3)->getHostOnlyNetwork()->getNATServer()->setEnabled(true);
    EXPECT_EQ(idOf(GetSharedNetwork(&config)), QStringLiteral("A1-late"));
    QList<int> indexes;
    for (const CZolvaneAdapter* a : MakeZolvaneAdaptersList(&config))
        indexes << a->getZlvAdapterIndex();
    // Adapter 0 is gone with A0, and adapter 1 appears once although two networks use it.
    EXPECT_EQ(indexes, QList<int>({1, 2}));

    CZolvaneNetworkConfig empty;
    empty.setVirtualNetworks(nullptr);
    EXPECT_TRUE(MakeHostOnlyNetworksList(&empty).isEmpty());
    EXPECT_EQ(GetSharedNetwork(&empty), nullptr);
    EXPECT_EQ(GetBridgedNetwork(&empty), nullptr);
    EXPECT_EQ(GetBridgedNetwork(nullptr), nullptr);
}

// Ids and uuids are compared with case, so "a2" and "UUID-A1" find nothing.
TEST_F(LookupsTest, ByIdUuidAndBinding)
{
    EXPECT_EQ(idOf(GetVirtualNetworkByID(config.getVirtualNetworks(), QStringLiteral("A2"))), QStringLiteral("A2"));
    EXPECT_EQ(GetVirtualNetworkByID(config.getVirtualNetworks(), QStringLiteral("a2")), nullptr);
    EXPECT_EQ(GetVirtualNetworkByID(nullptr, QStringLiteral("A2")), nullptr);
    EXPECT_EQ(idOf(GetVirtualNetworkByUuid(&config, QStringLiteral("uuid-A1"))), QStringLiteral("A1"));
    EXPECT_EQ(GetVirtualNetworkByUuid(&config, QStringLiteral("UUID-A1")), nullptr);

    // Address and tag must both match. Off and LAN share a card, and the earlier Off is returned
    // for 0xFFFF even though it is disabled, unlike in GetBridgedNetwork. Tag 0 is a value of its
    // own and does not stand for 0xFFFF.
    const struct {
        const char* mac;
        quint16 vlan;
        const char* id;
    } rows[] = {
        {"00:1C:42:00:00:01", 0xFFFF, "Off"},  // disabled networks count here
        {"00:1C:42:00:00:01", 5, "VLAN5"},
        {"00:1c:42:00:00:01", 0xFFFF, "(none)"},  // text, not bytes
        {"001C42000001", 0xFFFF, "(none)"},
        {"00:1C:42:00:00:01", 0, "(none)"},
    };
    for (const auto& row : rows) {
        QString mac = QLatin1String(row.mac);
        EXPECT_EQ(idOf(GetNetworkByBoundCardMacAndVLANTag(config.getVirtualNetworks(), mac, row.vlan)),
                  QLatin1String(row.id))
            << row.mac << " vlan " << row.vlan;
    }
}

TEST_F(LookupsTest, NetworkOfAVirtualMachineAdapter)
{
    setMode(ZAM_ODUNA);
    // With an empty network id the adapter type picks the network. With an id the type is ignored:
    // a bridged adapter naming A2 gets a host-only network, and an unknown id fails instead of
    // falling back to the type. A shared adapter reports ZVN_HOST_ONLY, because the shared network
    // is a host-only one with NAT.
    const struct {
        _ZLV_NET_ADAPTER_EMULATED_TYPE type;
        const char* networkId;
        const char* id;
        NetResult rc;
        _ZLV_NET_VIRTUAL_NETWORK_TYPE netType;
    } rows[] = {
        {ZNA_HOST_ONLY, "", "A1", NetResult::Ok, ZVN_HOST_ONLY},
        {ZNA_SHARED, "", "A0", NetResult::Ok, ZVN_HOST_ONLY},
        {ZNA_BRIDGED, "", "LAN", NetResult::Ok, ZVN_BRIDGED},
        {ZNA_ZLV_ADAPTER, "", "(none)", NetResult::Failed, ZVN_HOST_ONLY},
        {ZNA_ZLV_ADAPTER, "VLAN5", "VLAN5", NetResult::Ok, ZVN_BRIDGED},  // a named network comes first
        {ZNA_BRIDGED, "A2", "A2", NetResult::Ok, ZVN_HOST_ONLY},
        {ZNA_BRIDGED, "nosuch", "(none)", NetResult::Failed, ZVN_HOST_ONLY},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.networkId);
        EXPECT_EQ(idOf(GetVirtualNetworkForAdapter(&config, row.type, QLatin1String(row.networkId))),
                  QLatin1String(row.id));
        CVmGenericNetworkAdapter adapter;
        adapter.setEmulatedType(row.type);
        adapter.setVirtualNetworkID(QLatin1String(row.networkId));
        // The value -1 is none of the expected types, so finding it afterwards proves that a
        // failed call did not touch the output.
        _ZLV_NET_VIRTUAL_NETWORK_TYPE type = _ZLV_NET_VIRTUAL_NETWORK_TYPE(-1);
        EXPECT_EQ(GetNetworkTypeForAdapter(&config, &adapter, &type), row.rc);
        EXPECT_EQ(type, row.rc == NetResult::Ok ? row.netType : _ZLV_NET_VIRTUAL_NETWORK_TYPE(-1));
    }
    EXPECT_EQ(GetVirtualNetworkForAdapter(nullptr, ZNA_SHARED, QString()), nullptr);
    EXPECT_EQ(GetNetworkTypeForAdapter(&config, nullptr, nullptr), NetResult::Failed);

    // Null entries in the list are skipped, and of two adapters with index 3 the first is
    // returned. Comparing addresses tells the two apart.
    CVmGenericNetworkAdapter a0, a3, other3;
    a3.setIndex(3);
    other3.setIndex(3);
    EXPECT_EQ(GetAdapterByIndex({nullptr, &a0, &a3, &other3}, 3), &a3);
    EXPECT_EQ(GetAdapterByIndex({nullptr, &a0}, 3), nullptr);
}

TEST_F(LookupsTest, DeletingANetworkRemovesEveryOccurrence)
{
    // The same pointer is put in the list twice, giving nine entries. Deleting it must take out
    // both and free the object once: an entry left behind would dangle, and a second delete would
    // corrupt the heap.
    CVirtualNetwork* a2 = networksOf(config).at(2);
    networksOf(config).append(a2);
    DeleteVirtualNetwork(&config, a2);  // deleted once: the sanitizer watches
    EXPECT_EQ(idsOf(networksOf(config)).count(QStringLiteral("A2")), 0);
    EXPECT_EQ(networksOf(config).size(), 7);

    // A record the document does not hold stays its owner's.
    std::unique_ptr<CVirtualNetwork> foreign(hostOnlyNet("Foreign", 7));
    DeleteVirtualNetwork(&config, foreign.get());
    // Reading the id shows that the object is still alive. Had the call deleted it, the unique_ptr
    // would free it a second time.
    EXPECT_EQ(foreign->getNetworkID(), QStringLiteral("Foreign"));
    DeleteVirtualNetwork(&config, nullptr);
    DeleteVirtualNetwork(nullptr, foreign.get());
    EXPECT_EQ(networksOf(config).size(), 7);
}

// A host-only network with these addresses; the DHCP server is left out for "none".
CVirtualNetwork* withAddresses(const QString& mask, const QString& host, const QString& dhcp, const QString& start,
                               const QString& end, const QString& server)
{
    // The caller owns the returned network; the test below wraps it in a unique_ptr. The server
    // text "on" enables DHCP and "none" removes the server, in which case start and end are
    // ignored. Other texts such as "off" keep the scope but disable the server.
    CVirtualNetwork* n = hostOnlyNet("V", 1);
    CHostOnlyNetwork* p = n->getHostOnlyNetwork();
    p->setIPNetMask(QHostAddress(mask));
    p->setHostIPAddress(QHostAddress(host));
    p->setDhcpIPAddress(QHostAddress(dhcp));
    if (server == QLatin1String("none")) {
        p->setDHCPServer(nullptr);
    } else {
        p->getDHCPServer()->setEnabled(server == QLatin1String("on"));
        p->getDHCPServer()->setIPScopeStart(QHostAddress(start));
        p->getDHCPServer()->setIPScopeEnd(QHostAddress(end));
    }
    return n;
}

// The checks in their order, each decided by python's ipaddress: the mask must be a netmask
// (not a host mask) of /4 to /27, addresses neither 0.0.0.0 nor with a 255 byte, the scope in one
// subnet and at least 16 addresses long (as a signed 32-bit difference).
const char kOracle[] = R"(
import ipaddress, sys
def usable(a):
    a = ipaddress.IPv4Address(a)
    return int(a) != 0 and 255 not in a.packed
for line in sys.stdin:
    mask, host, dhcp, start, end, server = line.split()
    try:
        net = ipaddress.IPv4Network('0.0.0.0/' + mask)
        ok = str(net.netmask) == mask and 4 <= net.prefixlen <= 27
    except ValueError:
        ok = False
    if not ok: print('0x80004201'); continue
    if not usable(host): print('0x80004202'); continue
    if not usable(dhcp): print('0x80004203'); continue
    if server != 'on': print('0x00000000'); continue
    if not (usable(start) and usable(end)): print('0x80004204'); continue
    s = ipaddress.ip_network(start + '/' + mask, strict=False)
    e = ipaddress.ip_network(end + '/' + mask, strict=False)
    if s != e: print('0x80004205'); continue
    d = (int(ipaddress.IPv4Address(end)) - int(ipaddress.IPv4Address(start))) & 0xffffffff
    d = d - (1 << 32) if d >= (1 << 31) else d
    print('0x80004206' if d < 15 else '0x00000000')
)";

// Both sides read the same rows, and the codes are compared as text. The checks stop at the first
// failure, so a row with several faults shows just the earliest code, and the order of the checks
// is tested along with the checks themselves.
TEST(ValidateHostOnlyNetwork, RowsAgainstIpaddress)
{
    // Six fields parted by single spaces: mask, host, DHCP address, scope start, scope end,
    // server. The limit on scope length lies between two rows: 10 to 25 differs by 15, which is 16
    // addresses and accepted, while 10 to 24 differs by 14 and gives 0x80004206.
    QStringList rows = {
        // The accepted network and one failure per check.
        "255.255.255.0 10.37.129.2 10.37.129.1 10.37.129.1 10.37.129.254 on",
        "255.255.255.252 10.37.129.2 10.37.129.1 10.37.129.1 10.37.129.254 on",
        "255.255.255.0 10.37.129.255 10.37.129.1 10.37.129.1 10.37.129.254 on",
        "255.255.255.0 10.37.129.2 0.0.0.0 10.37.129.1 10.37.129.254 on",
        "255.255.255.0 10.37.129.2 10.37.129.1 10.37.129.0 10.37.129.255 on",
        "255.255.255.0 10.37.129.2 10.37.129.1 10.37.129.1 10.37.130.254 on",
        "255.255.255.0 10.37.129.2 10.37.129.1 10.37.129.10 10.37.129.20 on",
        "255.255.255.0 10.37.129.2 10.37.129.1 10.37.129.10 10.37.129.25 on",
        "255.255.255.0 10.37.129.2 10.37.129.1 10.37.129.10 10.37.129.24 on",
        // A disabled or missing server ends the checks.
        "255.255.255.0 10.37.129.2 10.37.129.1 10.37.129.10 10.37.129.20 off",
        "255.255.255.0 10.37.129.2 10.37.129.1 0.0.0.0 0.0.0.0 none",
        // Scopes backwards, across the sign bit, with 255 in an inner byte.
        "128.0.0.0 10.0.0.2 10.0.0.1 10.0.0.200 10.0.0.1 on",
        "240.0.0.0 10.0.0.2 10.0.0.1 10.0.0.1 120.0.0.1 on",
        "255.0.0.0 10.0.0.2 10.0.0.1 10.0.0.1 10.0.255.1 on",
        // Masks that are no netmasks; one that is a host mask to ipaddress.
        "255.0.255.0 10.37.129.2 10.37.129.1 10.37.129.1 10.37.129.254 on",
        "0.0.0.255 10.37.129.2 10.37.129.1 10.37.129.1 10.37.129.254 on",
        "255.255.255.255 10.37.129.2 10.37.129.1 10.37.129.1 10.37.129.254 on",
    };
    // Every prefix length.
    for (int prefix = 0; prefix <= 32; ++prefix) {
        const quint32 mask = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
        rows << QStringLiteral("%1 10.0.0.2 10.0.0.1 10.0.0.16 10.0.0.31 on").arg(QHostAddress(mask).toString());
    }

    // One python run answers all rows, one line each in the same order. The final newline ends the
    // last row.
    const QString expected = toolOutput(QStringLiteral("python3"), {QStringLiteral("-c"), QLatin1String(kOracle)},
                                        rows.join(QLatin1Char('\n')).toLatin1() + '\n');
    const QStringList codes = expected.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Must stop the test, since the loop indexes codes by row and a short answer would run past
    // its end.
    ASSERT_EQ(codes.size(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        const QStringList f = rows.at(i).split(QLatin1Char(' '));
        std::unique_ptr<CVirtualNetwork> n(withAddresses(f[0], f[1], f[2], f[3], f[4], f[5]));
        // Eight hex digits with leading zeros, so that success prints as 0x00000000 just as the
        // script writes it.
        EXPECT_EQ(QString::asprintf("0x%08x", toZlvResult(ValidateHostOnlyNetworkParams(n.get()))), codes.at(i)) << qPrintable(rows.at(i));
    }

    // A network without host-only parameters and a null network share one result code, which the
    // script has no row for.
    std::unique_ptr<CVirtualNetwork> bare(hostOnlyNet("Bare", 1));
    bare->setHostOnlyNetwork(nullptr);
    EXPECT_EQ(ValidateHostOnlyNetworkParams(bare.get()), NetResult::NoHostOnlyParams);
    EXPECT_EQ(ValidateHostOnlyNetworkParams(nullptr), NetResult::NoHostOnlyParams);
}

TEST(DhcpReservations, FoundCreatedAndMatched)
{
    // Without host-only parameters the plain getter returns null, while the safe one creates what
    // is missing and attaches it to the network. Later calls of either must return that same list,
    // not a new one.
    std::unique_ptr<CVirtualNetwork> n(hostOnlyNet("N", 1));
    n->setHostOnlyNetwork(nullptr);
    EXPECT_EQ(GetDHCPIPReservations(n.get()), nullptr);
    CIPReservations* list = GetSafeDHCPIPReservations(n.get());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(GetDHCPIPReservations(n.get()), list);
    EXPECT_EQ(GetSafeDHCPIPReservations(n.get()), list);
    EXPECT_EQ(GetSafeDHCPIPReservations(nullptr), nullptr);

    // The reservation is stored in lower case with dashes and found by upper case digits without
    // separators, so here the hardware address is compared by value, not as text like the bound
    // card address. The null entry before it checks that the search steps over such entries.
    auto* r = new CIPReservation;
    r->setIPAddress(QHostAddress(QStringLiteral("10.37.129.9")));
    r->setMacAddress(QStringLiteral("00-1c-42-0a-0b-0c"));
    list->m_lstIPReservation << nullptr << r;
    const QHostAddress other(QStringLiteral("10.37.129.10"));
    // A match on either the IP address or the hardware address is enough. The first call matches
    // by IP with no hardware address given, the second by hardware address with a different IP. A
    // text that is no hardware address matches nothing.
    EXPECT_TRUE(ContainsIPReservation(list, QHostAddress(QStringLiteral("10.37.129.9")), QString()));
    EXPECT_TRUE(ContainsIPReservation(list, other, QStringLiteral("001C420A0B0C")));
    EXPECT_FALSE(ContainsIPReservation(list, other, QStringLiteral("00:1C:42:0A:0B:0D")));
    EXPECT_FALSE(ContainsIPReservation(list, other, QStringLiteral("not a mac")));
    EXPECT_FALSE(ContainsIPReservation(nullptr, other, QString()));
    // The null entry served the searches above and is taken out before the network is destroyed.
    list->m_lstIPReservation.removeAll(nullptr);
}

TEST(AddressBuffers, FamiliesMasksAndBadTexts)
{
    TraceLogCapture log;
    const QList<QString> texts = {"10.0.0.1", "fd00::5/64", "192.168.1.0/255.255.255.0", "bogus", "10.0.0.2/33", "::1"};
    // Both outputs start with junk, so the call has to set them without reading or freeing what
    // was there.
    unsigned* ips = reinterpret_cast<unsigned*>(1);
    unsigned count = 99;
    ASSERT_EQ(CreateIpsBuffer(texts, &ips, &count), NetResult::Ok);
    // Six texts give two IPv4 entries. The two IPv6 texts are passed over silently, while "bogus"
    // and the prefix 33 are logged as wrong, which makes the two lines counted below.
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(ips[0], ntohl(inet_addr("10.0.0.1")));
    EXPECT_EQ(ips[1], ntohl(inet_addr("192.168.1.0")));
    // The caller owns the array and releases it with free, not delete.
    free(ips);
    // Counted before the IPv6 call below, which gets the same bad texts.
    EXPECT_EQ(log.count(QStringLiteral("[VMNET] Wrong-formatted address in the list of allowed Sources IPs: ")), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("Sources IPs: bogus")));

    unsigned char* ip6s = nullptr;
    ASSERT_EQ(CreateIp6sBuffer(texts, &ip6s, &count), NetResult::Ok);
    ASSERT_EQ(count, 2u);
    // Each IPv6 address takes 16 raw bytes with no gap, so the second begins at offset 16. The
    // prefix /64 is dropped.
    EXPECT_EQ(QHostAddress(ip6s), QHostAddress(QStringLiteral("fd00::5")));
    EXPECT_EQ(QHostAddress(ip6s + 16), QHostAddress(QStringLiteral("::1")));
    free(ip6s);

    // Only the other family: no array, no line.
    log.mark();
    // ips still holds the freed pointer here. The call must replace it with null, as a caller
    // would otherwise free it again.
    ASSERT_EQ(CreateIpsBuffer({"fd00::1"}, &ips, &count), NetResult::Ok);
    EXPECT_EQ(ips, nullptr);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(CreateIp6sBuffer({}, &ip6s, &count), NetResult::Ok);
    EXPECT_EQ(ip6s, nullptr);
    EXPECT_TRUE(log.text().isEmpty());
}

TEST(ManagementPorts, ByNameByDefaultAndWithoutServices)
{
    TraceLogCapture log;
    CZolvaneNetworkConfig config;
    // The name ssh appears twice, with ports 22 and 2222, to show which look-ups stop at the first
    // match and which take both.
    const struct {
        const char* name;
        quint16 port;
        bool byDefault;
    } services[] = {{"ssh", 22, true}, {"rdp", 3389, false}, {"vnc", 5900, true}, {"ssh", 2222, true}};
    for (const auto& s : services) {
        auto* service = new COffmgmtService;
        service->setName(QLatin1String(s.name));
        service->setPort(s.port);
        service->setUsedByDefault(s.byDefault);
        config.getOffmgmtServices()->m_lstOffmgmtService.append(service);
    }
    // The first ssh entry wins and names are compared with case. An unknown name gives port 0, an
    // unknown port an empty name.
    EXPECT_EQ(GetOffmgmtPortByService(&config, QStringLiteral("ssh")), 22);
    EXPECT_EQ(GetOffmgmtPortByService(&config, QStringLiteral("SSH")), 0);
    EXPECT_EQ(GetOffmgmtServiceByPort(&config, 3389), QStringLiteral("rdp"));
    EXPECT_EQ(GetOffmgmtServiceByPort(&config, 1), QString());

    // Runs the call, copies the ports into a list and frees the array. It also checks for each
    // call that the pointer is null exactly when the count is zero.
    const auto ports = [&](const QStringList& names, NetResult rc = NetResult::Ok) {
        unsigned short* out = nullptr;
        unsigned count = 0;
        EXPECT_EQ(CreateOffmgmtPortsBuffer(&config, names, &out, &count), rc);
        QList<int> list;
        for (unsigned i = 0; i < count; ++i)
            list << out[i];
        EXPECT_EQ(out == nullptr, count == 0);
        free(out);
        return list;
    };
    // The ports follow the order of the names asked for, not that of the configuration. The empty
    // name is skipped, and ssh yields 22 alone.
    EXPECT_EQ(ports({"rdp", "", "vnc", "ssh"}), QList<int>({3389, 5900, 22}));
    // With no names the services marked as default are taken in configuration order. Both ssh
    // entries are included and rdp is not.
    EXPECT_EQ(ports({}), QList<int>({22, 5900, 2222}));
    log.mark();
    // Unknown names give an empty array and still Ok. They do not bring in the default ports, and
    // each is logged once.
    EXPECT_EQ(ports({"ftp", "nfs"}), QList<int>());
    EXPECT_EQ(log.count(QStringLiteral("Offmgmt: Port for service ")), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("Offmgmt: Port for service nfs is not configured!")));

    // Without services: the assertion line; the default array leaves its outputs alone.
    config.setOffmgmtServices(nullptr);
    log.mark();
    EXPECT_EQ(GetOffmgmtPortByService(&config, QStringLiteral("ssh")), 0);
    EXPECT_EQ(GetOffmgmtServiceByPort(&config, 22), QString());
    // The address of a local variable and the count 7 would show any write to the outputs. Here Ok
    // does not mean that an array was made, so a caller has to initialise both before the call and
    // must not free a pointer it did not get from it.
    unsigned short sentinel = 0;
    unsigned short* out = &sentinel;
    unsigned count = 7;
    EXPECT_EQ(CreateDefaultOffmgmtPortsBuffer(&config, &out, &count), NetResult::Ok);
    EXPECT_EQ(out, &sentinel);
    EXPECT_EQ(count, 7u);
    // One assertion line for each of the three calls, and the loop below checks that each names
    // its own function.
    EXPECT_EQ(log.count(QStringLiteral("ASSERT( services ) occured in")), 3);
    for (const char* function : {"[GetOffmgmtPortByService]", "[GetOffmgmtServiceByPort]", "[CreateDefaultOffmgmtPortsBuffer]"})
        EXPECT_TRUE(log.contains(QLatin1String(function))) << function;
    // An empty list of services: untouched too.
    config.setOffmgmtServices(new COffmgmtServices);
    EXPECT_EQ(CreateDefaultOffmgmtPortsBuffer(&config, &out, &count), NetResult::Ok);
    EXPECT_EQ(out, &sentinel);
}

} // namespace
