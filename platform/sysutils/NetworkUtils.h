#pragma once
// Address texts with an optional mask, as network settings carry them.

#include <QString>

class NetworkUtils {
public:
    // Splits "address", "address/prefix" or, for IPv4, "address/netmask" (dotted, contiguous).
    // True with the address part in `address` and the text after "/" in `mask` (empty when
    // there is none) when the address is an IPv4 or IPv6 address and the prefix fits its family.
    static bool ParseIpMask(const QString& text, QString& address, QString& mask);
};
