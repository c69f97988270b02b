/*
 * Reduces an address to a counting key and to matching log text, testing for IPv4 first in both so
 * that mapped addresses agree.
 */
#include "platform/communication/ConnectionSource.h"

#include <algorithm>

namespace Relocor {
namespace IOChannel {

ConnectionSource SourceOf(const QHostAddress& address)
{
    bool v4 = false;
    const quint32 ipv4 = address.toIPv4Address(&v4);
    if (v4)
        return {0, ipv4};
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    quint64 network = 0;
    // The first byte ends up highest, so 2001:db8:0:1::7 gives 0x20010db800000001; the last eight
    // bytes never enter the key.
    for (int i = 0; i < 8; ++i)
        network = (network << 8) | bytes[i];
    return {1, network};
}

QString SourceText(const QHostAddress& address)
{
    bool v4 = false;
    const quint32 ipv4 = address.toIPv4Address(&v4);
    if (v4)
        return QHostAddress(ipv4).toString();
    Q_IPV6ADDR bytes = address.toIPv6Address();
    std::fill(bytes.c + 8, bytes.c + 16, 0);
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

} // namespace IOChannel
} // namespace Relocor
