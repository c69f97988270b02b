#pragma once
// The passcode proof a paired client presents over TCP (docs/ioc-protocol.md, 9.5 step 5), and the
// passcode's raw form.

#include <QByteArray>
#include <QString>

namespace Passcode {

class Crypto {
public:
    static constexpr int kSaltSize = 16;

    // Strict standard base64 with padding; false (and `bytes` empty) for anything else.
    static bool FromBase64String(const QString& text, QByteArray& bytes);
    static QString ToBase64String(const QByteArray& bytes);

    // `key` is the pass key of a pairing (the key that ComposeKey gives: Ke followed by the agent's
    // certificate fingerprint). True when `mac` is HMAC-SHA256(Ke, salt ‖ fingerprint) and `salt`
    // has kSaltSize bytes; compared in constant time.
    static bool Validate(const QByteArray& key, const QByteArray& mac, const QByteArray& salt);
    // The client's side: a new salt and the proof over it, base64 (PasscodeAuth1, PasscodeAuth2).
    static bool MakePasscodeAuth(const QByteArray& key, QString& first, QString& second);
};

// A passcode's raw form is its six ASCII digits.
class Pin6 {
public:
    static constexpr int kLength = 6;

    // Exactly six characters '0' to '9'; no blanks, signs or digits of other scripts.
    static bool FromString(const QString& text, QByteArray& passcode);
    static bool ToString(const QByteArray& passcode, QString& text);
    // A new passcode, each digit uniform.
    static QByteArray Gen();
};

} // namespace Passcode
