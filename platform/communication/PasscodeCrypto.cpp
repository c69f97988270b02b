/*
 * Makes and checks a keyed proof that the holder of a pass key presents, and converts a six-digit
 * passcode between text and raw bytes. MakePasscodeAuth and Validate both go through proof(), so
 * the two sides hash the same bytes; base64 is just the outer form. Failures come back as false or
 * as an empty array.
 */
#include "platform/communication/PasscodeCrypto.h"

#include "platform/communication/Spake2.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace Passcode {

namespace {

constexpr int kKeSize = 16;

QByteArray proof(const QByteArray& key, const QByteArray& salt)
{
    // What follows the first kKeSize bytes is hashed, not used as the HMAC key, so a proof made
    // for one fingerprint does not pass for another.
    const QByteArray data = salt + key.mid(kKeSize);   // salt ‖ fingerprint
    QByteArray out(32, '\0');
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.constData(), kKeSize, reinterpret_cast<const unsigned char*>(data.constData()),
              size_t(data.size()), reinterpret_cast<unsigned char*>(out.data()), &length)
        || length != 32)
        return QByteArray();
    return out;
}

} // namespace

bool Crypto::FromBase64String(const QString& text, QByteArray& bytes)
{
    const QByteArray::FromBase64Result r =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Latin-1 conversion turns other characters into '?', which the decoder refuses. The decoder
    // also takes text without padding or with stray bits: only the canonical form passes.
    const bool ok = r && ToBase64String(r.decoded) == text;
    bytes = ok ? r.decoded : QByteArray();
    return ok;
}

QString Crypto::ToBase64String(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

bool Crypto::Validate(const QByteArray& key, const QByteArray& mac, const QByteArray& salt)
{
    // proof() reads kKeSize bytes of the key unconditionally, so a shorter key must be turned away
    // here.
    if (key.size() < kKeSize || salt.size() != kSaltSize)
        return false;
    QByteArray expected = proof(key, salt);
    // An empty array is how proof() reports failure; it is ruled out first so that it is not
    // compared with an empty mac.
    const bool same = !expected.isEmpty() && SameBytes(expected, mac);
    Wipe(expected);
    return same;
}

bool Crypto::MakePasscodeAuth(const QByteArray& key, QString& first, QString& second)
{
    QByteArray salt(kSaltSize, '\0');
    if (key.size() < kKeSize || RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), salt.size()) != 1)
        return false;
    const QByteArray mac = proof(key, salt);
    if (mac.isEmpty())
        return false;
    first = ToBase64String(mac);
    second = ToBase64String(salt);
    return true;
}

bool Pin6::FromString(const QString& text, QByteArray& passcode)
{
    if (text.size() != kLength)
        return false;
    QByteArray digits;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        digits.append(char(c.unicode()));
    }
    passcode = digits;
    return true;
}

bool Pin6::ToString(const QByteArray& passcode, QString& text)
{
    QString digits = QString::fromLatin1(passcode);
    QByteArray check;
    // Latin-1 gives one character per byte, so FromString's length and range tests hold for the
    // bytes too.
    if (!FromString(digits, check))
        return false;
    text = digits;
    return true;
}

QByteArray Pin6::Gen()
{
    QByteArray digits;
    while (digits.size() < kLength) {
        unsigned char b = 0;
        if (RAND_bytes(&b, 1) != 1)
            return QByteArray();
        // Bytes 250 to 255 are drawn again: kept, they would give 0 to 5 a 26th chance in 256
        // against 25 for 6 to 9.
        if (b < 250)   // 250 = 25 × 10: every digit equally likely
            digits.append(char('0' + b % 10));
    }
    return digits;
}

} // namespace Passcode
