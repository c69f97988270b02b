#pragma once
// Value sets of the network configuration model and the text form of its addresses.

#include <QHostAddress>
#include <QString>
#include <QVariant>

// What a virtual network is.
enum _ZLV_NET_VIRTUAL_NETWORK_TYPE : int {
    ZVN_BRIDGED = 0,    // bridged to a host adapter
    ZVN_HOST_ONLY = 1,  // host-only, optionally shared through NAT
};

// How a virtual machine's network adapter is connected.
enum _ZLV_NET_ADAPTER_EMULATED_TYPE : int {
    ZNA_HOST_ONLY = 0,
    ZNA_SHARED = 1,
    ZNA_BRIDGED = 2,
    ZNA_ZLV_ADAPTER = 3,  // bridged directly to one of the platform's virtual adapters
};

// An address field: written as the address text, empty for the null address. A text that is no
// address reads as the null address.
struct HostAddressCodec {
    using Value = QHostAddress;
    using Arg = const QHostAddress&;
    static QHostAddress fromText(const QString& s)
    {
        const QString text = s.trimmed();
        return text.isEmpty() ? QHostAddress() : QHostAddress(text);
    }
    static QString toText(const QHostAddress& v) { return v.isNull() ? QString() : v.toString(); }
    static QVariant toVariant(const QHostAddress& v) { return toText(v); }
    static QHostAddress fromVariant(const QVariant& v) { return fromText(v.toString()); }
};
