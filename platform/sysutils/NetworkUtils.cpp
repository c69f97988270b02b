/*
 * Splits the text at its first slash, lets QHostAddress judge the address, then checks the suffix
 * against the address family. The outputs are written only on success, so a refused text leaves
 * the caller's strings alone.
 */
#include "platform/sysutils/NetworkUtils.h"

#include <QHostAddress>

namespace {

bool isDecimal(const QString& s)
{
    // Three digits are enough for 128 and keep toInt() from overflowing.
    if (s.isEmpty() || s.size() > 3)
        return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// The parser also takes short forms ("10.1.2" is 10.1.0.2); a setting means all four parts.
bool isDottedQuad(const QString& s)
{
    return s.count(QLatin1Char('.')) == 3;
}

bool isIPv4Netmask(const QString& s)
{
    QHostAddress mask;
    if (!isDottedQuad(s) || !mask.setAddress(s) || mask.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    const quint32 bits = mask.toIPv4Address();
    // Contiguous: the ones, inverted, are a run of low bits.
    const quint32 inverted = ~bits;
    return (inverted & (inverted + 1)) == 0;
}

} // namespace

bool NetworkUtils::ParseIpMask(const QString& text, QString& address, QString& mask)
{
    for (QChar c : text)
        if (c.isSpace())
            return false;
    const int slash = text.indexOf(QLatin1Char('/'));
    const QString ip = slash < 0 ? text : text.left(slash);
    const QString suffix = slash < 0 ? QString() : text.mid(slash + 1);

    QHostAddress parsed;
    if (ip.isEmpty() || !parsed.setAddress(ip))
        return false;
    const bool v4 = parsed.protocol() == QAbstractSocket::IPv4Protocol;
    if (!v4 && parsed.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    if (v4 && !isDottedQuad(ip))
        return false;
    if (slash >= 0) {
        if (isDecimal(suffix)) {
            if (suffix.toInt() > (v4 ? 32 : 128))
                return false;
        } else if (!v4 || !isIPv4Netmask(suffix)) {
            return false;
        }
    }
    address = ip;
    mask = suffix;
    return true;
}
