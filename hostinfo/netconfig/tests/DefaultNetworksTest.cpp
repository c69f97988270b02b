// The standard virtual networks per application mode, the repair of a loaded configuration and
// the bridged networks of a hardware inventory. Mode 0's default adapter comes from scripted
// interfaces and a fixture /proc/net/route.
#include "hostinfo/netconfig/DefaultNetworks.h"
#include "hostinfo/netconfig/NetworkLookups.h"
#include "hostinfo/netconfig/tests/NetconfigFixture.h"
#include "hostinfo/netconfig/tests/NetworkSamples.h"

namespace {

using namespace ZlvNet;

// Checks the default virtual networks at three levels: the names and address ranges computed from
// an index, the networks filled into a configuration, and the later repair or replacement of
// networks in an existing one. The application mode is shared state that decides which defaults
// apply, so it is set before the calls that depend on it. expectDefaultNetwork holds the full
// description of a host-only default and serves every fill test that checks one in detail. The
// tests on TamrowDefaultsTest add two scripted interfaces, because there the bridged network
// follows the host's default route.
QString ip(quint32 value)
{
    return QHostAddress(value).toString();
}

TEST(DefaultNetworkNames, ByIndexAndSharing)
{
    // With sharing, index 0 is Shared and index 1 the plain Host-Only; without it, index 0 is
    // already the plain Host-Only and index 1 gets a number. The last two rows set the bit
    // 0x10000000: ID and description print the whole index, as 268435459 for 0x10000003, while the
    // adapter name drops the bit and gives #3, or #0 of the shared adapter for 0x10000000.
    const struct {
        unsigned index;
        bool shared;
        const char* id;
        const char* description;
        const char* adapter;
    } rows[] = {
        {0, true, "Shared", "Shared Networking", "Zolvane Shared #0"},
        {1, true, "Host-Only", "Host Only Networking", "Zolvane Host-Only #1"},
        {0, false, "Host-Only", "Host Only Networking", "Zolvane Host-Only #0"},
        {1, false, "Host-Only #1", "Host Only Network #1", "Zolvane Host-Only #1"},
        {2, true, "Host-Only #2", "Host Only Network #2", "Zolvane Host-Only #2"},
        {0x10000000, true, "Host-Only #268435456", "Host Only Network #268435456", "Zolvane Shared #0"},
        {0x10000003, false, "Host-Only #268435459", "Host Only Network #268435459", "Zolvane Host-Only #3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(GetDefaultVirtualNetworkID(row.index, row.shared), QLatin1String(row.id));
        EXPECT_EQ(GetDefaultVirtualNetworkDescription(row.index, row.shared), QLatin1String(row.description));
        EXPECT_EQ(GetDefaultAdapterName(row.index, row.shared), QLatin1String(row.adapter));
    }
}

TEST(DefaultNetworkNames, DhcpScopesPerMode)
{
    // Apart from the first two rows the third byte is 130 plus the index, so index 2 gives
    // 10.37.132. For index 200 the sum is 330 = 256 + 74, which makes 10.38.74. The first mode has
    // its own subnets for 0 and 1.
    const struct {
        _ZLV_APPLICATION_MODE mode;
        unsigned index;
        const char* start;
        const char* end;
    } rows[] = {
        {ZAM_FENNICK_MAC, 0, "10.211.55.1", "10.211.55.254"},
        {ZAM_FENNICK_MAC, 1, "10.37.129.1", "10.37.129.254"},
        {ZAM_FENNICK_MAC, 2, "10.37.132.1", "10.37.132.254"},
        {ZAM_ODUNA, 0, "10.37.130.1", "10.37.130.254"},
        {ZAM_TAMROW, 1, "10.37.131.1", "10.37.131.254"},
        {ZAM_ODUNA, 200, "10.38.74.1", "10.38.74.254"},  // carries into the next byte
    };
    for (const auto& row : rows) {
        setMode(row.mode);
        unsigned start = 0, end = 0, mask = 0;
        GetDefaultDhcpParams(row.index, start, end, mask);
        // The function hands out addresses as integers in host byte order, the order that
        // QHostAddress takes in ip().
        EXPECT_EQ(ip(start), QLatin1String(row.start)) << row.mode << "/" << row.index;
        EXPECT_EQ(ip(end), QLatin1String(row.end)) << row.mode << "/" << row.index;
        EXPECT_EQ(ip(mask), QStringLiteral("255.255.255.0"));
    }
    setMode(ZAM_ODUNA);
    EXPECT_TRUE(isSharedEnabled());
    setMode(ZAM_TAMROW);
    EXPECT_FALSE(isSharedEnabled());
}

// What one default network must hold.
struct Expected {
    const char* id;
    // Serves both as the expected adapter index and as the fourth group of the IPv6 prefix.
    int adapter;
    const char* adapterName;
    const char* subnet;  // x.y.z: host .2, DHCP server .1, scope .1 to .254
    bool nat;
};

void expectDefaultNetwork(const CVirtualNetwork* n, const Expected& e)
{
    SCOPED_TRACE(e.id);
    // Leaves this function alone; the calling test goes on with its next check.
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->getNetworkID(), QLatin1String(e.id));
    EXPECT_EQ(n->getNetworkType(), ZVN_HOST_ONLY);
    EXPECT_TRUE(n->isEnabled());
    const CHostOnlyNetwork* p = n->getHostOnlyNetwork();
    const QString subnet = QLatin1String(e.subnet);
    EXPECT_EQ(p->getHostIPAddress().toString(), subnet + ".2");
    EXPECT_EQ(p->getDhcpIPAddress().toString(), subnet + ".1");
    EXPECT_EQ(p->getIPNetMask().toString(), QStringLiteral("255.255.255.0"));
    EXPECT_TRUE(p->getDHCPServer()->isEnabled());
    EXPECT_EQ(p->getDHCPServer()->getIPScopeStart().toString(), subnet + ".1");
    EXPECT_EQ(p->getDHCPServer()->getIPScopeEnd().toString(), subnet + ".254");
    // Ends in one colon, and each use adds the rest. For adapter 1, adding ":1" gives
    // fdb2:2c26:f4e4:1::1 for the host, adding ":" gives the bare prefix for the DHCP server, and
    // four groups of ffff give the last address of the /64.
    const QString v6 = QStringLiteral("fdb2:2c26:f4e4:%1:").arg(e.adapter);
    // Compared as addresses rather than texts, so a different spelling of the same IPv6 address,
    // such as zeros written out, does not matter.
    EXPECT_EQ(p->getHostIP6Address(), QHostAddress(v6 + ":1"));
    EXPECT_EQ(p->getDhcpIP6Address(), QHostAddress(v6 + ":"));
    EXPECT_EQ(p->getIP6NetMask(), QHostAddress(QStringLiteral("ffff:ffff:ffff:ffff::")));
    const CDHCPServer* dhcp6 = p->getDHCPv6ServerOrig();
    // The element name is checked as well, because ExistingNetworksAreResetButKeepTheirTexts comes
    // here after setting this server to null, and the replacement must carry the same name.
    EXPECT_EQ(dhcp6->getElementName(), QStringLiteral("DHCPv6Server"));
    EXPECT_TRUE(dhcp6->isEnabled());
    EXPECT_EQ(dhcp6->getIPScopeStart(), QHostAddress(v6 + ":"));
    EXPECT_EQ(dhcp6->getIPScopeEnd(), QHostAddress(v6 + "ffff:ffff:ffff:ffff"));
    EXPECT_EQ(p->getNATServer()->isEnabled(), e.nat);
    EXPECT_EQ(p->getZolvaneAdapter()->getZlvAdapterIndex(), e.adapter);
    EXPECT_EQ(p->getZolvaneAdapter()->getName(), QLatin1String(e.adapterName));
    EXPECT_TRUE(p->getZolvaneAdapter()->isHiddenAdapter());
}

TEST(DefaultNetworks, SharedAndHostOnlyOfModesOneAndThree)
{
    for (const auto mode : {ZAM_FENNICK_MAC, ZAM_ODUNA}) {
        SCOPED_TRACE(mode);
        setMode(mode);
        CZolvaneNetworkConfig config;
        FillDefaultConfiguration(&config);
        // Fixes the number and order of the networks before the at() calls below, which need both
        // entries to exist.
        ASSERT_EQ(idsOf(networksOf(config)), QStringList({"Shared", "Host-Only"}));
        const bool one = mode == ZAM_FENNICK_MAC;
        expectDefaultNetwork(networksOf(config).at(0), {"Shared", 0, "Zolvane Shared #0", one ? "10.211.55" : "10.37.130", true});
        expectDefaultNetwork(networksOf(config).at(1), {"Host-Only", 1, "Zolvane Host-Only #1", one ? "10.37.129" : "10.37.131", false});
        EXPECT_EQ(networksOf(config).at(0)->getDescription(), QStringLiteral("Shared Networking"));
        // Compares pointers: the result is the entry in the list itself and not a copy.
        EXPECT_EQ(GetSharedNetwork(&config), networksOf(config).at(0));
    }
}

TEST(DefaultNetworks, ExistingNetworksAreResetButKeepTheirTexts)
{
    setMode(ZAM_ODUNA);
    CZolvaneNetworkConfig config;
    // This network sits on adapter 1, the index of the Host-Only default in this mode. The fill
    // therefore resets it under its own ID, adds no second Host-Only, and appends the missing
    // Shared at the end.
    CVirtualNetwork* mine = hostOnlyNet("My Host-Only", 1, false, true);
    mine->setDescription(QStringLiteral("kept"));
    CHostOnlyNetwork* p = mine->getHostOnlyNetwork();
    p->setHostIPAddress(QHostAddress(QStringLiteral("192.168.7.2")));
    // With all three servers gone, the fill has to supply new ones. The full check below reads
    // each of them through its pointer.
    p->setDHCPServer(nullptr);
    p->setDHCPv6ServerOrig(nullptr);
    p->setNATServer(nullptr);
    networksOf(config) << bridgedNet("LAN", "00:1C:42:00:00:01") << mine;

    FillDefaultNetworks(config.getVirtualNetworks());
    ASSERT_EQ(idsOf(networksOf(config)), QStringList({"LAN", "My Host-Only", "Shared"}));
    EXPECT_EQ(mine->getDescription(), QStringLiteral("kept"));
    EXPECT_FALSE(mine->isEnabled()) << "the enabled flag is not touched";
    // expectDefaultNetwork demands an enabled network, and the fill has left this one disabled, so
    // the test turns it on by hand.
    mine->setEnabled(true);
    expectDefaultNetwork(mine, {"My Host-Only", 1, "Zolvane Host-Only #1", "10.37.131", false});

    // The whole list is replaced by the defaults.
    FillDefaultConfiguration(&config);
    EXPECT_EQ(idsOf(networksOf(config)), QStringList({"Shared", "Host-Only"}));
}

// Mode 0: eth0 (route) and eth1 are up; the default route leaves through eth0.
class TamrowDefaultsTest : public NetconfigTest {
protected:
    void SetUp() override
    {
        setMode(ZAM_TAMROW);
        FakeIface eth0, eth1;
        // The last byte of the address tells the two cards apart and matches kEth0 and kEth1
        // below.
        eth0.mac[5] = 0xA0;
        eth0.vlan = 7;
        eth1.mac[5] = 0xB1;
        scriptInterfaces({{"eth0", eth0}, {"eth1", eth1}});
        writeNetDev({QStringLiteral("eth0"), QStringLiteral("eth1")});
        // Destination and mask of zero make this the default route, and flags 0003 mean up and
        // through a gateway. The gateway is in hex with its bytes reversed: 0100000A is 10.0.0.1.
        writeFile(QStringLiteral("/proc/net/route"),
                  "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                  "eth0\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
    }

    const QString kEth0 = QStringLiteral("02:00:00:00:00:A0");
    const QString kEth1 = QStringLiteral("02:00:00:00:00:B1");
};

TEST_F(TamrowDefaultsTest, HostOnlyAndBridgedOnTheDefaultAdapter)
{
    CZolvaneNetworkConfig config;
    FillDefaultConfiguration(&config);
    ASSERT_EQ(idsOf(networksOf(config)), QStringList({"Host-Only", "Bridged"}));
    // Sharing is off in this mode, so the host-only network moves to adapter 0 and takes the first
    // subnet, 10.37.130.
    expectDefaultNetwork(networksOf(config).at(0), {"Host-Only", 0, "Zolvane Host-Only #0", "10.37.130", false});
    const CVirtualNetwork* bridged = networksOf(config).at(1);
    EXPECT_EQ(bridged->getDescription(), QStringLiteral("Bridged Network"));
    EXPECT_EQ(bridged->getNetworkType(), ZVN_BRIDGED);
    EXPECT_TRUE(bridged->isEnabled());
    EXPECT_EQ(bridged->getBoundCardMac(), kEth0);
    EXPECT_EQ(bridged->getVLANTag(), 7);
    EXPECT_EQ(GetSharedNetwork(&config), nullptr);
}

TEST_F(TamrowDefaultsTest, BridgedIsReboundOrLeftToTheNetworkOnTheAdapter)
{
    // "Bridged" on eth1, nothing on eth0: re-bound where it stands, one copy.
    CZolvaneNetworkConfig config;
    // "Bridged" starts on the wrong card, without a VLAN and disabled, and all three are put
    // right. The enabled flag is thus set here, while the fill leaves that of an existing
    // host-only network alone. X sits on adapter 5, so it does not count as the default one and
    // Host-Only is added.
    networksOf(config) << bridgedNet("Bridged", "02:00:00:00:00:B1", 0xFFFF, false) << hostOnlyNet("X", 5);
    FillDefaultNetworks(config.getVirtualNetworks());
    ASSERT_EQ(idsOf(networksOf(config)), QStringList({"Bridged", "X", "Host-Only"}));
    EXPECT_EQ(networksOf(config).at(0)->getBoundCardMac(), kEth0);
    EXPECT_EQ(networksOf(config).at(0)->getVLANTag(), 7);
    EXPECT_TRUE(networksOf(config).at(0)->isEnabled());

    // LAN already uses eth0 with its VLAN: no "Bridged", and the line names LAN.
    CZolvaneNetworkConfig taken;
    // Both the hardware address and VLAN 7 equal those of eth0, which is what makes LAN count as
    // already using that interface.
    networksOf(taken) << bridgedNet("LAN", "02:00:00:00:00:A0", 7);
    FillDefaultNetworks(taken.getVirtualNetworks());
    EXPECT_EQ(idsOf(networksOf(taken)), QStringList({"LAN", "Host-Only"}));
    EXPECT_TRUE(log.contains(
        QStringLiteral("FillDefaultNet: Failed to create Bridged because net 'LAN' is already using interface eth0")));
}

TEST_F(TamrowDefaultsTest, AdapterFailuresEndTheFillAfterTheHostOnlyNetwork)
{
    // The header lines remain, so the scan succeeds with an empty list and the search for a
    // default adapter fails. Removing the file further down makes the scan itself fail, with
    // another code. The host-only network is created before either step and so survives both.
    writeNetDev({});  // no adapters at all
    CZolvaneNetworkConfig config;
    FillDefaultConfiguration(&config);
    EXPECT_EQ(idsOf(networksOf(config)), QStringList({"Host-Only"}));
    EXPECT_TRUE(log.contains(QStringLiteral("FillDefaultNet: Failed to determine default adapter: 0x80004006")));

    QFile::remove(rootPath(QStringLiteral("/proc/net/dev")));
    FillDefaultConfiguration(&config);
    EXPECT_EQ(idsOf(networksOf(config)), QStringList({"Host-Only"}));
    EXPECT_TRUE(log.contains(QStringLiteral("FillDefaultNet: Failed to create list of host network adapters: 0x80004000")));
}

TEST_F(TamrowDefaultsTest, PatchBindsAnyAdapterNetworksAndDropsNat)
{
    CZolvaneNetworkConfig config;
    // The address of all ff stands for any adapter. It is recognised in lower case here and in
    // upper case for Any2 below.
    networksOf(config) << hostOnlyNet("Nat", 0, true, true) << bridgedNet("Any", "ff:ff:ff:ff:ff:ff")
                       << bridgedNet("Kept", "02:00:00:00:00:B1");
    // True because Any was bound to eth0 and took over its VLAN tag. Kept names a real card and is
    // left on it, although that is not the default one.
    EXPECT_TRUE(PatchConfig(&config));
    EXPECT_EQ(networksOf(config).at(1)->getBoundCardMac(), kEth0);
    EXPECT_EQ(networksOf(config).at(1)->getVLANTag(), 7);
    EXPECT_EQ(networksOf(config).at(2)->getBoundCardMac(), kEth1);
    EXPECT_FALSE(networksOf(config).at(0)->getHostOnlyNetwork()->getNATServer()->isEnabled());
    EXPECT_TRUE(log.contains(QStringLiteral("Virtual Network \"Any\" assignment to default adapter fixed.")));

    // A NAT repair alone needs no save.
    networksOf(config).at(0)->getHostOnlyNetwork()->getNATServer()->setEnabled(true);
    EXPECT_FALSE(PatchConfig(&config));
    EXPECT_FALSE(networksOf(config).at(0)->getHostOnlyNetwork()->getNATServer()->isEnabled());

    // No default adapter: the binding stays, the changes so far are reported.
    networksOf(config) << bridgedNet("Any2", "FF:FF:FF:FF:FF:FF");
    // Any is bound by now, so Any2 is the one network that still needs the default adapter, and
    // nothing has changed by the time the search fails.
    writeNetDev({});
    log.mark();
    EXPECT_FALSE(PatchConfig(&config));
    EXPECT_EQ(networksOf(config).at(3)->getBoundCardMac(), QStringLiteral("FF:FF:FF:FF:FF:FF"));
    EXPECT_TRUE(log.contains(QStringLiteral("/ Failed to determine default adapter: 0x80004006")));

    // Other modes are never patched.
    setMode(ZAM_ODUNA);
    networksOf(config).at(0)->getHostOnlyNetwork()->getNATServer()->setEnabled(true);
    EXPECT_FALSE(PatchConfig(&config));
    EXPECT_TRUE(networksOf(config).at(0)->getHostOnlyNetwork()->getNATServer()->isEnabled());
    config.setVirtualNetworks(nullptr);
    // Back to the mode that patches, as the other one returns false by itself and would hide how
    // the missing list is handled.
    setMode(ZAM_TAMROW);
    EXPECT_FALSE(PatchConfig(&config));
}

TEST(RuntimeNetworks, OneBridgedNetworkPerInventoryAdapter)
{
    const struct {
        const char* name;
        const char* systemName;
        const char* mac;
        quint16 vlan;
        const char* id;
        const char* bound;
    } rows[] = {
        {"eth0", "eth0", "00:1C:42:00:00:01", 0xFFFF, "eth0", "00:1C:42:00:00:01"},
        {"Wired", "eth1", "", 12, "Wired", "FF:FF:FF:FF:FF:FF"},
        {"", "eth2", "00:1C:42:00:00:03", 0, "Default", "FF:FF:FF:FF:FF:FF"},
    };
    SmartPtr<CHostHardwareInfo> hardware(new CHostHardwareInfo);
    for (const auto& row : rows)
        hardware->addNetworkAdapter(new CHwNetAdapter(PDE_GENERIC_NETWORK_ADAPTER, QLatin1String(row.name),
                                                      QLatin1String(row.systemName), 0, QLatin1String(row.mac),
                                                      row.vlan, true, QString()));
    CZolvaneNetworkConfig config;
    CVirtualNetwork* bridged = bridgedNet("Old", "00:1C:42:00:00:09");
    networksOf(config) << bridged << hostOnlyNet("HO", 1) << bridged;  // the old record twice: deleted once
    FillDefaultRuntimeNetworks(&config, hardware);
    // The bridged networks are replaced and the host-only ones kept, in front. One more "Default"
    // for any adapter follows the inventory; its tag 0xFFFF tells it from the third row's network,
    // which has tag 0.
    ASSERT_EQ(idsOf(networksOf(config)), QStringList({"HO", "eth0", "Wired", "Default", "Default"}));
    for (int i = 0; i < 3; ++i) {
        const CVirtualNetwork* n = networksOf(config).at(i + 1);
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(n->getDescription(), QLatin1String(rows[i].id));
        EXPECT_EQ(n->getNetworkType(), ZVN_BRIDGED);
        EXPECT_EQ(n->getBoundCardMac(), QLatin1String(rows[i].bound));
        EXPECT_EQ(n->getVLANTag(), rows[i].vlan);
    }
    EXPECT_EQ(networksOf(config).at(4)->getBoundCardMac(), QStringLiteral("FF:FF:FF:FF:FF:FF"));
    EXPECT_EQ(networksOf(config).at(4)->getVLANTag(), 0xFFFF);

    // No adapters: the host-only networks alone.
    FillDefaultRuntimeNetworks(&config, SmartPtr<CHostHardwareInfo>(new CHostHardwareInfo));
    EXPECT_EQ(idsOf(networksOf(config)), QStringList({"HO"}));

    TraceLogCapture log;
    config.setVirtualNetworks(nullptr);
    FillDefaultRuntimeNetworks(&config, hardware);
    // The network list is still null, so this call lacks both inputs. The pNetworkAdapters line
    // must come from here, as the call before it had an inventory.
    FillDefaultRuntimeNetworks(&config, SmartPtr<CHostHardwareInfo>());
    EXPECT_TRUE(log.contains(QStringLiteral("ASSERT( pVirtualNetworks ) occured in")));
    EXPECT_TRUE(log.contains(QStringLiteral("ASSERT( pNetworkAdapters ) occured in")));
    EXPECT_EQ(log.count(QStringLiteral("[FillDefaultRuntimeNetworks]")), 2);
}

} // namespace
