// Hardware address texts, IPv6 prefixes of masks and virtual-machine interface names.

#include "hostinfo/netconfig/BindableAdapters.h"

#include "common/Uuid.h"
#include "testsupport/TraceLogCapture.h"

#include <QHostAddress>

#include <gtest/gtest.h>

namespace {

QString bytesOf(const unsigned char* mac)
{
    return ZlvNet::ethAddressToZlvString(mac);
}

} // namespace

TEST(AdapterText, HardwareAddressParsing)
{
    const struct {
        const char* text;
        bool ok;
        const char* bytes;   // the six bytes after the parse, compact form
    } rows[] = {
        {"00:1C:42:0A:0B:0C", true, "001C420A0B0C"},
        {"00-1c-42-0a-0b-0c", true, "001C420A0B0C"},
        {"001C420A0B0C", true, "001C420A0B0C"},
        {"00:1c-42:0a-0b:0c", true, "001C420A0B0C"},     // mixed separators
        {"00:1c:42:aa:bb:cc:dd", true, "001C42AABBCC"},  // more than six bytes: the rest is ignored
        {"00:1c:42:aa:bb:ccdd", true, "001C42AABBCC"},
        {"00::1c:42:aa:bb:cc", false, "000000000000"},   // two separators: only byte 0 read
        {":00:1c:42:aa:bb:cc", false, "000000000000"},
        {"00:1c:42:aa:bb", false, "001C42AABB00"},       // too short: the bytes read stay
        {"00:1c:42:aa:bb:c", false, "001C42AABB00"},     // odd digit count
        {"0g:1c:42:aa:bb:cc", false, "000000000000"},
        {"", false, "000000000000"},
        {"00:1c:42:aa:bb:\xc3\xa9\xc3\xa9", false, "001C42AABB00"},   // non-ASCII
    };
    for (const auto& r : rows) {
        unsigned char mac[6];
        memset(mac, 0x77, sizeof(mac));
        EXPECT_EQ(ZlvNet::stringToEthAddress(QString::fromUtf8(r.text), mac), r.ok) << r.text;
        EXPECT_EQ(bytesOf(mac), QLatin1String(r.bytes)) << r.text;
    }
}

TEST(AdapterText, ConversionsAndComparison)
{
    const unsigned char mac[6] = {0x00, 0x1c, 0x42, 0xaa, 0xbb, 0xcc};
    EXPECT_EQ(ZlvNet::ethAddressToString(mac), QStringLiteral("00:1C:42:AA:BB:CC"));
    EXPECT_EQ(ZlvNet::ethAddressToZlvString(mac), QStringLiteral("001C42AABBCC"));

    TraceLogCapture log;
    QString text = QStringLiteral("001C42AABBCC");
    EXPECT_TRUE(ZlvNet::convertMacAddress(text));
    EXPECT_EQ(text, QStringLiteral("00:1c:42:aa:bb:cc"));
    EXPECT_TRUE(ZlvNet::convertToZlvMacAddress(text));
    EXPECT_EQ(text, QStringLiteral("001C42AABBCC"));
    text = QStringLiteral("00:1c:zz");
    EXPECT_FALSE(ZlvNet::convertMacAddress(text));
    EXPECT_FALSE(ZlvNet::convertToZlvMacAddress(text));
    EXPECT_EQ(text, QStringLiteral("00:1c:zz"));
    EXPECT_EQ(log.count(QStringLiteral("ERROR: Wrong MAC Address: 00:1c:zz")), 2);

    EXPECT_TRUE(ZlvNet::isEqualEthAddress(QStringLiteral("00:1C:42:aa:bb:cc"), QStringLiteral("001c42AABBCC")));
    EXPECT_FALSE(ZlvNet::isEqualEthAddress(QStringLiteral("00:1C:42:aa:bb:cc"), QStringLiteral("00:1C:42:aa:bb:cd")));
    // Texts that do not parse name no address: they match nothing, not even each other or zero.
    EXPECT_FALSE(ZlvNet::isEqualEthAddress(QStringLiteral("bad"), QStringLiteral("worse")));
    EXPECT_FALSE(ZlvNet::isEqualEthAddress(QStringLiteral("bad"), QStringLiteral("00:00:00:00:00:00")));
    EXPECT_FALSE(ZlvNet::isEqualEthAddress(QStringLiteral("00:1c:42:aa:bb"), QStringLiteral("00:1c:42:aa:bb:00")));
}

TEST(AdapterText, IPv6PrefixOfMask)
{
    const struct {
        const char* mask;
        int prefix;
    } rows[] = {
        {"ffff:ffff:ffff:ffff::", 64}, {"::", 0}, {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 128},
        {"ffff:ff00::", 24}, {"ffff:ffff:8000::", 33}, {"ffff:ffff:ffff:fffe::", 63},
        // Not contiguous: counted up to the first word that is not all ones, later words ignored.
        {"ffff:ffff:0:0:ffff::", 32}, {"ff00:ff00::", 24},
    };
    for (const auto& r : rows) {
        const QIPv6Address mask = QHostAddress(QLatin1String(r.mask)).toIPv6Address();
        EXPECT_EQ(ZlvNet::getIPv6PrefixFromMask(&mask), r.prefix) << r.mask;
    }
}

TEST(AdapterText, VirtualMachineInterfaceName)
{
    const QString uuid = QStringLiteral("{4a2b3c4d-1111-2222-3333-444455556666}");
    EXPECT_EQ(ZlvNet::getVirtAdapterName(uuid, 2), QStringLiteral("vme%1.2").arg(Uuid::toQxid(uuid), 8, 16, QLatin1Char('0')));
    EXPECT_EQ(ZlvNet::getVirtAdapterName(QString(), 0), QStringLiteral("vme00000000.0"));
}
