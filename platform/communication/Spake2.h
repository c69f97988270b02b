#pragma once
// SPAKE2 (RFC 9382) with the suite P256-SHA256-HKDF-HMAC-SHA256, over OpenSSL: one side of one
// exchange. A is the agent, B the client (docs/ioc-protocol.md, 9.5).

#include <QByteArray>

#include <memory>

namespace Passcode {

class Spake2 {
public:
    enum Role { RoleA, RoleB };

    struct Keys {
        QByteArray K;      // the shared point, uncompressed
        QByteArray TT;     // the transcript
        QByteArray Ke, Ka, KcA, KcB;
        QByteArray cA, cB; // confirmation MACs
    };

    static constexpr int kScalarSize = 32;
    static constexpr int kShareSize = 65;

    // `w` and `scalar` are 32-byte big-endian numbers below the group order; an empty scalar is
    // drawn at random. Null when w or the scalar is out of range.
    static std::unique_ptr<Spake2> Create(Role role, const QByteArray& w, const QByteArray& identityA,
                                          const QByteArray& identityB, const QByteArray& aad,
                                          const QByteArray& scalar = QByteArray());
    ~Spake2();
    Spake2(const Spake2&) = delete;
    Spake2& operator=(const Spake2&) = delete;

    // This side's share: pA for A, pB for B (uncompressed point).
    QByteArray Share() const { return m_share; }
    // Everything both sides derive, from the peer's share; false when the share is no point of the
    // curve or K is the point at infinity.
    bool Finish(const QByteArray& peerShare, Keys* keys) const;

    // w of a passcode: HKDF-SHA256 of the digits, 48 bytes, mod the group order (32 bytes).
    static QByteArray DeriveW(const QByteArray& passcode);

private:
    struct Impl;
    explicit Spake2(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> m_impl;
    QByteArray m_share;
};

// Equal length and content, in time independent of the content.
bool SameBytes(const QByteArray& a, const QByteArray& b);
// Overwrites the bytes before they are freed.
void Wipe(QByteArray& bytes);

} // namespace Passcode
