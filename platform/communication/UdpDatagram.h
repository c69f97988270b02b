#pragma once
// UDP discovery and passcode datagrams (docs/ioc-protocol.md, section 9): the header, the items and
// the parser every received datagram goes through. Integers are little-endian, IPv4 addresses are
// their four bytes in written order.

#include "platform/communication/IOChannelTypes.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QUuid>

namespace Relocor {
namespace UDP {

// An IPv4 address (host byte order; 0 is 0.0.0.0) and a port.
struct AddrPair {
    quint32 address = 0;
    quint16 port = 0;

    QHostAddress hostAddress() const { return QHostAddress(address); }
    bool operator==(const AddrPair& o) const { return address == o.address && port == o.port; }
};

namespace Endpoint {

// Who sends: every datagram's header carries it.
struct Info {
    QUuid uuid;
    NET_TYPE netType = 0;
    quint32 type = 0;
};

} // namespace Endpoint

namespace Wire {

constexpr quint8 kVersion = 1;
constexpr int kMaxDatagram = 1200;
constexpr quint32 kEndpointAgent = 9;

enum PluginId : quint8 {
    PluginWhoIsHere = 0,
    PluginPasscode = 1,
};

enum WhoIsHereMessage : quint16 {
    MsgIAm = 0,            // announcement, broadcast
    MsgBye = 1,            // the agent stops
    MsgIAmAnswer = 2,      // answer to a lookup
    MsgWhoIsHere = 3,      // lookup
};

enum PasscodeMessage : quint16 {
    MsgAskWhoHas = 1,
    MsgHave = 2,
    MsgHad = 3,
    MsgAskWhoHasThe = 4,
    MsgHaveThe = 5,
    MsgConnectMe = 6,
};

enum IAmItem : quint16 {
    ItemHostName = 1,
    ItemBusy = 2,
    ItemModes = 3,
    ItemProtocolVersion = 4,
    ItemIAmFingerprint = 5,
};

enum PasscodeItem : quint16 {
    ItemNonce = 1,
    ItemConfirmation = 2,
    ItemShare = 3,
    ItemFingerprint = 4,
};

constexpr int kNonceSize = 16;
constexpr int kConfirmationSize = 32;
constexpr int kShareSize = 65;          // uncompressed P-256 point
constexpr int kFingerprintSize = 32;
constexpr int kMaxHostName = 255;

struct __attribute__((packed)) Header {
    char magic[4];          // "ZUDP"
    quint8 version;         // kVersion
    quint8 plugin;          // PluginId
    quint16 type;           // message of the plug-in
    quint8 uuid[16];        // sender, RFC 4122 byte order
    quint32 netType;
    quint32 endpointType;   // kEndpointAgent for agents
    quint8 replyAddress[4]; // 0.0.0.0: the datagram's source address
    quint16 replyPort;      // 0: the datagram's source port
    quint8 listenAddress[4];// the sender's TCP server; 0.0.0.0: the source address
    quint16 listenPort;     // 0: no server
};
static_assert(sizeof(Header) == 44, "datagram header layout");

struct __attribute__((packed)) ItemHeader {
    quint16 type;
    quint16 length;
};
static_assert(sizeof(ItemHeader) == 4, "item header layout");

// One datagram, without the framing.
struct Datagram {
    quint8 plugin = PluginWhoIsHere;
    quint16 type = 0;
    Endpoint::Info sender;
    AddrPair reply;
    AddrPair listen;
    QMap<quint16, QByteArray> items;   // the items its message knows; others are skipped
};

// Parses `size` bytes; false with the reason (a static text) when the datagram is to be dropped.
bool Parse(const char* data, qint64 size, Datagram* datagram, const char** reason);

// The bytes of a datagram; empty when it would be larger than kMaxDatagram.
QByteArray Encode(const Datagram& datagram);

} // namespace Wire
} // namespace UDP
} // namespace Relocor
