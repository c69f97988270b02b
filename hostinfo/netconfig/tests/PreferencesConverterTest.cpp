// The older release's network settings into the configuration of mode 1: ranges, masks, server
// and host addresses, DHCP switches and forwarding rules, all or nothing.
#include "hostinfo/netconfig/CPreferencesConverter.h"
#include "hostinfo/netconfig/ConfigFile.h"
#include "hostinfo/netconfig/DefaultNetworks.h"
#include "hostinfo/netconfig/NetworkLookups.h"
#include "hostinfo/netconfig/tests/NetworkSamples.h"
#include "testsupport/TestFiles.h"

#include <QTemporaryDir>

namespace {

using Zolvane::CPreferencesConverter;

// Every test starts from the default configuration of one mode and keeps its text in before, so
// that a refused conversion can be shown to have changed nothing, whichever field it might have
// touched.
class ConverterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The mode is set before the defaults are filled in, and the snapshot is taken last, so
        // that it holds the finished defaults.
        setMode(ZAM_FENNICK_MAC);
        ZlvNet::FillDefaultConfiguration(&config);
        before = config.toString(false, false);
    }
    // Each call rewrites the same file but works on the same config, so a second conversion in a
    // test starts from what the first one left.
    bool convert(const QByteArray& settings)
    {
        const QString path = m_dir.filePath(QStringLiteral("network.prefs"));
        EXPECT_TRUE(writeFile(path, settings));
        return CPreferencesConverter::convertNetworkPrefFromZf3ToZf4(config, path);
    }
    // The network is looked up anew on each call and the result is used without a null check, so
    // these two helpers need a configuration that still holds both networks.
    CHostOnlyNetwork* hostOnly() { return ZlvNet::GetHostOnlyNetwork(&config, 0xFFFFFFFF)->getHostOnlyNetwork(); }
    CHostOnlyNetwork* shared() { return ZlvNet::GetSharedNetwork(&config)->getHostOnlyNetwork(); }
    static QStringList rules(const CHostOnlyNetwork* params, bool tcp)
    {
        const CPortForwarding* f = params->getNATServer()->getPortForwarding();
        QStringList out;
        for (const CPortForwardEntry* e : tcp ? f->getTCP()->m_lstPortForwardEntry : f->getUDP()->m_lstPortForwardEntry)
            out << QStringLiteral("%1:%2>%3:%4").arg(e->getRuleName()).arg(e->getIncomingPort())
                       .arg(e->getRedirectIp().toString()).arg(e->getRedirectPort());
        return out;
    }

    QTemporaryDir m_dir;
    CZolvaneNetworkConfig config;
    QString before;
};

TEST_F(ConverterTest, ForwardingAndBothNetworks)
{
    // The first address section goes to the host-only network and the second to the shared one.
    // The forwarding sections stand before and after them, so their place in the file must not
    // matter.
    ASSERT_TRUE(convert("[tcp]\n8080 = 10.37.129.5:80\n2222 = 10.211.55.9:22\n"
                        "[net1]\naddrmin = 10.37.129.0\naddrmax = 10.37.129.200\nmask = 255.255.255.0\ndisabled = 1\n"
                        "[net2]\naddrmin = 10.211.55.5\naddrmax = 10.211.55.100\nmask = 255.255.0.0\ndisabled = 0\n"
                        "[udp]\n53 = 10.211.55.1:5353\n"));
    // A range starting at .0 moves the server to .1 and the host to .2, while a start of .5 is
    // itself the server and .6 the host. disabled = 1 turns DHCP off, and NAT is on for the shared
    // network only.
    const struct {
        CHostOnlyNetwork* params;
        const char* start;
        const char* end;
        const char* mask;
        const char* server;
        const char* host;
        bool dhcp;
        bool nat;
    } rows[] = {
        {hostOnly(), "10.37.129.0", "10.37.129.200", "255.255.255.0", "10.37.129.1", "10.37.129.2", false, false},
        {shared(), "10.211.55.5", "10.211.55.100", "255.255.0.0", "10.211.55.5", "10.211.55.6", true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.start);
        EXPECT_EQ(row.params->getDHCPServer()->getIPScopeStart().toString(), QLatin1String(row.start));
        EXPECT_EQ(row.params->getDHCPServer()->getIPScopeEnd().toString(), QLatin1String(row.end));
        EXPECT_EQ(row.params->getIPNetMask().toString(), QLatin1String(row.mask));
        EXPECT_EQ(row.params->getDhcpIPAddress().toString(), QLatin1String(row.server));
        EXPECT_EQ(row.params->getHostIPAddress().toString(), QLatin1String(row.host));
        EXPECT_EQ(row.params->getDHCPServer()->isEnabled(), row.dhcp);
        EXPECT_EQ(row.params->getNATServer()->isEnabled(), row.nat);
        // Both networks get all the rules, even those whose target lies in the other one's range.
        // Numbering starts again at 0 for UDP.
        EXPECT_EQ(rules(row.params, true),
                  QStringList({"fw rule 0:8080>10.37.129.5:80", "fw rule 1:2222>10.211.55.9:22"}));
        EXPECT_EQ(rules(row.params, false), QStringList({"fw rule 0:53>10.211.55.1:5353"}));
    }
}

TEST_F(ConverterTest, AllOrNothing)
{
    // The two texts differ only in the disabled line, so a row that fails with the second one
    // fails for want of that key.
    const QByteArray full = "addrmin = 10.37.129.0\naddrmax = 10.37.129.254\nmask = 255.255.255.0\ndisabled = 0\n";
    const QByteArray noDisabled = "addrmin = 10.37.129.0\naddrmax = 10.37.129.254\nmask = 255.255.255.0\n";
    const QByteArray rows[] = {
        "[net1]\n" + full,                                     // no partner
        "[tcp]\n80 = 10.0.0.1:80\n[net1]\n" + full,             // the rules stay out too
        "[net1]\n" + full + "[net2]\n" + noDisabled,            // range and mask read, no switch
        "[net1]\n" + noDisabled + "[net2]\n" + full,
        "k = v\n[net1]\n" + full + "[net2]\n" + full,           // not loaded
    };
    // All rows share one configuration, which has to match the snapshot after each, so a partial
    // change is reported at the row that made it.
    for (const QByteArray& row : rows) {
        EXPECT_FALSE(convert(row)) << row.constData();
        EXPECT_EQ(config.toString(false, false), before) << row.constData();
    }
    // A missing file is a failure, unlike the empty file further down, which converts successfully
    // and changes nothing.
    EXPECT_FALSE(CPreferencesConverter::convertNetworkPrefFromZf3ToZf4(config, m_dir.filePath(QStringLiteral("none"))));
    // The older release's file has no place on this platform.
    EXPECT_FALSE(CPreferencesConverter::checkZf3PreferencesPresence());
    EXPECT_FALSE(CPreferencesConverter::convertNetworkPrefFromZf3ToZf4(config));
    EXPECT_EQ(config.toString(false, false), before);
    // Nothing to convert is done at once.
    EXPECT_TRUE(convert(""));
    EXPECT_EQ(config.toString(false, false), before);
}

TEST_F(ConverterTest, ServerAndHostAddressesFromTheRangeStart)
{
    const struct {
        const char* addrmin;
        const char* server;
        const char* host;
    } rows[] = {{"10.37.129.0", "10.37.129.1", "10.37.129.2"},
                {"10.37.129.5", "10.37.129.5", "10.37.129.6"},
                {"10.37.129.255", "10.37.129.255", "10.37.130.0"}};
    for (const auto& row : rows) {
        // The sections are called a and b here and still reach the host-only and the shared
        // network in that order. disabled = 7 switches DHCP off just as 1 does.
        ASSERT_TRUE(convert(QByteArray("[a]\naddrmin = ") + row.addrmin +
                            "\naddrmax = 10.37.129.254\nmask = 255.255.255.0\ndisabled = 0\n[b]\naddrmin = 10.211.55.1\n"
                            "addrmax = 10.211.55.254\nmask = 255.255.255.0\ndisabled = 7\n"));
        EXPECT_EQ(hostOnly()->getDhcpIPAddress().toString(), QLatin1String(row.server)) << row.addrmin;
        EXPECT_EQ(hostOnly()->getHostIPAddress().toString(), QLatin1String(row.host)) << row.addrmin;
        EXPECT_FALSE(shared()->getDHCPServer()->isEnabled());
    }
}

TEST_F(ConverterTest, OddForwardingRules)
{
    // Builds the section by hand, so the rule conversion is tested without the file parser.
    cfgSection udp;
    udp.name = QStringLiteral("udp");
    // A value without a colon is all port, so "8080" leaves the address empty. Text that is no
    // number and ports above 65535, such as 99999 and 70000, become 0. Odd rules are kept, not
    // dropped, and take their number in the sequence.
    udp.params << cfgParam{"7000", "8080"} << cfgParam{"x", "bad:port"} << cfgParam{"99999", "10.0.0.1:70000"};
    CPreferencesConverter::convertPortForwardingParameters(&udp, &config);
    EXPECT_EQ(rules(hostOnly(), false),
              QStringList({"fw rule 0:7000>:8080", "fw rule 1:0>:0", "fw rule 2:0>10.0.0.1:0"}));
    // Another section is no forwarding; an unknown network type converts nothing.
    cfgSection other;
    other.name = QStringLiteral("net");
    CPreferencesConverter::convertPortForwardingParameters(&other, &config);
    // The three UDP rules from before are still there, neither added to nor cleared.
    EXPECT_EQ(rules(hostOnly(), false).size(), 3);
    EXPECT_FALSE(CPreferencesConverter::convertNetworkParameters(&other, &config, ZNA_BRIDGED));
    // No such network: nothing to do.
    config.setVirtualNetworks(new CVirtualNetworks);
    EXPECT_TRUE(CPreferencesConverter::convertNetworkParameters(&other, &config, ZNA_SHARED));
}

} // namespace
