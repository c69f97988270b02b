/*
 * Computes one side of a password-based key exchange. DeriveW turns a passcode into the number w,
 * Create blinds a multiple of the base point with w and keeps it as the share, and Finish removes
 * the peer's blinding to reach the common point K. Keys and confirmation MACs are then derived
 * from a transcript that both sides build in the same order. A peer with another w gets other MACs
 * while Finish can still return true, so a wrong passcode shows only when the MACs are compared.
 */
#include "platform/communication/Spake2.h"

#include "common/OsslPtr.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>

#include <QtEndian>

namespace Passcode {

namespace {

using namespace Ossl;

// RFC 9382's blinding points for P-256, compressed.
const char kMHex[] = "02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f";
const char kNHex[] = "03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49";

// The curve and its constants, made once; OpenSSL only reads them afterwards.
struct Curve {
    EcGroupPtr group;
    EcPointPtr M, N;
    BnPtr order;

    Curve() : group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)), order(BN_new())
    {
        BnCtxPtr ctx(BN_CTX_new());
        EC_GROUP_get_order(group.get(), order.get(), ctx.get());
        // decode uses group, which is set by now: members are initialised before the constructor's
        // body runs.
        M = decode(QByteArray::fromHex(kMHex), ctx.get());
        N = decode(QByteArray::fromHex(kNHex), ctx.get());
    }

    // A point of the curve that is not the point at infinity, or null.
    EcPointPtr decode(const QByteArray& bytes, BN_CTX* ctx) const
    {
        EcPointPtr point(EC_POINT_new(group.get()));
        if (!point
            || EC_POINT_oct2point(group.get(), point.get(), reinterpret_cast<const unsigned char*>(bytes.constData()),
                                  size_t(bytes.size()), ctx) != 1
            || EC_POINT_is_at_infinity(group.get(), point.get()) || EC_POINT_is_on_curve(group.get(), point.get(), ctx) != 1)
            return nullptr;
        return point;
    }

    QByteArray encode(const EC_POINT* point, BN_CTX* ctx) const
    {
        QByteArray out(Spake2::kShareSize, '\0');
        // The point at infinity encodes as a single byte, so it fails the length test and comes
        // back as an empty array.
        if (EC_POINT_point2oct(group.get(), point, POINT_CONVERSION_UNCOMPRESSED, reinterpret_cast<unsigned char*>(out.data()),
                               size_t(out.size()), ctx) != size_t(out.size()))
            return QByteArray();
        return out;
    }
};

const Curve& p256()
{
    // Built on first use; when several threads arrive together, the language lets one build it
    // while the others wait.
    static const Curve curve;
    return curve;
}

// Reads a big-endian number and returns it only when it has exactly 32 bytes and lies below the
// group order; the order itself is refused. The caller owns the result. Create lets zero pass for
// w but not for a scalar, whose share would then carry no multiple of the base point.
BIGNUM* numberBelowOrder(const QByteArray& bytes, bool nonZero)
{
    if (bytes.size() != Spake2::kScalarSize)
        return nullptr;
    SecretBnPtr n(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size(), nullptr));
    if (!n || BN_cmp(n.get(), p256().order.get()) >= 0 || (nonZero && BN_is_zero(n.get())))
        return nullptr;
    return n.release();
}

QByteArray hkdfSha256(const QByteArray& key, const QByteArray& salt, const QByteArray& info, int length)
{
    PKeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    QByteArray out(length, '\0');
    // Goes in as the room offered and comes out as the bytes written, which the last test holds
    // against length.
    size_t outLength = size_t(length);
    const auto bytes = [](const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); };
    // No salt stands for a salt of zeros, which HMAC treats alike.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) != 1
        || (!salt.isEmpty() && EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), bytes(salt), salt.size()) != 1)
        || EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), bytes(key), key.size()) != 1
        || EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), bytes(info), info.size()) != 1
        || EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLength) != 1
        || outLength != size_t(length))
        return QByteArray();
    return out;
}

QByteArray hmacSha256(const QByteArray& key, const QByteArray& data)
{
    QByteArray out(32, '\0');
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.constData(), key.size(), reinterpret_cast<const unsigned char*>(data.constData()),
              size_t(data.size()), reinterpret_cast<unsigned char*>(out.data()), &length)
        || length != 32)
        return QByteArray();
    return out;
}

void appendWithLength(QByteArray& out, const QByteArray& part)
{
    // Eight bytes, least significant first: a 65-byte share is preceded by 41 00 00 00 00 00 00
    // 00. The lengths keep neighbours apart, so the identities "ab" and "c" do not give the same
    // transcript as "a" and "bc".
    const quint64 length = qToLittleEndian(quint64(part.size()));
    out.append(reinterpret_cast<const char*>(&length), sizeof(length));
    out.append(part);
}

} // namespace

struct Spake2::Impl {
    Role role = RoleA;
    SecretBnPtr w;
    SecretBnPtr scalar;
    QByteArray identityA, identityB, aad;
};

Spake2::Spake2(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Spake2::~Spake2() = default;

std::unique_ptr<Spake2> Spake2::Create(Role role, const QByteArray& w, const QByteArray& identityA,
                                       const QByteArray& identityB, const QByteArray& aad, const QByteArray& scalar)
{
    const Curve& curve = p256();
    auto impl = std::make_unique<Impl>();
    impl->role = role;
    impl->identityA = identityA;
    impl->identityB = identityB;
    impl->aad = aad;
    impl->w.reset(numberBelowOrder(w, false));
    if (scalar.isEmpty()) {
        impl->scalar.reset(BN_secure_new());
        do {
            // The range starts at zero, so a zero is drawn again.
            if (!impl->scalar || BN_priv_rand_range(impl->scalar.get(), curve.order.get()) != 1)
                return nullptr;
        } while (BN_is_zero(impl->scalar.get()));
    } else {
        impl->scalar.reset(numberBelowOrder(scalar, true));
    }
    if (!impl->w || !impl->scalar)
        return nullptr;

    BnCtxPtr ctx(BN_CTX_secure_new());
    EcPointPtr share(EC_POINT_new(curve.group.get()));
    // The share is scalar · G + w · blind, with G the group's base point; one call computes the
    // whole sum. A blinds with M and B with N, so Finish has to take away the other one.
    const EC_POINT* blind = role == RoleA ? curve.M.get() : curve.N.get();
    if (!ctx || !share
        || EC_POINT_mul(curve.group.get(), share.get(), impl->scalar.get(), blind, impl->w.get(), ctx.get()) != 1)
        return nullptr;
    std::unique_ptr<Spake2> self(new Spake2(std::move(impl)));
    self->m_share = curve.encode(share.get(), ctx.get());
    if (self->m_share.isEmpty())
        return nullptr;
    return self;
}

bool Spake2::Finish(const QByteArray& peerShare, Keys* keys) const
{
    const Curve& curve = p256();
    const EC_GROUP* group = curve.group.get();
    BnCtxPtr ctx(BN_CTX_secure_new());
    // 65 bytes and a leading 04 admit the uncompressed form only; the hybrid forms, led by 06 or
    // 07, have the same length.
    if (!ctx || peerShare.size() != kShareSize || peerShare.at(0) != 0x04)
        return false;
    EcPointPtr peer = curve.decode(peerShare, ctx.get());
    EcPointPtr blinding(EC_POINT_new(group));
    EcPointPtr k(EC_POINT_new(group));
    if (!peer || !blinding || !k)
        return false;
    // K = scalar · (peer − w · the peer's blinding point)
    const EC_POINT* unblind = m_impl->role == RoleA ? curve.N.get() : curve.M.get();
    // Take A's side: the peer's share is y · G + w · N. Adding the negated w · N leaves y · G, and
    // A's scalar x makes it K = xy · G, which B reaches too. With another w a multiple of N stays
    // behind and K differs. The sum overwrites the peer point, so the transcript below uses the
    // bytes of peerShare instead.
    if (EC_POINT_mul(group, blinding.get(), nullptr, unblind, m_impl->w.get(), ctx.get()) != 1
        || EC_POINT_invert(group, blinding.get(), ctx.get()) != 1
        || EC_POINT_add(group, peer.get(), peer.get(), blinding.get(), ctx.get()) != 1
        || EC_POINT_mul(group, k.get(), nullptr, peer.get(), m_impl->scalar.get(), ctx.get()) != 1
        || EC_POINT_is_at_infinity(group, k.get()))
        return false;

    Keys out;
    out.K = curve.encode(k.get(), ctx.get());
    // Fixed width with leading zeros, as both sides must hash the same 32 bytes.
    QByteArray w(kScalarSize, '\0');
    if (out.K.isEmpty()
        || BN_bn2binpad(m_impl->w.get(), reinterpret_cast<unsigned char*>(w.data()), w.size()) != w.size())
        return false;
    const bool isA = m_impl->role == RoleA;
    // A's parts come before B's whichever side runs this, so both sides hash the same bytes. Six
    // parts with 8-byte lengths make 48 + 3 · 65 + 32 = 275 bytes, plus the two identities.
    appendWithLength(out.TT, m_impl->identityA);
    appendWithLength(out.TT, m_impl->identityB);
    appendWithLength(out.TT, isA ? m_share : peerShare);
    appendWithLength(out.TT, isA ? peerShare : m_share);
    appendWithLength(out.TT, out.K);
    appendWithLength(out.TT, w);
    Wipe(w);

    QByteArray digest(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(out.TT.constData()), size_t(out.TT.size()),
           reinterpret_cast<unsigned char*>(digest.data()));
    // The 32-byte digest splits into halves of 16; Ka is the one that feeds the confirmation keys
    // below.
    out.Ke = digest.left(16);
    out.Ka = digest.mid(16);
    Wipe(digest);
    QByteArray confirmation = hkdfSha256(out.Ka, QByteArray(), QByteArrayLiteral("ConfirmationKeys") + m_impl->aad, 32);
    if (confirmation.isEmpty())
        return false;
    out.KcA = confirmation.left(16);
    out.KcB = confirmation.mid(16);
    Wipe(confirmation);
    out.cA = hmacSha256(out.KcA, out.TT);
    out.cB = hmacSha256(out.KcB, out.TT);
    // The caller's keys are assigned only after this last check, so a false return leaves them as
    // they were.
    if (out.cA.isEmpty() || out.cB.isEmpty())
        return false;
    *keys = out;
    return true;
}

QByteArray Spake2::DeriveW(const QByteArray& passcode)
{
    // 48 bytes are 128 bits more than the 256-bit order, so the remainder is spread almost evenly;
    // reducing just 32 bytes would favour small values more.
    QByteArray wide = hkdfSha256(passcode, QByteArrayLiteral("ZUDP passcode"), QByteArrayLiteral("SPAKE2 w P-256"), 48);
    SecretBnPtr w(BN_bin2bn(reinterpret_cast<const unsigned char*>(wide.constData()), wide.size(), nullptr));
    Wipe(wide);
    BnCtxPtr ctx(BN_CTX_secure_new());
    QByteArray out(kScalarSize, '\0');
    if (!w || !ctx || BN_nnmod(w.get(), w.get(), p256().order.get(), ctx.get()) != 1
        || BN_bn2binpad(w.get(), reinterpret_cast<unsigned char*>(out.data()), out.size()) != out.size())
        return QByteArray();
    return out;
}

bool SameBytes(const QByteArray& a, const QByteArray& b)
{
    // Sizes are compared first, since CRYPTO_memcmp reads the same count from both arrays.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

void Wipe(QByteArray& bytes)
{
    // data() detaches a shared array first, so this overwrites one holder's bytes and each further
    // copy needs its own call. A plain memset just before the release could be optimised away,
    // which OPENSSL_cleanse prevents.
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

} // namespace Passcode
