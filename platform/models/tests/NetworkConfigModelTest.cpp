// The network configuration model: every class passes the document round trip, addresses keep
// their family and text, and the IPv6 DHCP server keeps its own element name.
#include "platform/models/CVmGenericNetworkAdapter.h"
#include "platform/models/CZolvaneNetworkConfig.h"
#include "ZolvaneObjects/tests/DocumentRoundTrip.h"

#include <QDomDocument>

#include <memory>

namespace {

// The rule name is derived from the port, so sampleForward(80) is named "fw rule 80" and two
// entries in one list differ in both fields. The entry is handed to the caller, who puts it in a
// list or returns it as a sample.
CPortForwardEntry* sampleForward(quint16 port)
{
    auto* e = new CPortForwardEntry;
    e->setRuleName(QStringLiteral("fw rule %1").arg(port));
    e->setIncomingPort(port);
    e->setRedirectIp(QHostAddress(QStringLiteral("10.37.129.7")));
    // The largest value a quint16 holds, so a field read through a signed 16-bit number would not
    // come back the same.
    e->setRedirectPort(65535);
    return e;
}

CDHCPServer* sampleDhcp(bool v6)
{
    auto* d = new CDHCPServer;
    d->setEnabled(true);
    d->setIPScopeStart(QHostAddress(v6 ? "fdb2:2c26:f4e4:1::" : "10.37.129.1"));
    d->setIPScopeEnd(QHostAddress(v6 ? "fdb2:2c26:f4e4:1:ffff:ffff:ffff:ffff" : "10.37.129.254"));
    auto* r = new CIPReservation;
    r->setIPAddress(QHostAddress(v6 ? "fdb2:2c26:f4e4:1::9" : "10.37.129.9"));
    r->setMacAddress(QStringLiteral("00:1C:42:0A:0B:0C"));
    d->getIPReservations()->m_lstIPReservation.append(r);
    // A default CDHCPServer refuses a DHCPv6Server element, as the test below shows, so the name
    // has to be set on the object that stands for the IPv6 server.
    if (v6)
        d->setElementName(QStringLiteral("DHCPv6Server"));
    return d;
}

CHostOnlyNetwork* sampleHostOnly()
{
    auto* h = new CHostOnlyNetwork;
    h->setHostIPAddress(QHostAddress(QStringLiteral("10.37.129.2")));
    h->setDhcpIPAddress(QHostAddress(QStringLiteral("10.37.129.1")));
    h->setIPNetMask(QHostAddress(QStringLiteral("255.255.255.0")));
    h->setHostIP6Address(QHostAddress(QStringLiteral("fdb2:2c26:f4e4:1::1")));
    h->setDhcpIP6Address(QHostAddress(QStringLiteral("fdb2:2c26:f4e4:1::")));
    // The IPv6 mask is held as an address too, not as a prefix length: four groups of ffff stand
    // for the first 64 bits.
    h->setIP6NetMask(QHostAddress(QStringLiteral("ffff:ffff:ffff:ffff::")));
    h->setDHCPServer(sampleDhcp(false));
    h->setDHCPv6ServerOrig(sampleDhcp(true));
    h->getNATServer()->setEnabled(true);
    // Two TCP entries against one UDP entry, with no port in common, so lists that were swapped or
    // merged would not match the sample.
    h->getNATServer()->getPortForwarding()->getTCP()->m_lstPortForwardEntry << sampleForward(80) << sampleForward(443);
    h->getNATServer()->getPortForwarding()->getUDP()->m_lstPortForwardEntry << sampleForward(53);
    // The two escaped bytes are the UTF-8 form of one non-ASCII letter. Writing them as escapes
    // keeps the test independent of the encoding the compiler assumes for the source.
    h->getZolvaneAdapter()->setName(QString::fromUtf8("Zolvane Host-Only #1 \xc3\xa4"));
    // Needs 29 bits: cut to 16 bits it would read back as 1.
    h->getZolvaneAdapter()->setZlvAdapterIndex(0x10000001);
    h->getZolvaneAdapter()->setHiddenAdapter(true);
    return h;
}

// The host-only part is filled whatever the type is, so a bridged sample carries it as well and
// the model has to keep it there.
CVirtualNetwork* sampleNetwork(const char* id, _ZLV_NET_VIRTUAL_NETWORK_TYPE type)
{
    auto* n = new CVirtualNetwork;
    n->setNetworkID(QLatin1String(id));
    n->setDescription(QStringLiteral("Host Only Networking"));
    n->setUuid(QStringLiteral("{5F7A1E0C-0000-4000-8000-00000000ABCD}"));
    n->setEnabled(false);
    n->setNetworkType(type);
    n->setBoundCardMac(QStringLiteral("00:1C:42:0A:0B:0C"));
    // 4095 is the largest value of the 12-bit VLAN ID field in 802.1Q.
    n->setVLANTag(4095);
    n->setHostOnlyNetwork(sampleHostOnly());
    return n;
}

COffmgmtService* sampleService(const char* name, quint16 port, bool byDefault)
{
    auto* s = new COffmgmtService;
    s->setName(QLatin1String(name));
    s->setPort(port);
    s->setUsedByDefault(byDefault);
    return s;
}

// Each list gets two entries that differ, the networks in ID and type and the services in name,
// port and default flag, so a lost or repeated entry can be told from its neighbour.
CZolvaneNetworkConfig* sampleConfig()
{
    auto* c = new CZolvaneNetworkConfig;
    c->setSystemFlags(QStringLiteral("devices.net.tap=1;vm.flag=0x10"));
    c->setIPv6Enabled(false);
    c->getVirtualNetworks()->m_lstVirtualNetwork << sampleNetwork("Host-Only", ZVN_HOST_ONLY)
                                                 << sampleNetwork("Bridged", ZVN_BRIDGED);
    c->getOffmgmtServices()->m_lstOffmgmtService << sampleService("ssh", 22, true) << sampleService("rdp", 3389, false);
    return c;
}

// Each row gives a class, its name for the test output and a function that makes a filled sample.
// A class that is normally nested is copied out of a larger sample, so its row also exercises the
// constructor that takes a pointer to the source.
const DocumentClass kClasses[] = {
    describe<CZolvaneNetworkConfig>("CZolvaneNetworkConfig", sampleConfig),
    describe<CVirtualNetworks>("CVirtualNetworks", [] {
        // The whole configuration is freed when the lambda returns, after the copy is made. The
        // copy must therefore own its networks; one that still pointed into the source would
        // dangle.
        std::unique_ptr<CZolvaneNetworkConfig> c(sampleConfig());
        return new CVirtualNetworks(c->getVirtualNetworks());
    }),
    describe<CVirtualNetwork>("CVirtualNetwork", [] { return sampleNetwork("Shared", ZVN_HOST_ONLY); }),
    describe<CHostOnlyNetwork>("CHostOnlyNetwork", sampleHostOnly),
    describe<CDHCPServer>("CDHCPServer", [] { return sampleDhcp(false); }),
    describe<CIPReservations>("CIPReservations", [] {
        std::unique_ptr<CDHCPServer> d(sampleDhcp(false));
        return new CIPReservations(d->getIPReservations());
    }),
    describe<CIPReservation>("CIPReservation", [] {
        // The IPv6 variant is taken here, so the single reservation holds fdb2:2c26:f4e4:1::9.
        // Calling first() needs a non-empty list, which holds because sampleDhcp appends one
        // reservation.
        std::unique_ptr<CDHCPServer> d(sampleDhcp(true));
        return new CIPReservation(d->getIPReservations()->m_lstIPReservation.first());
    }),
    describe<CNATServer>("CNATServer", [] {
        std::unique_ptr<CHostOnlyNetwork> h(sampleHostOnly());
        return new CNATServer(h->getNATServer());
    }),
    describe<CPortForwarding>("CPortForwarding", [] {
        std::unique_ptr<CHostOnlyNetwork> h(sampleHostOnly());
        return new CPortForwarding(h->getNATServer()->getPortForwarding());
    }),
    describe<CTCPForwardsList>("CTCPForwardsList", [] {
        std::unique_ptr<CHostOnlyNetwork> h(sampleHostOnly());
        return new CTCPForwardsList(h->getNATServer()->getPortForwarding()->getTCP());
    }),
    describe<CUDPForwardsList>("CUDPForwardsList", [] {
        std::unique_ptr<CHostOnlyNetwork> h(sampleHostOnly());
        return new CUDPForwardsList(h->getNATServer()->getPortForwarding()->getUDP());
    }),
    describe<CPortForwardEntry>("CPortForwardEntry", [] { return sampleForward(8080); }),
    describe<CZolvaneAdapter>("CZolvaneAdapter", [] {
        std::unique_ptr<CHostOnlyNetwork> h(sampleHostOnly());
        return new CZolvaneAdapter(h->getZolvaneAdapter());
    }),
    describe<COffmgmtServices>("COffmgmtServices", [] {
        std::unique_ptr<CZolvaneNetworkConfig> c(sampleConfig());
        return new COffmgmtServices(c->getOffmgmtServices());
    }),
    describe<COffmgmtService>("COffmgmtService", [] { return sampleService("vnc", 5900, true); }),
    describe<CVmGenericNetworkAdapter>("CVmGenericNetworkAdapter", [] {
        auto* a = new CVmGenericNetworkAdapter;
        a->setIndex(3);
        a->setEmulatedType(ZNA_ZLV_ADAPTER);
        a->setVirtualNetworkID(QStringLiteral("LAN"));
        // A negative index, which must come back with its sign.
        a->setBoundAdapterIndex(-1);
        a->setBoundAdapterName(QStringLiteral("eth1"));
        return a;
    }),
};

// Runs the shared round-trip suite once per row. A class added to kClasses is covered without a
// new test body.
INSTANTIATE_TEST_SUITE_P(NetworkModels, DocumentRoundTripTest, ::testing::ValuesIn(kClasses), documentClassName);

// The IPv6 server is the IPv4 server's class under another name: inside its network it comes
// back in its own member, and on its own it is read under its name only.
TEST(NetworkConfigModel, IPv6DhcpServerKeepsItsElementName)
{
    std::unique_ptr<CHostOnlyNetwork> h(sampleHostOnly());
    CHostOnlyNetwork read;
    // Both servers are read from one document here. The assertion ends the test on a failed read,
    // so the lines below look only at a network that was really loaded.
    ASSERT_EQ(read.fromString(h->toString(false, false)), ZLV_S_OK) << qPrintable(read.GetErrorMessage());
    EXPECT_EQ(read.getDHCPServer()->getIPScopeStart(), QHostAddress(QStringLiteral("10.37.129.1")));
    EXPECT_EQ(read.getDHCPv6ServerOrig()->getIPScopeStart(), QHostAddress(QStringLiteral("fdb2:2c26:f4e4:1::")));

    // Written without its network, the server becomes the root element, and the name set by
    // sampleDhcp(true) has to appear there.
    const QString alone = h->getDHCPv6ServerOrig()->toString(false, false);
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(alone));
    EXPECT_EQ(doc.documentElement().tagName(), QStringLiteral("DHCPv6Server"));
    CDHCPServer server;
    // fromString looks for the class's default element name, while fromStringAs takes the expected
    // name from the caller. The same text must therefore fail in the first and load in the second.
    EXPECT_NE(server.fromString(alone), ZLV_S_OK) << "read as the IPv4 server's element";
    ASSERT_EQ(server.fromStringAs(alone, QStringLiteral("DHCPv6Server")), ZLV_S_OK);
    EXPECT_EQ(server.getIPScopeEnd(), QHostAddress(QStringLiteral("fdb2:2c26:f4e4:1:ffff:ffff:ffff:ffff")));
    // The same object has just been through a refused read. One reservation, not two, shows that
    // the attempts did not add up.
    EXPECT_EQ(server.getIPReservations()->m_lstIPReservation.size(), 1);
}

// Address fields: the null address is an empty element and back; a text that is no address
// reads as the null address; IPv4 and IPv6 keep their family.
TEST(NetworkConfigModel, AddressFieldsKeepTheirFamily)
{
    const struct {
        const char* text;
        QAbstractSocket::NetworkLayerProtocol protocol;
    } rows[] = {
        {"", QAbstractSocket::UnknownNetworkLayerProtocol},
        {"10.0.0.300", QAbstractSocket::UnknownNetworkLayerProtocol},
        {"  10.211.55.2 ", QAbstractSocket::IPv4Protocol},
        {"fdb2:2c26:f4e4::1", QAbstractSocket::IPv6Protocol},
        {"::ffff:10.0.0.1", QAbstractSocket::IPv6Protocol},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        CIPReservation r;
        // The row text goes into the XML unescaped, which works because no row contains markup
        // characters. A bad address is no load error: the read must succeed for all five rows.
        ASSERT_EQ(r.fromString(QStringLiteral("<IPReservation><IPAddress>%1</IPAddress><MacAddress/></IPReservation>")
                                   .arg(QLatin1String(row.text))),
                  ZLV_S_OK);
        EXPECT_EQ(r.getIPAddress().protocol(), row.protocol);
        CIPReservation again;
        ASSERT_EQ(again.fromString(r.toString(false, false)), ZLV_S_OK);
        EXPECT_EQ(again.getIPAddress(), r.getIPAddress());
    }
}

} // namespace
