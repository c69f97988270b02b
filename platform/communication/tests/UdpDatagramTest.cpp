// The datagram parser against the encoder, the byte layout of the document, malformed datagrams,
// and the saved fuzz inputs.
#include "platform/communication/UdpDatagram.h"
#include "platform/communication/UdpEndpoint.h"
#include "platform/communication/fuzz/UdpFuzzInput.h"

#include "testsupport/FuzzRegressions.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace Relocor::UDP;

// A complete, valid datagram that most tests start from. Encoded it takes 169 bytes: a 44-byte
// header, then three items with 4 bytes of item header each and values of 16, 32 and 65 bytes.
Wire::Datagram haveThe()
{
    Wire::Datagram d;
    d.plugin = Wire::PluginPasscode;
    d.type = Wire::MsgHaveThe;
    d.sender = Endpoint::Info{QUuid::fromRfc4122(QByteArray::fromHex("00112233445566778899aabbccddeeff")), 2, 1};
    d.reply = AddrPair{0x0A000001, 1620};       // 10.0.0.1
    d.listen = AddrPair{0, 0};
    d.items.insert(Wire::ItemNonce, QByteArray(Wire::kNonceSize, 'n'));
    d.items.insert(Wire::ItemConfirmation, QByteArray(Wire::kConfirmationSize, 'c'));
    d.items.insert(Wire::ItemShare, QByteArray(Wire::kShareSize, 's'));
    return d;
}

// Builds one raw item: type and value length as 16-bit little-endian numbers, then the value. The
// length leaves out these 4 bytes, so item(9, "a") gives 09 00 01 00 61. Appending raw bytes
// allows datagrams that don't come from the encoder, such as ones with a repeated item.
QByteArray item(quint16 type, const QByteArray& value)
{
    QByteArray out(4, '\0');
    qToLittleEndian(type, out.data());
    qToLittleEndian(quint16(value.size()), out.data() + 2);
    return out + value;
}

TEST(UdpDatagramTest, EncodedDatagramParsesBackWhole)
{
    const Wire::Datagram d = haveThe();
    const QByteArray bytes = Wire::Encode(d);
    Wire::Datagram got;
    const char* reason = nullptr;
    ASSERT_TRUE(Wire::Parse(bytes.constData(), bytes.size(), &got, &reason)) << reason;
    EXPECT_EQ(got.plugin, d.plugin);
    EXPECT_EQ(got.type, d.type);
    EXPECT_EQ(got.sender.uuid, d.sender.uuid);
    EXPECT_EQ(got.sender.netType, 2u);
    EXPECT_EQ(got.sender.type, 1u);
    EXPECT_EQ(got.reply, d.reply);
    EXPECT_EQ(got.listen, d.listen);
    EXPECT_EQ(got.items, d.items);
}

// Checks fixed offsets against literal bytes, because a round trip would still pass if the encoder
// and the parser shared the same mistake.
TEST(UdpDatagramTest, HeaderBytesAreThoseOfTheDocument)
{
    Wire::Datagram d = haveThe();
    d.listen = AddrPair{0xC0A80102, 1622};   // 192.168.1.2
    const QByteArray b = Wire::Encode(d);
    EXPECT_EQ(b.left(4), QByteArray("ZUDP"));
    EXPECT_EQ(b.mid(4, 4).toHex(), QByteArray("01010500"));     // version, plug-in, type 5 little-endian
    EXPECT_EQ(b.mid(8, 16).toHex(), QByteArray("00112233445566778899aabbccddeeff"));
    EXPECT_EQ(b.mid(24, 8).toHex(), QByteArray("0200000001000000"));
    // The address is in network order but the port is little-endian: 1620 is 0x0654 and appears as
    // 54 06.
    EXPECT_EQ(b.mid(32, 6).toHex(), QByteArray("0a0000015406"));     // 10.0.0.1, port 1620
    EXPECT_EQ(b.mid(38, 6).toHex(), QByteArray("c0a801025606"));     // 192.168.1.2, port 1622
    EXPECT_EQ(b.mid(44, 4).toHex(), QByteArray("01001000"));         // nonce, 16 bytes
}

// One row of the malformed table. The mutation receives the encoded bytes of haveThe() and returns
// what the parser will be given.
struct MalformedCase {
    const char* name;
    std::function<QByteArray(QByteArray)> mutate;
    const char* reason;   // nullptr: the datagram is accepted
};

// GoogleTest finds this by its name and uses it to print the parameter, which would otherwise
// appear as raw bytes.
void PrintTo(const MalformedCase& c, std::ostream* os)
{
    *os << c.name;
}

class UdpMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(UdpMalformedTest, IsDroppedWithItsReason)
{
    const QByteArray bytes = GetParam().mutate(Wire::Encode(haveThe()));
    Wire::Datagram got;
    const char* reason = nullptr;
    const bool ok = Wire::Parse(bytes.constData(), bytes.size(), &got, &reason);
    // Rows without a reason sit just inside the rules and must be accepted, so the checks for a
    // refusal are skipped.
    if (!GetParam().reason) {
        EXPECT_TRUE(ok) << reason;
        return;
    }
    ASSERT_FALSE(ok);
    EXPECT_STREQ(reason, GetParam().reason);
}

// Fills up to an exact total with one item of an unknown type. The 4 is that item's own header:
// from 169 bytes to 1200 the value is 1027 bytes. The size must be at least 4 more than the input.
QByteArray padTo(QByteArray b, int size)
{
    return b + item(0x7777, QByteArray(size - b.size() - 4, 'p'));
}

// Cuts the last item, header and value. This relies on the share being encoded last, as it is for
// haveThe().
QByteArray withoutShare(QByteArray b)
{
    return b.left(b.size() - 4 - Wire::kShareSize);
}

// The offsets follow the header layout: byte 4 is the version, 5 the plug-in, 6 the low byte of
// the message type, and 46 the low byte of the nonce length, since the first item starts at 44.
// The length rows stand one step past a limit: 43 of 44 header bytes, 3 of 4 item header bytes,
// 1201 of 1200 in total. The repeated nonce has its proper 16 bytes, so repetition is its only
// fault. Unknown items are skipped, yet they too may appear only once. Row names become test
// names, hence the underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, UdpMalformedTest,
    ::testing::Values(
        MalformedCase{"header_cut", [](QByteArray b) { return b.left(43); }, "shorter than the header"},
        MalformedCase{"item_cut", [](QByteArray b) { return b.left(b.size() - 1); }, "item runs past the end"},
        MalformedCase{"item_header_cut", [](QByteArray b) { return b + QByteArray(3, '\0'); }, "item header cut"},
        MalformedCase{"exactly_1200", [](QByteArray b) { return padTo(b, 1200); }, nullptr},
        MalformedCase{"1201_bytes", [](QByteArray b) { return padTo(b, 1201); }, "longer than 1200 bytes"},
        MalformedCase{"wrong_magic", [](QByteArray b) { return b.replace(0, 4, "ZUDQ"); }, "magic is not ZUDP"},
        MalformedCase{"version_2", [](QByteArray b) { b[4] = 2; return b; }, "unknown version"},
        MalformedCase{"plugin_7", [](QByteArray b) { b[5] = 7; return b; }, "unknown plug-in or message type"},
        MalformedCase{"message_99", [](QByteArray b) { b[6] = 99; return b; }, "unknown plug-in or message type"},
        MalformedCase{"item_twice", [](QByteArray b) { return b + item(Wire::ItemNonce, QByteArray(16, 'x')); }, "item appears twice"},
        MalformedCase{"unknown_item_twice", [](QByteArray b) { return b + item(9, "a") + item(9, "b"); }, "item appears twice"},
        MalformedCase{"nonce_of_15", [](QByteArray b) { b[46] = 15; return b; }, "item of a wrong length"},
        MalformedCase{"share_missing", withoutShare, "needed item missing"},
        MalformedCase{"share_of_64", [](QByteArray b) { return withoutShare(b) + item(Wire::ItemShare, QByteArray(64, 's')); },
                      "item of a wrong length"},
        MalformedCase{"unknown_item_skipped", [](QByteArray b) { return b + item(0x4242, "future"); }, nullptr}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

TEST(UdpDatagramTest, HostNameIsOneTo255Bytes)
{
    // The values on both sides of each limit: 0 and 256 must fail, 1 and 255 must pass.
    for (const int size : {0, 1, 255, 256}) {
        SCOPED_TRACE(size);
        Wire::Datagram d;
        d.plugin = Wire::PluginWhoIsHere;
        d.type = Wire::MsgIAmAnswer;
        d.items.insert(Wire::ItemHostName, QByteArray(size, 'h'));
        // The other items stay the same in each round, so the length of the host name alone
        // decides the result.
        d.items.insert(Wire::ItemBusy, QByteArray(1, '\0'));
        d.items.insert(Wire::ItemModes, QByteArray(4, '\0'));
        d.items.insert(Wire::ItemProtocolVersion, QByteArray(4, '\0'));
        const QByteArray bytes = Wire::Encode(d);
        Wire::Datagram got;
        const char* reason = nullptr;
        EXPECT_EQ(Wire::Parse(bytes.constData(), bytes.size(), &got, &reason), size >= 1 && size <= 255);
    }
}

TEST(UdpDatagramTest, EncoderRefusesDatagramsOverTheLimit)
{
    Wire::Datagram d = haveThe();
    // The value takes what is left after the header, three item headers, the three values and this
    // item's own header, which is 1027 bytes. The datagram then lands exactly on the limit.
    d.items.insert(0x7777, QByteArray(1200 - 44 - 3 * 4 - 16 - 32 - 65 - 4, 'p'));
    EXPECT_EQ(Wire::Encode(d).size(), 1200);
    // One more byte makes 1201, and the encoder answers with an empty array instead of a truncated
    // datagram.
    d.items[0x7777].append('p');
    EXPECT_TRUE(Wire::Encode(d).isEmpty());
}

TEST(UdpDatagramTest, BackAddressFillsTheZerosFromTheSource)
{
    const AddrPair source{0x0A000002, 40000};
    struct Row {
        AddrPair reply;
        bool ok;
        const char* address;
        quint16 port;
    } rows[] = {
        {{0, 0}, true, "10.0.0.2", 40000},
        {{0, 1620}, true, "10.0.0.2", 1620},
        {{0x0A000009, 0}, true, "10.0.0.9", 40000},
        {{0xFFFFFFFF, 1620}, false, "", 0},   // broadcast
        {{0xE0000001, 1620}, false, "", 0},   // multicast
    };
    for (const Row& row : rows) {
        QHostAddress address;
        quint16 port = 0;
        EXPECT_EQ(Service::GetBackAddr(row.reply, source, address, port), row.ok) << row.address;
        // Refused rows carry only placeholders for address and port, so the outputs are compared
        // only on success.
        if (row.ok) {
            EXPECT_EQ(address, QHostAddress(QString::fromLatin1(row.address)));
            EXPECT_EQ(port, row.port);
        }
    }
    QHostAddress address;
    quint16 port = 0;
    // The source can supply the address here but its port is zero as well, so there is nowhere to
    // answer.
    EXPECT_FALSE(Service::GetBackAddr(AddrPair{0, 0}, AddrPair{0x0A000002, 0}, address, port));   // no port at all
}

TEST(UdpDatagramTest, SavedFuzzInputsParseOrAreDropped)
{
    // ZLV_SOURCE_DIR must be a string literal, because it is joined to the path at compile time.
    // Each saved input goes through fuzzUdpInput, and this test adds no expectations of its own.
    ReplayFuzzRegressions(QStringLiteral(ZLV_SOURCE_DIR "/platform/communication/fuzz/regressions/udp"), fuzzUdpInput);
}

} // namespace
