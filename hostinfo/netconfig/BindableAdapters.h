#pragma once
// Host adapters to which a virtual network or a virtual machine can be bound, the default
// adapter of a bridged network, and the text forms of hardware (MAC) addresses.

#include "hostinfo/netconfig/NetResult.h"

#include <QHostAddress>
#include <QList>
#include <QString>

namespace ZlvNet {

// One host network adapter.
struct EthernetAdapter {
    QString name;
    QString systemName;           // the same text as name in every list this library builds
    int index = -1;               // the interface's index word (HostInterfaces.h)
    bool isPlatformAdapter = false;
    QString extraText;            // left empty by every builder
    quint16 vlanTag = 0xFFFF;
    unsigned char mac[6] = {};
    bool enabled = false;         // the interface is up
};

typedef QList<EthernetAdapter> EthernetAdapterList;

// The host's Ethernet interfaces as adapters, in index order; `adapters` is emptied first.
// 0, or NetResult::Scan (with the saved system error) when the interfaces cannot be listed.
NetResult makeBindableAdapterList(EthernetAdapterList& adapters, bool upOnly, bool withAddressOnly);

// The first enabled adapter that is not one of the platform's "vnic" adapters: 0, or
// NetResult::NoAdapter with `it` unchanged.
NetResult getFirstAdapter(EthernetAdapterList& adapters, EthernetAdapterList::iterator& it);

// The adapter of `adapters` that carries the IPv4 default route: 0, or a failure with `it` at the
// end (NetResult::Scan, the default-route search's own code, or NetResult::Unexpected when the
// list lacks the route's adapter). Callers fall back to getFirstAdapter.
NetResult getDefaultBridgedAdapter(EthernetAdapterList& adapters, EthernetAdapterList::iterator& it);

// "00:1C:42:0A:0B:0C"
QString ethAddressToString(const unsigned char* mac);
// "001C420A0B0C"
QString ethAddressToZlvString(const unsigned char* mac);
// Reads pairs of hex digits, each pair optionally followed by one "-" or ":"; true once six
// bytes are read (the rest of the text is ignored). On false the bytes read so far are kept
// and the rest are zero.
bool stringToEthAddress(const QString& text, unsigned char* mac);
// Both texts parse and name the same six bytes.
bool isEqualEthAddress(const QString& a, const QString& b);
// Rewrite a hardware address text as "00:1c:42:0a:0b:0c" / "001C420A0B0C"; false, text
// unchanged, when it does not parse.
bool convertMacAddress(QString& text);
bool convertToZlvMacAddress(QString& text);

// Host-side interface name of a virtual machine's adapter: "vme%08x.%d".
QString getVirtAdapterName(const QString& vmUuid, int adapterNumber);
// Leading one bits of an IPv6 netmask (network order), up to the first word that is not all ones.
quint8 getIPv6PrefixFromMask(const QIPv6Address* mask);
// 1 when this host runs containers (its container marker can be queried, or fails other than
// by being absent), else 0.
int getMode();
void FakeInitCall();

} // namespace ZlvNet
