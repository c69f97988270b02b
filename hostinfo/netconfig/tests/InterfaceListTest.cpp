// The interface scan, the bindable adapter list, the default-route adapter and the container test,
// on a fixture root with scripted interface requests.

#include "hostinfo/netconfig/tests/NetconfigFixture.h"

#include "hostinfo/netconfig/ZlvNet.h"

#include <vector>

namespace {

// Scans a fixture copy of the host's network files, with interface requests answered from a
// script, and checks which interfaces are kept and which index each gets. The index carries the
// kind: plain interfaces count from 0, while vnic and vme interfaces lie in ranges from 0x10000000
// and 0x20000000. Later tests use the same scan for the adapter list and for finding the adapter
// of the default route. The last ones cover choosing and classifying adapters, the container
// marker and the saved system error. Listed, its comparison and its printer let whole scan results
// be compared at once.
struct Listed {
    QString name;
    int index;
};

// Reduces each interface to its name and index. The scan's own answer goes to ok when a pointer is
// given, and the list is returned even if the scan failed.
std::vector<Listed> scan(bool upOnly = false, bool withAddressOnly = false, bool* ok = nullptr)
{
    std::list<EthIface> list;
    const bool done = makeEthIfacesList(list, upOnly, withAddressOnly);
    if (ok)
        *ok = done;
    std::vector<Listed> out;
    for (const EthIface& i : list)
        out.push_back({i.name, i.index});
    return out;
}

// EXPECT_EQ on two vectors needs this for their elements; it is found because it stands in the
// same namespace as Listed.
bool operator==(const Listed& a, const Listed& b)
{
    return a.name == b.name && a.index == b.index;
}

// gtest calls this to print a mismatch. Hex keeps the ranges readable: 0x1000000c is vnic12.
void PrintTo(const Listed& l, std::ostream* os)
{
    *os << l.name.toStdString() << "=0x" << std::hex << l.index;
}

} // namespace

class InterfaceListTest : public NetconfigTest {};

TEST_F(InterfaceListTest, HeaderOnlyGivesAnEmptyListAndAMissingFileFails)
{
    writeNetDev({});
    bool ok = false;
    EXPECT_TRUE(scan(false, false, &ok).empty());
    EXPECT_TRUE(ok);

    // Two header lines are required. With just one the file counts as damaged, while two headers
    // and no rows are a valid empty list.
    writeFile(QStringLiteral("/proc/net/dev"), "Inter-|   Receive\n");
    scan(false, false, &ok);
    EXPECT_FALSE(ok) << "one header line";

    QFile::remove(rootPath(QStringLiteral("/proc/net/dev")));
    ZlvNet::EthernetAdapterList adapters;
    // An entry is put in beforehand to show that a failed scan also empties the caller's list.
    adapters.append(ZlvNet::EthernetAdapter());
    EXPECT_EQ(ZlvNet::makeBindableAdapterList(adapters, true, false), NetResult::Scan);
    EXPECT_TRUE(adapters.isEmpty());
    EXPECT_EQ(ZlvNet::getSysError(), unsigned(ENOENT));
    EXPECT_EQ(ZlvNet::getSysErrorText(), QStringLiteral("No such file or directory"));
    EXPECT_TRUE(log.contains(QStringLiteral("[ZlvNet]  makeEthIfacesList returned error: 2")));
}

// Names, kinds and the counter: bridges take a number and are dropped, every request failure
// before the number is taken leaves the counter alone, vnic numbers sort after the counter.
TEST_F(InterfaceListTest, IndexesFollowTheScanAndTheNameRules)
{
    FakeIface loopback;
    loopback.flags = IFF_UP | IFF_LOOPBACK;
    loopback.hwType = ARPHRD_LOOPBACK;
    FakeIface slave;
    slave.flags = IFF_UP | IFF_BROADCAST | IFF_SLAVE;
    FakeIface infiniband;
    infiniband.hwType = ARPHRD_INFINIBAND;
    // In scan order the counter goes: eth0 0, br0 1, eth1 2, vnic7a 3, vme1a2b3c4d.0 4,
    // vnic1879048192 5. lo, bond0s and ib0 are dropped without using a number, and vnic12 and
    // vnic0 take theirs from the name.
    scriptInterfaces({{"lo", loopback},
                      {"eth0", {}},
                      {"bond0s", slave},
                      {"br0", {}},
                      {"ib0", infiniband},
                      {"eth1", {}},
                      {"vnic0", {}},
                      {"vnic7a", {}},
                      {"vme1a2b3c4d.0", {}},
                      {"vnic1879048192", {}},
                      {"averyverylongna", {}},   // what the 17-character row would be cut to
                      {"vnic12", {}}});
    // A folder of this name marks br0 as a bridge. It is dropped only after it has taken number 1,
    // which is why eth1 gets 2.
    makeDir(QStringLiteral("/sys/class/net/br0/bridge"));
    writeFile(QStringLiteral("/sys/class/net/vme1a2b3c4d.0/zlv_vme"), "1\n");
    // A file named "bridge" is no bridge.
    writeFile(QStringLiteral("/sys/class/net/eth1/bridge"), "");
    // averyverylongname has 17 characters. Its 15-character cut is scripted as a working
    // interface, so a scan that shortened names would list it; the row is skipped and uses no
    // number.
    writeNetDev({QStringLiteral("lo"), QStringLiteral("eth0"), QStringLiteral("bond0s"), QStringLiteral("br0"),
                 QStringLiteral("ib0"), QStringLiteral("eth1"), QStringLiteral("vnic12"), QStringLiteral("vnic7a"),
                 QStringLiteral("averyverylongname"), QStringLiteral("vme1a2b3c4d.0"),
                 QStringLiteral("vnic1879048192"), QStringLiteral("vnic0")});
    // A row without a colon and a blank row are skipped.
    QFile dev(rootPath(QStringLiteral("/proc/net/dev")));
    ASSERT_TRUE(dev.open(QIODevice::Append));
    dev.write("garbage without colon\n\n");
    dev.close();

    // Sorted by index, not by scan order: vnic0 was read last but stands before vnic12. vnic7a is
    // not a pure number and falls back to the counter. So does vnic1879048192: its number is
    // 0x70000000, and adding 0x10000000 would reach 2^31, past a signed int. The vme interface
    // combines 0x20000000 with its counter value 4.
    const std::vector<Listed> expected = {{QStringLiteral("eth0"), 0},
                                          {QStringLiteral("eth1"), 2},
                                          {QStringLiteral("vnic7a"), 3},
                                          {QStringLiteral("vnic1879048192"), 5},
                                          {QStringLiteral("vnic0"), 0x10000000},
                                          {QStringLiteral("vnic12"), 0x1000000c},
                                          {QStringLiteral("vme1a2b3c4d.0"), 0x20000004}};
    EXPECT_EQ(scan(), expected);
    // A single socket serves the requests for all interfaces.
    EXPECT_EQ(port.count(QStringLiteral("socket 2")), 1);

    ZlvNet::EthernetAdapterList adapters;
    ASSERT_EQ(ZlvNet::makeBindableAdapterList(adapters, false, false), NetResult::Ok);
    ASSERT_EQ(adapters.size(), 7);
    // Follows the index range and not the name: the two vnic names that fell back to the counter
    // are no platform adapters.
    const bool platform[] = {false, false, false, false, true, true, true};
    for (int i = 0; i < adapters.size(); ++i) {
        EXPECT_EQ(adapters[i].isPlatformAdapter, platform[i]) << adapters[i].name.toStdString();
        EXPECT_EQ(adapters[i].systemName, adapters[i].name);
        EXPECT_TRUE(adapters[i].enabled);
        EXPECT_TRUE(adapters[i].extraText.isEmpty());
    }
    EXPECT_EQ(ZlvNet::ethAddressToString(adapters[0].mac), QStringLiteral("02:00:00:00:00:01"));
}

TEST_F(InterfaceListTest, FiltersDropInterfacesBeforeTheyTakeANumber)
{
    FakeIface down;
    down.flags = IFF_BROADCAST;
    FakeIface noAddress;
    noAddress.hasIPv4 = false;
    scriptInterfaces({{"eth0", down}, {"eth1", noAddress}, {"eth2", {}}});
    writeNetDev({QStringLiteral("eth0"), QStringLiteral("eth1"), QStringLiteral("eth2")});

    // eth0 is filtered out before it is counted, so eth1 moves up to 0. The same interface can
    // therefore have different indexes under different filters, and indexes from two kinds of scan
    // must not be mixed.
    EXPECT_EQ(scan(true, false), (std::vector<Listed>{{QStringLiteral("eth1"), 0}, {QStringLiteral("eth2"), 1}}));
    EXPECT_EQ(scan(false, true), (std::vector<Listed>{{QStringLiteral("eth0"), 0}, {QStringLiteral("eth2"), 1}}));
    EXPECT_EQ(scan(true, true), (std::vector<Listed>{{QStringLiteral("eth2"), 0}}));

    ZlvNet::EthernetAdapterList adapters;
    ASSERT_EQ(ZlvNet::makeBindableAdapterList(adapters, false, false), NetResult::Ok);
    ASSERT_EQ(adapters.size(), 3);
    // Without filters the interface that is down stays in the list, and enabled reports its up
    // flag. A missing IPv4 address does not disable eth1.
    EXPECT_FALSE(adapters[0].enabled);
    EXPECT_TRUE(adapters[1].enabled);
}

TEST_F(InterfaceListTest, BroadcastAndVlanTagRows)
{
    struct Row {
        const char* name;
        int flags;
        const char* broadcast;
        int vlan;
        quint32 expectedBroadcast;   // host order
        quint16 expectedVlan;
    } rows[] = {
        {"eth0", IFF_UP | IFF_BROADCAST, "10.255.255.255", 5, 0x0AFFFFFF, 5},
        {"eth1", IFF_UP | IFF_BROADCAST, "255.255.255.255", 4095, 0, 4095},
        {"eth2", IFF_UP | IFF_BROADCAST, "0.0.0.0", 4096, 0, 0xFFFF},
        {"eth3", IFF_UP, "10.255.255.255", -1, 0, 0xFFFF},                        // no broadcast flag
        {"eth4", IFF_UP | IFF_BROADCAST | IFF_LOOPBACK, "10.255.255.255", 0, 0, 0},
        {"eth5", IFF_UP | IFF_BROADCAST, nullptr, -1, 0, 0xFFFF},                 // request fails
    };
    QMap<QByteArray, FakeIface> ifaces;
    QStringList names;
    for (const Row& r : rows) {
        FakeIface f;
        f.flags = r.flags;
        f.broadcast = r.broadcast;
        f.vlan = r.vlan;
        ifaces.insert(r.name, f);
        names << QLatin1String(r.name);
    }
    scriptInterfaces(ifaces);
    writeNetDev(names);

    std::list<EthIface> list;
    ASSERT_TRUE(makeEthIfacesList(list, false, false));
    // The loop below walks the list in step with the rows, so a missing interface has to stop the
    // test here. The names ascend, so rows, script and scan agree on the order.
    ASSERT_EQ(list.size(), std::size(rows));
    auto it = list.begin();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ntohl(it->broadcast), r.expectedBroadcast);
        EXPECT_EQ(it->vlanTag, r.expectedVlan);
        EXPECT_EQ(it->flags, r.flags);
        ++it;
    }
}

TEST_F(InterfaceListTest, DefaultRouteAdapter)
{
    FakeIface vlanTen;
    vlanTen.vlan = 10;   // same hardware address as eth1, another VLAN
    scriptInterfaces({{"eth0", {}}, {"eth1", {}}, {"eth1.10", vlanTen}, {"br0", {}}});
    // Gives eth0 another address, while eth1 and eth1.10 keep the same one and differ by VLAN tag
    // alone.
    m_ifaces["eth0"].mac[5] = 0x10;
    makeDir(QStringLiteral("/sys/class/net/br0/bridge"));
    writeNetDev({QStringLiteral("eth0"), QStringLiteral("br0"), QStringLiteral("eth1"), QStringLiteral("eth1.10")});
    const QByteArray header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    // br0 carries the first default route, a network route and a route without a gateway flag
    // come before the one on eth1.10.
    writeFile(QStringLiteral("/proc/net/route"),
              header + "br0\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                       "eth0\t0000000A\t0100000A\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n"
                       "eth0\t00000000\t0100000A\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
                       "eth1.10\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");

    std::list<EthIface> list;
    ASSERT_TRUE(makeEthIfacesList(list, true, false));
    std::list<EthIface>::const_iterator it;
    ASSERT_EQ(ZlvNetInternal::getDefaultBridgedAdapter(list, it), NetResult::Ok);
    EXPECT_EQ(it->name, QStringLiteral("eth1.10"));
    EXPECT_EQ(log.count(QStringLiteral("Default-GW Interface br0 (ip 0a000001) is not bindable")), 1);

    // The adapter list entry is found by VLAN tag and hardware address together.
    ZlvNet::EthernetAdapterList adapters;
    ASSERT_EQ(ZlvNet::makeBindableAdapterList(adapters, true, false), NetResult::Ok);
    ZlvNet::EthernetAdapterList::iterator found;
    ASSERT_EQ(ZlvNet::getDefaultBridgedAdapter(adapters, found), NetResult::Ok);
    EXPECT_EQ(found->name, QStringLiteral("eth1.10"));

    // A list without it: the internal-error line, the end of the list.
    adapters.removeAt(int(found - adapters.begin()));
    log.mark();
    EXPECT_EQ(ZlvNet::getDefaultBridgedAdapter(adapters, found), NetResult::Unexpected);
    EXPECT_TRUE(found == adapters.end());
    EXPECT_TRUE(log.contains(QStringLiteral(
        "Internal error: getDefaultBridgedAdapter():Passed list of adapters doesn't contain adaptersList.")));

    // Only br0: 0x80000009, passed on by the adapter search with its own line.
    writeFile(QStringLiteral("/proc/net/route"), header + "br0\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
    // With the bridge as the only default route there is nothing to fall back to: the search fails
    // and leaves the iterator at the end of the list.
    ASSERT_EQ(ZlvNetInternal::getDefaultBridgedAdapter(list, it), NetResult::Failed);
    EXPECT_TRUE(it == list.end());
    log.mark();
    EXPECT_EQ(ZlvNet::getDefaultBridgedAdapter(adapters, found), NetResult::Failed);
    EXPECT_TRUE(log.contains(QStringLiteral("getDefaultBridgedAdapter() failed with 0x80000009")));

    QFile::remove(rootPath(QStringLiteral("/proc/net/route")));
    log.mark();
    EXPECT_EQ(ZlvNetInternal::getDefaultBridgedAdapter(list, it), NetResult::Failed);
    EXPECT_TRUE(log.contains(QStringLiteral("failed to open /proc/net/route")));
}

TEST_F(InterfaceListTest, FirstAdapterSkipsVnicsAndDisabledAdapters)
{
    ZlvNet::EthernetAdapterList adapters;
    for (int i = 0; i < 4; ++i)
        adapters.append(ZlvNet::EthernetAdapter());
    adapters[0].index = 0;                          // down
    adapters[1].index = 0x10000001;                 // a vnic, up
    adapters[1].enabled = true;
    adapters[2].index = 0x20000002;                 // a virtual-machine interface, up
    adapters[2].enabled = true;
    adapters[3].index = 3;
    adapters[3].enabled = true;
    ZlvNet::EthernetAdapterList::iterator it;
    ASSERT_EQ(ZlvNet::getFirstAdapter(adapters, it), NetResult::Ok);
    // Takes the first match in list order, so the virtual-machine interface wins over the plain
    // one behind it. Just the vnic range is passed over, even when up.
    EXPECT_EQ(it - adapters.begin(), 2);

    adapters[2].enabled = adapters[3].enabled = false;
    // Set to a known position, as the function writes the iterator only on success. The vnic is
    // now the one enabled adapter, and it does not count.
    it = adapters.begin() + 1;
    EXPECT_EQ(ZlvNet::getFirstAdapter(adapters, it), NetResult::NoAdapter);
    EXPECT_EQ(it - adapters.begin(), 1) << "left as it was";
}

TEST_F(InterfaceListTest, AdapterKindTests)
{
    // Either the name begins with vme or veth, in lower case, or the index lies in the range of
    // 0x20000000, as for eth9. xvme shows that the match is at the start of the name, and the vnic
    // range does not count as virtual.
    const struct {
        const char* name;
        int index;
        bool isVirtual;
    } rows[] = {{"eth0", 0, false},      {"vme1a2b3c4d.0", 1, true}, {"veth0", 2, true}, {"Veth0", 3, false},
                {"xvme", 4, false},      {"eth9", 0x20000005, true}, {"vnic0", 0x10000000, false}};
    for (const auto& r : rows) {
        ZlvNet::EthernetAdapter a;
        a.name = a.systemName = QLatin1String(r.name);
        a.index = r.index;
        EXPECT_EQ(ZlvNet::isVirtualAdapter(a), r.isVirtual) << r.name;
        EXPECT_FALSE(ZlvNet::isWIFIAdapter(a));
    }
    EXPECT_EQ(ZlvNet::getMaximumAdapterIndex(), 15);
    // Starts with one entry to show that the call empties the list although it reports success.
    QList<ZlvNet::IfaceStat> stats{ZlvNet::IfaceStat()};
    EXPECT_EQ(ZlvNet::getIfaceStatistics(stats), NetResult::Ok);
    EXPECT_TRUE(stats.isEmpty());
}

// The container marker counts as present unless the system says it is absent.
TEST_F(InterfaceListTest, ContainerModeFromTheMarker)
{
    EXPECT_EQ(ZlvNet::getMode(), 0);
    // The marker lies inside this path, so the lookup ends in ENOTDIR and not ENOENT. Any error
    // other than plain absence counts as present.
    writeFile(QStringLiteral("/proc/qx"), "a file where a folder should be");   // stat fails with ENOTDIR
    EXPECT_EQ(ZlvNet::getMode(), 1);
    // The plain file has to go first, as the next line needs a folder of the same name.
    QFile::remove(rootPath(QStringLiteral("/proc/qx")));
    writeFile(QStringLiteral("/proc/qx/vmth"), "");
    EXPECT_EQ(ZlvNet::getMode(), 1);
}

TEST_F(InterfaceListTest, SavedSystemError)
{
    EXPECT_EQ(ZlvNet::setSysError(EPERM), unsigned(EPERM));
    EXPECT_EQ(ZlvNet::getSysErrorText(), QString::fromUtf8(strerror(EPERM)));
    // Stored from errno by the next line, so no other call may come between the two: it could
    // change the value.
    errno = ENODEV;
    EXPECT_EQ(ZlvNet_Private::MODULE_STORE_SYSTEM_ERROR(), unsigned(ENODEV));
    EXPECT_EQ(ZlvNet::getSysError(), unsigned(ENODEV));
}
