/*
 * Turns UDP datagrams into bytes and back, with the accepted messages described by tables. Parse
 * checks size, magic and version, looks the message up in kMessages, then walks the items against
 * that message's rules and hands out a Datagram only when all of it holds. Encode writes the same
 * layout but does not consult the tables, so a sender that omits a needed item learns nothing from
 * it; the receiver's Parse drops the datagram. A new message or item needs its table entry before
 * Parse lets it through.
 */
#include "platform/communication/UdpDatagram.h"

#include <QtEndian>

#include <bitset>
#include <cstring>
#include <iterator>

namespace Relocor {
namespace UDP {
namespace Wire {

namespace {

constexpr char kMagic[4] = {'Z', 'U', 'D', 'P'};
// A marker for a variable length; being negative, it cannot equal a length from the wire.
constexpr int kHostNameLength = -1;   // 1 to kMaxHostName bytes

// `length` is exact unless it is kHostNameLength. An item that is not `needed` may be left out,
// but must have the right length when present.
struct ItemRule {
    quint16 type;
    int length;
    bool needed;
};

struct MessageRule {
    quint8 plugin;
    quint16 type;
    const ItemRule* items;
    size_t count;
};

const ItemRule kIAmItems[] = {
    {ItemHostName, kHostNameLength, true},
    {ItemBusy, 1, true},
    {ItemModes, 4, true},
    {ItemProtocolVersion, 4, true},
    {ItemIAmFingerprint, kFingerprintSize, false},
};
const ItemRule kAskItems[] = {
    {ItemNonce, kNonceSize, true},
    {ItemShare, kShareSize, true},
    {ItemFingerprint, kFingerprintSize, false},
};
const ItemRule kAnswerItems[] = {
    {ItemNonce, kNonceSize, true},
    {ItemConfirmation, kConfirmationSize, true},
    {ItemShare, kShareSize, true},
};
const ItemRule kConnectItems[] = {
    {ItemNonce, kNonceSize, true},
    {ItemConfirmation, kConfirmationSize, true},
    {ItemShare, kShareSize, true},
    {ItemFingerprint, kFingerprintSize, false},
};

// Every message of both plug-ins, with the items it carries.
const MessageRule kMessages[] = {
    {PluginWhoIsHere, MsgIAm, kIAmItems, std::size(kIAmItems)},
    {PluginWhoIsHere, MsgBye, nullptr, 0},
    {PluginWhoIsHere, MsgIAmAnswer, kIAmItems, std::size(kIAmItems)},
    {PluginWhoIsHere, MsgWhoIsHere, nullptr, 0},
    {PluginPasscode, MsgAskWhoHas, nullptr, 0},
    {PluginPasscode, MsgHave, nullptr, 0},
    {PluginPasscode, MsgHad, nullptr, 0},
    {PluginPasscode, MsgAskWhoHasThe, kAskItems, std::size(kAskItems)},
    {PluginPasscode, MsgHaveThe, kAnswerItems, std::size(kAnswerItems)},
    {PluginPasscode, MsgConnectMe, kConnectItems, std::size(kConnectItems)},
};

const MessageRule* findMessage(quint8 plugin, quint16 type)
{
    for (const MessageRule& rule : kMessages) {
        if (rule.plugin == plugin && rule.type == type)
            return &rule;
    }
    return nullptr;
}

// Item numbers have a meaning only within their message: type 1 is the host name in MsgIAm but the
// nonce in MsgAskWhoHasThe. So the search stays in the message's own rules.
const ItemRule* findItem(const MessageRule& message, quint16 type)
{
    for (size_t i = 0; i < message.count; ++i) {
        if (message.items[i].type == type)
            return &message.items[i];
    }
    return nullptr;
}

bool lengthFits(const ItemRule& rule, quint16 length)
{
    if (rule.length == kHostNameLength)
        return length >= 1 && length <= kMaxHostName;
    return length == rule.length;
}

// The two fields differ in byte order: address bytes 192, 168, 1, 2 become 0xC0A80102, while port
// bytes 0x39, 0x30 become 0x3039, which is 12345.
AddrPair readPair(const quint8 (&address)[4], quint16 port)
{
    return {qFromBigEndian<quint32>(address), qFromLittleEndian(port)};
}


} // namespace

bool Parse(const char* data, qint64 size, Datagram* datagram, const char** reason)
{
    if (size < qint64(sizeof(Header))) {
        *reason = "shorter than the header";
        return false;
    }
    if (size > kMaxDatagram) {
        *reason = "longer than 1200 bytes";
        return false;
    }
    Header header;
    // Copied rather than cast, because `data` need not be aligned for the struct.
    std::memcpy(&header, data, sizeof(header));
    if (std::memcmp(header.magic, kMagic, sizeof(kMagic)) != 0) {
        *reason = "magic is not ZUDP";
        return false;
    }
    if (header.version != kVersion) {
        *reason = "unknown version";
        return false;
    }
    const quint16 type = qFromLittleEndian(header.type);
    const MessageRule* message = findMessage(header.plugin, type);
    if (!message) {
        *reason = "unknown plug-in or message type";
        return false;
    }

    // Filled locally, so the caller's datagram stays untouched on every failure.
    Datagram d;
    d.plugin = header.plugin;
    d.type = type;
    d.sender.uuid = QUuid::fromRfc4122(QByteArray(reinterpret_cast<const char*>(header.uuid), 16));
    d.sender.netType = qFromLittleEndian(header.netType);
    d.sender.type = qFromLittleEndian(header.endpointType);
    d.reply = readPair(header.replyAddress, header.replyPort);
    d.listen = readPair(header.listenAddress, header.listenPort);

    // One bit for each possible item type, 8 KiB on the stack. Unknown types are marked too, so a
    // repeated unknown item also drops the datagram.
    std::bitset<65536> seen;
    qint64 pos = sizeof(Header);
    while (pos < size) {
        if (size - pos < qint64(sizeof(ItemHeader))) {
            *reason = "item header cut";
            return false;
        }
        ItemHeader item;
        std::memcpy(&item, data + pos, sizeof(item));
        const quint16 itemType = qFromLittleEndian(item.type);
        const quint16 length = qFromLittleEndian(item.length);
        pos += sizeof(ItemHeader);
        // `pos` is already past the item header, so the length is held against what is left. In a
        // 50-byte datagram the first item header ends at 48, and a length of 3 fails against the
        // remaining 2.
        if (length > size - pos) {
            *reason = "item runs past the end";
            return false;
        }
        if (seen.test(itemType)) {
            *reason = "item appears twice";
            return false;
        }
        seen.set(itemType);
        // An item the message does not know is stepped over, which lets newer senders add items.
        if (const ItemRule* rule = findItem(*message, itemType)) {
            if (!lengthFits(*rule, length)) {
                *reason = "item of a wrong length";
                return false;
            }
            d.items.insert(itemType, QByteArray(data + pos, length));
        }
        pos += length;
    }
    // Messages without items have a count of 0, so their null `items` is not touched.
    for (size_t i = 0; i < message->count; ++i) {
        if (message->items[i].needed && !seen.test(message->items[i].type)) {
            *reason = "needed item missing";
            return false;
        }
    }
    *datagram = d;
    return true;
}

QByteArray Encode(const Datagram& datagram)
{
    Header header;
    std::memcpy(header.magic, kMagic, sizeof(kMagic));
    header.version = kVersion;
    header.plugin = datagram.plugin;
    header.type = qToLittleEndian(datagram.type);
    const QByteArray uuid = datagram.sender.uuid.toRfc4122();
    std::memcpy(header.uuid, uuid.constData(), sizeof(header.uuid));
    header.netType = qToLittleEndian(datagram.sender.netType);
    header.endpointType = qToLittleEndian(datagram.sender.type);
    qToBigEndian(datagram.reply.address, header.replyAddress);
    header.replyPort = qToLittleEndian(datagram.reply.port);
    qToBigEndian(datagram.listen.address, header.listenAddress);
    header.listenPort = qToLittleEndian(datagram.listen.port);

    QByteArray out(reinterpret_cast<const char*>(&header), sizeof(header));
    for (auto it = datagram.items.cbegin(); it != datagram.items.cend(); ++it) {
        // The first test keeps the cast to quint16 below exact. After the 44-byte header and a
        // 4-byte item header, a lone item can hold at most 1152 bytes.
        if (it.value().size() > 0xFFFF || out.size() + int(sizeof(ItemHeader)) + it.value().size() > kMaxDatagram)
            return QByteArray();
        const ItemHeader item{qToLittleEndian(it.key()), qToLittleEndian(quint16(it.value().size()))};
        out.append(reinterpret_cast<const char*>(&item), sizeof(item));
        out.append(it.value());
    }
    return out;
}

} // namespace Wire
} // namespace UDP
} // namespace Relocor
