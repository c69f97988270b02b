#pragma once
// The source of a connection, as the limits on logins and on connections before a login count it:
// an IPv4 address (mapped ones too), or the /64 network of an IPv6 address, which one host may hold
// whole.

#include <QHostAddress>
#include <QString>

#include <utility>

namespace Relocor {
namespace IOChannel {

using ConnectionSource = std::pair<quint64, quint64>;

ConnectionSource SourceOf(const QHostAddress& address);
// As the log names a source: "192.0.2.7", "2001:db8:0:1::/64".
QString SourceText(const QHostAddress& address);

} // namespace IOChannel
} // namespace Relocor
