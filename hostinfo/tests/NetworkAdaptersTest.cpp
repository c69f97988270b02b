// The network section in a private network namespace with veth pairs: the adapters that are up,
// their kinds, hardware addresses and address texts agree with what `ip -j` shows there.
#include "hostinfo/CDspHostInfo.h"
#include "testsupport/Sandbox.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdlib.h>

namespace {

// eth0 (10.0.0.5/8, fd00::5/64) and veth1 up; their peers and eth2 with its peer down. /sys is
// the namespace's own, so the interface attributes are those of these interfaces.
const char kSetup[] = "set -e\n"
                      "mount -t sysfs sysfs /sys\n"
                      "ip link add eth0 type veth peer name peer0\n"
                      "ip link add veth1 type veth peer name veth1p\n"
                      "ip link add eth2 type veth peer name peer2\n"
                      "ip link set eth0 up\n"
                      "ip link set veth1 up\n"
                      "ip addr add 10.0.0.5/8 dev eth0\n"
                      "ip addr add fd00::5/64 dev eth0 nodad\n";

// The network namespace holds the veth pairs, and the mount namespace lets the script mount a
// sysfs of its own over /sys without changing the host's.
Sandbox networkBox()
{
    return Sandbox(Sandbox::Mount | Sandbox::Network);
}

// "address/netmask" for each address ip lists on the interface, in ip's order.
QStringList addressTexts(const QJsonArray& interfaces, const QString& name)
{
    QStringList texts;
    for (const QJsonValue& value : interfaces) {
        const QJsonObject iface = value.toObject();
        if (iface["ifname"].toString() != name)
            continue;
        for (const QJsonValue& info : iface["addr_info"].toArray()) {
            const QJsonObject address = info.toObject();
            // The family decides which of the two masks below is used, since ip gives just a
            // prefix length and the model's texts carry a full netmask.
            const bool v6 = address["family"].toString() == QLatin1String("inet6");
            const int prefix = address["prefixlen"].toInt();
            QIPv6Address mask6 = {};
            // Sets the leading bits from the top of each byte down: a prefix of 64 fills the first
            // eight bytes, which prints as ffff:ffff:ffff:ffff::.
            for (int bit = 0; bit < prefix; ++bit)
                mask6[bit / 8] |= quint8(0x80 >> (bit % 8));
            // A prefix of 8 shifts by 24 and gives 255.0.0.0. Prefix 0 is handled apart because
            // shifting a 32-bit value by 32 is undefined.
            const QHostAddress mask = v6 ? QHostAddress(mask6) : QHostAddress(prefix ? ~0u << (32 - prefix) : 0u);
            texts << address["local"].toString() + '/' + mask.toString();
        }
    }
    return texts;
}

TEST(NetworkAdapters, UpInterfacesWithKindsAndAddresses)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    // The dump tool and both ip calls run in one script, so they see the same interfaces. "$1" is
    // the tool's path: the word after the script in the argument list becomes $0. The set -e at
    // the top of kSetup makes a failed set-up command fail the whole run, and the @@@ lines part
    // the three outputs.
    const QString script = QString::fromLatin1(kSetup) +
                           QStringLiteral("\"$1\" --mask 0x100\necho; echo @@@\nip -j addr\necho @@@\nip -j link\n");
    const SandboxResult result = networkBox().exec({"bash", "-c", script, "bash", QStringLiteral(HOSTINFO_DUMP)});
    ASSERT_TRUE(result.ok()) << result;
    // QByteArray splits at a single character, so the three-character marker is first replaced by
    // a byte that the outputs do not contain.
    const QList<QByteArray> sections = QByteArray(result.out).replace("@@@", "\x01").split('\x01');
    ASSERT_EQ(sections.size(), 3) << result.out.constData();
    const QJsonArray addresses = QJsonDocument::fromJson(sections[1]).array();
    const QJsonArray links = QJsonDocument::fromJson(sections[2]).array();
    // Text that is not valid JSON parses to an empty array, which would leave nothing to compare
    // with.
    ASSERT_FALSE(addresses.isEmpty());

    CHostHardwareInfo model;
    // The dump is read back into a model, so the checks below also cover writing the document and
    // parsing it.
    ASSERT_EQ(model.fromString(QString::fromUtf8(sections[0])), ZLV_S_OK) << sections[0].constData();
    EXPECT_EQ(model.getNetworkSettings()->getMaxVmNetAdapters(), 16u);
    EXPECT_EQ(model.getNetworkSettings()->getMaxHostNetAdapters(), 16u);

    QStringList adapters;
    for (const CHwNetAdapter* adapter : model.networkAdapters())
        adapters << QStringLiteral("%1 kind=%2 enabled=%3").arg(adapter->getDeviceId()).arg(adapter->getNetAdapterType())
                        .arg(adapter->isEnabled());
    // The list is exact: eth2 and the peer ends are down and must not appear. Both adapters were
    // made as veth links and still differ in kind, so the kind is not simply the link type.
    EXPECT_EQ(adapters, QStringList({"eth0 kind=0 enabled=1", "veth1 kind=1 enabled=1"}));

    for (const CHwNetAdapter* adapter : model.networkAdapters()) {
        const QString name = adapter->getDeviceId();
        EXPECT_EQ(adapter->getDeviceType(), PDE_GENERIC_NETWORK_ADAPTER);
        EXPECT_EQ(adapter->getDeviceName(), name);
        // For veth1, which was given no address, the helper follows whatever ip reports, including
        // an empty list.
        EXPECT_EQ(adapter->getNetAddresses(), addressTexts(addresses, name)) << qPrintable(name);
        for (const QJsonValue& link : links) {
            if (link.toObject()["ifname"].toString() == name) {
                // ip prints the hardware address in lower case, the model holds it in upper case.
                EXPECT_EQ(adapter->getMacAddress(), link.toObject()["address"].toString().toUpper()) << qPrintable(name);
            }
        }
    }
    ASSERT_FALSE(model.networkAdapters().isEmpty());
    // Literal texts back up the comparison above, whose netmasks come from this test's own helper.
    EXPECT_EQ(model.networkAdapters().first()->getNetAddresses(),
              QStringList({"10.0.0.5/255.0.0.0", "fd00::5/ffff:ffff:ffff:ffff::"}));
}

// The adapter list is filled once per model: a second scan leaves the document as it was.
TEST(NetworkAdapters, ASecondScanChangesNothing)
{
    ZLV_SKIP_UNLESS_SANDBOX();
    // The returned number tells which step failed: 2 the set-up, 3 the number of adapters, 4 the
    // comparison of the texts.
    const SandboxResult result = networkBox().run([] {
        // The set-up is passed to bash inside single quotes, so kSetup must not contain one.
        if (system(QByteArray("bash -c '").append(kSetup).append("'").constData()) != 0)
            return 2;
        CDspHostInfo info;
        info.updateData(HIS_NETWORK_ADAPTERS);
        CHostHardwareInfo* model = info.getHostHardwareInfo();
        // The text has to be taken before the second scan, because model points to the same object
        // throughout and would show any change on both sides.
        const QString first = model->toString(false, false);
        info.GetNETList();
        // Two are expected, eth0 and veth1. A scan that appended again would give four, and the
        // check also rules out two empty documents that compare equal.
        if (model->networkAdapters().size() != 2)
            return 3;
        return model->toString(false, false) == first ? 0 : 4;
    });
    EXPECT_TRUE(result.ok()) << result;
}

} // namespace
