// This computer's address list in private network namespaces made with ip(8); `ip -4 -o addr`
// is the reference for what the system lists and in which order.
#include "agent/core/HostAddresses.h"

#include "testsupport/PrivateNetns.h"
#include "testsupport/Sandbox.h"
#include "testsupport/Tool.h"
#include "testsupport/TraceLogCapture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// ip commands (split at blanks) run in a fresh namespace, and the addresses that must be kept.
struct Row {
    const char* name;
    QStringList commands;
    QStringList expected;
};

// A veth pair whose first end is `name` and carries `address` (the peer has none).
QStringList vethWith(const QString& name, const QString& address, const QString& peer)
{
    return {QStringLiteral("link add %1 type veth peer name %2").arg(name, peer),
            QStringLiteral("addr add %1 dev %2").arg(address, name)};
}

std::vector<Row> rows()
{
    const QString loUp = QStringLiteral("link set lo up");
    return {
        {"fresh", {}, {}},
        {"loopback_only", {loUp}, {}},
        {"virtual_machine_words",
         QStringList{loUp} + vethWith("vnic0", "10.1.0.1/24", "p0") + vethWith("VMware1", "10.1.1.1/24", "p1") +
             vethWith("myVirtualBox2", "10.1.2.1/24", "p2") + vethWith("xvnic3", "10.1.3.1/24", "p3"),
         {}},
        {"other_spellings",
         vethWith("virtualbox0", "10.2.0.1/24", "p0") + vethWith("vboxnet0", "10.2.1.1/24", "p1") +
             vethWith("vmware0", "10.2.2.1/24", "p2") + vethWith("VNIC0", "10.2.3.1/24", "p3"),
         {"10.2.0.1", "10.2.1.1", "10.2.2.1", "10.2.3.1"}},
        {"two_on_one_interface",
         QStringList{loUp} + vethWith("eth9", "192.0.2.10/24", "p0") + QStringList{"addr add 198.51.100.7/24 dev eth9"},
         {"192.0.2.10", "198.51.100.7"}},
        {"ipv6_only", vethWith("eth9", "2001:db8::1/64", "p0"), {}},
    };
}

class HostAddressesTest : public ::testing::TestWithParam<Row> {};

TEST_P(HostAddressesTest, KeepsWhatAClientCouldReach)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    TraceLogCapture log;
    PrivateNetns netns;
    ASSERT_TRUE(netns.error().isEmpty()) << qPrintable(netns.error());
    for (const QString& command : GetParam().commands)
        ASSERT_TRUE(toolSucceeds(QStringLiteral("ip"), command.split(QLatin1Char(' '))));

    QStringList kept;
    for (const QHostAddress& address : collectHostAddresses())
        kept << address.toString();
    EXPECT_EQ(kept, GetParam().expected);

    // The unfiltered list is the system's, in its order.
    QStringList reference;
    const QRegularExpression inet(QStringLiteral("^\\d+: (\\S+)\\s+inet ([0-9.]+)/"), QRegularExpression::MultilineOption);
    for (auto it = inet.globalMatch(toolOutput(QStringLiteral("ip"), {"-4", "-o", "addr"})); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        reference << m.captured(1) + QLatin1Char(' ') + m.captured(2);
    }
    QList<ZlvNet::AddressInfo> all;
    ASSERT_TRUE(Relocor::listHostAdapterAddresses(all, "hostshifter"));
    QStringList listed;
    for (const ZlvNet::AddressInfo& entry : all)
        listed << entry.ifaceName + QLatin1Char(' ') + entry.address;
    EXPECT_EQ(listed, reference);
}

INSTANTIATE_TEST_SUITE_P(Namespaces, HostAddressesTest, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The address texts a parser can refuse or that equal the excluded addresses.
TEST(UsableHostAddresses, SkipsLoopbackUnspecifiedAndUnparsable)
{
    const QList<ZlvNet::AddressInfo> list = {
        {"lo", "127.0.0.1", "255.0.0.0", false}, {"eth0", "0.0.0.0", "", false},
        {"eth0", "not an address", "", false},  {"eth0", "127.0.0.2", "255.0.0.0", false},
        {"eth0", "fe80::1%eth0", "", true},      {"eth0", "203.0.113.4", "255.255.255.0", false},
    };
    EXPECT_EQ(Relocor::usableHostAddresses(list),
              (QList<QHostAddress>{QHostAddress("127.0.0.2"), QHostAddress("203.0.113.4")}));
}

} // namespace
