// Which host adapter a virtual network or a virtual machine's adapter resolves to.
#include "common/HostRoot.h"
#include "hostinfo/netconfig/AdapterResolution.h"
#include "hostinfo/netconfig/NetworkLookups.h"
#include "hostinfo/netconfig/tests/NetworkSamples.h"
#include "testsupport/TraceLogCapture.h"

#include <QTemporaryDir>

#include <string.h>

namespace {

using namespace ZlvNet;

// Builds a list entry whose addresses differ in the last byte alone, so two entries with the same
// macTail stand for one card. The default tag 0xFFFF marks an entry without a VLAN.
EthernetAdapter adapter(const char* name, int index, quint8 macTail, bool enabled, quint16 vlan = 0xFFFF)
{
    EthernetAdapter a;
    a.name = a.systemName = QLatin1String(name);
    a.index = index;
    // Bit 0x10000000 of the index marks the virtual adapters: 0x10000001 (vnic1) has it, 6 (eth1)
    // does not.
    a.isPlatformAdapter = (index & 0x10000000) != 0;
    a.vlanTag = vlan;
    const unsigned char mac[6] = {0x00, 0x1C, 0x42, 0x00, 0x00, macTail};
    memcpy(a.mac, mac, 6);
    a.enabled = enabled;
    return a;
}

// The list puts the decoys first: an interface with index 1 before vnic1, the VLAN interface of
// eth0's card before eth0, an interface with index 3 before eth1. The empty host root leaves no
// default route, so the default adapter is the first enabled one that is no vnic: eth0.
class AdapterResolutionTest : public ::testing::Test {
protected:
    AdapterResolutionTest()
    {
        // Has to come before any look-up, since the default adapter depends on the routes found
        // under this root.
        setHostRoot(m_root.path());
        adapters << adapter("eth9", 1, 9, false) << adapter("eth0.5", 2, 0, false, 5) << adapter("eth0", 4, 0, true)
                 << adapter("eth3", 3, 3, true) << adapter("eth1", 6, 1, true)
                 << adapter("vnic1", 0x10000001, 0x11, true) << adapter("vnic0", 0x10000000, 0x10, true);
        // A network without any host-only parameters, unlike "NoAdapter", which has them but with
        // adapter number -1. Both give 0x80004020, and the log line tells them apart.
        CVirtualNetwork* noParams = hostOnlyNet("NoParams", 2);
        noParams->setHostOnlyNetwork(nullptr);
        // "LAN" and "VLAN5" carry the same hardware address, so the VLAN tag alone decides between
        // eth0 and eth0.5. "Off" is the one created as disabled, and "Gone" has an address that no
        // adapter in the list carries.
        networksOf(config) << hostOnlyNet("Shared", 0, true, true) << hostOnlyNet("HO1", 1)
                           << hostOnlyNet("HO7", 7) << hostOnlyNet("NoAdapter", -1) << noParams
                           << bridgedNet("Off", "00:1C:42:00:00:00", 0xFFFF, false)
                           << bridgedNet("Default", "ff:ff:ff:ff:ff:ff") << bridgedNet("LAN", "00:1c:42:00:00:00")
                           << bridgedNet("VLAN5", "00:1C:42:00:00:00", 5) << bridgedNet("Gone", "00:1C:42:99:99:99");
    }
    // The body runs before the members are destroyed, so the host root is reset while the
    // temporary directory still exists.
    ~AdapterResolutionTest() override { setHostRoot(QString()); }

    // The adapter's name, or the failure code as "0x%08x". `it` is read after the call.
    QString outcome(NetResult rc, const EthernetAdapterList::iterator& it)
    {
        // A failed call must also move the iterator to the end. The tests pass in begin() where
        // they can, so a look-up that fails without touching the iterator is caught here.
        if (failed(rc)) {
            EXPECT_TRUE(it == adapters.end()) << "a failure leaves the iterator at the end";
            return QStringLiteral("0x%1").arg(toZlvResult(rc), 8, 16, QLatin1Char('0'));
        }
        // A success that leaves the iterator at the end becomes a text of its own, which matches
        // no expected value, instead of a dereference of end().
        return it == adapters.end() ? QStringLiteral("(end)") : it->name;
    }

    QTemporaryDir m_root;
    EthernetAdapterList adapters;
    CZolvaneNetworkConfig config;
    TraceLogCapture log;
};

// Resolves each named network and compares the adapter's name or failure code. HO1 must find vnic1
// by its marked index 0x10000001 and pass over eth9, whose plain index is 1. VLAN5 resolves to
// eth0.5 although that entry is not enabled.
TEST_F(AdapterResolutionTest, Networks)
{
    const struct {
        const char* network;
        const char* expected;
        const char* line;
    } rows[] = {
        {"HO1", "vnic1", nullptr},
        {"Shared", "vnic0", nullptr},
        {"HO7", "0x80004019", "Zolvane Adapter (7) for virtual network HO7 doesn't exist or it is disabled."},
        {"NoAdapter", "0x80004020", "Zolvane Adapter for network NoAdapter are not configured."},
        {"NoParams", "0x80004020", "Host only network params for virtual network NoParams are not configured."},
        {"Default", "eth0", nullptr},
        {"LAN", "eth0", nullptr},
        {"VLAN5", "eth0.5", nullptr},
        {"Gone", "0x80004019",
         "Adapter for virtual network Gone with MacAddress 00:1C:42:99:99:99(VLAN=0xffff) doesn't exist."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.network);
        EthernetAdapterList::iterator it = adapters.begin();
        const CVirtualNetwork* network = GetVirtualNetworkByID(config.getVirtualNetworks(), QLatin1String(row.network));
        // Stops on a name that is not in the configuration; going on would test the null case
        // under the wrong row.
        ASSERT_TRUE(network);
        EXPECT_EQ(outcome(GetAdapterForNetwork(adapters, network, it), it), QLatin1String(row.expected));
        if (row.line) {
            EXPECT_TRUE(log.contains(QLatin1String(row.line))) << log.text().toStdString();
        }
    }

    // A null network is reported through the log and a failure code, with the iterator at the end
    // as for other failures.
    EthernetAdapterList::iterator it = adapters.begin();
    EXPECT_EQ(outcome(GetAdapterForNetwork(adapters, nullptr, it), it), QStringLiteral("0x80004019"));
    EXPECT_TRUE(log.contains(QStringLiteral("ASSERT( pNetwork ) occured in"))) << log.text().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[GetAdapterForNetwork]")));
}

// The bridged rows pit the bound index against the bound name: index 3 belongs to eth3, yet "eth1"
// wins, and index 2 with the unknown name "nosuch" fails although eth0.5 has that index. For
// ZNA_ZLV_ADAPTER it is the other way round: index 5 with the name "vnic1" fails. With index -1
// and no name the default adapter eth0 is taken.
TEST_F(AdapterResolutionTest, VirtualMachineAdapters)
{
    const struct {
        _ZLV_APPLICATION_MODE mode;
        const char* network;
        int type;
        int boundIndex;
        const char* boundName;
        const char* expected;
        const char* line;
    } rows[] = {
        // Mode 0 goes by the network the adapter names.
        {ZAM_TAMROW, "HO1", ZNA_BRIDGED, 3, "eth1", "vnic1", nullptr},
        {ZAM_TAMROW, "Off", ZNA_BRIDGED, 3, "eth1", "0x80004021", "Virtual network Off is disabled."},
        {ZAM_TAMROW, "Nope", ZNA_BRIDGED, 3, "eth1", "0x80004018", "Virtual network Nope is not configured."},
        {ZAM_TAMROW, "", ZNA_BRIDGED, 3, "eth1", "eth1", nullptr},
        // Other modes go by type and bound adapter alone.
        {ZAM_ODUNA, "Off", ZNA_BRIDGED, 3, "eth1", "eth1", nullptr},
        {ZAM_ODUNA, "", ZNA_BRIDGED, 2, "nosuch", "0x80004004", nullptr},
        {ZAM_ODUNA, "", ZNA_BRIDGED, -1, "", "eth0", nullptr},
        {ZAM_ODUNA, "", ZNA_ZLV_ADAPTER, 0, "", "vnic0", nullptr},
        {ZAM_ODUNA, "", ZNA_ZLV_ADAPTER, 5, "vnic1", "0x80004004", nullptr},
        {ZAM_ODUNA, "", ZNA_HOST_ONLY, 1, "", "vnic1", nullptr},
        {ZAM_ODUNA, "", ZNA_HOST_ONLY, 9, "", "0x80004007", "Host only networking 9 is not configured."},
        {ZAM_ODUNA, "", ZNA_SHARED, 0, "", "vnic0", nullptr},
        {ZAM_ODUNA, "", 7, 0, "", "0x80000106",
         "[ZlvNet::getAdapter] Error in parameters: wrong networking type specified: 7"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.mode << " " << row.network << " " << row.type << " " << row.boundIndex);
        // Set for each row because the mode changes the answer: network "Off" with the same bound
        // adapter fails in mode 0 and gives eth1 in ZAM_ODUNA.
        setMode(row.mode);
        CVmGenericNetworkAdapter vm;
        vm.setVirtualNetworkID(QLatin1String(row.network));
        // The cast lets the last row pass 7, a value the resolver must reject as a networking
        // type.
        vm.setEmulatedType(_ZLV_NET_ADAPTER_EMULATED_TYPE(row.type));
        vm.setBoundAdapterIndex(row.boundIndex);
        vm.setBoundAdapterName(QLatin1String(row.boundName));
        EthernetAdapterList::iterator it = adapters.begin();
        EXPECT_EQ(outcome(GetAdapterForVM(adapters, &config, vm, it), it), QLatin1String(row.expected));
        if (row.line) {
            EXPECT_TRUE(log.contains(QLatin1String(row.line))) << log.text().toStdString();
        }
    }

    // The mode is set again so that this case does not depend on the last row of the table. With
    // no networks at all, shared networking fails with the same code as the unknown host-only
    // network 9.
    setMode(ZAM_ODUNA);
    CZolvaneNetworkConfig empty;
    CVmGenericNetworkAdapter shared;
    shared.setEmulatedType(ZNA_SHARED);
    EthernetAdapterList::iterator it;
    EXPECT_EQ(outcome(GetAdapterForVM(adapters, &empty, shared, it), it), QStringLiteral("0x80004007"));
    EXPECT_TRUE(log.contains(QStringLiteral("Shared networking is not configured.")));
}

} // namespace
