// SPAKE2 against the vector file that the python peer reproduces too, shares a peer must refuse,
// the TCP proof and the passcode's raw form.
#include "platform/communication/PasscodeCrypto.h"
#include "platform/communication/Spake2.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>

namespace {

using Passcode::Spake2;

// Reads one hex field of a vector as bytes. A field that is absent gives an empty array, so a
// vector may leave out an identity or the AAD and the exchange then runs with empty bytes there.
QByteArray hex(const QJsonObject& v, const char* name)
{
    return QByteArray::fromHex(v.value(QLatin1String(name)).toString().toLatin1());
}

TEST(Spake2Test, ReproducesEveryVectorOfTheFile)
{
    QFile file(QStringLiteral(ZLV_SOURCE_DIR "/testsupport/peers/fixtures/spake2-p256-vectors.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray vectors = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("vectors")).toArray();
    // A file that fails to parse gives an empty array, and the loop below would then pass without
    // having compared anything.
    ASSERT_GE(vectors.size(), 5);
    for (const QJsonValue& value : vectors) {
        const QJsonObject v = value.toObject();
        SCOPED_TRACE(v.value(QStringLiteral("name")).toString().toStdString());
        // Vectors without a passcode give w directly and skip the derivation.
        if (v.contains(QStringLiteral("passcode"))) {
            EXPECT_EQ(Spake2::DeriveW(v.value(QStringLiteral("passcode")).toString().toLatin1()).toHex(), hex(v, "w").toHex());
        }
        // The last argument fixes the secret scalar, which makes the share repeatable. Both sides
        // get the same w, identities and AAD; they differ only in role and scalar.
        const auto a = Spake2::Create(Spake2::RoleA, hex(v, "w"), hex(v, "A"), hex(v, "B"), hex(v, "AAD"), hex(v, "x"));
        const auto b = Spake2::Create(Spake2::RoleB, hex(v, "w"), hex(v, "A"), hex(v, "B"), hex(v, "AAD"), hex(v, "y"));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->Share().toHex(), hex(v, "X").toHex());
        EXPECT_EQ(b->Share().toHex(), hex(v, "Y").toHex());
        Spake2::Keys ka, kb;
        ASSERT_TRUE(a->Finish(b->Share(), &ka));
        ASSERT_TRUE(b->Finish(a->Share(), &kb));
        // The names double as the JSON keys, so one loop can compare each field of both sides with
        // the file.
        const std::pair<const char*, const QByteArray Spake2::Keys::*> fields[] = {
            {"K", &Spake2::Keys::K},     {"TT", &Spake2::Keys::TT},   {"Ke", &Spake2::Keys::Ke}, {"Ka", &Spake2::Keys::Ka},
            {"KcA", &Spake2::Keys::KcA}, {"KcB", &Spake2::Keys::KcB}, {"cA", &Spake2::Keys::cA}, {"cB", &Spake2::Keys::cB},
        };
        for (const auto& [name, member] : fields) {
            EXPECT_EQ((ka.*member).toHex(), hex(v, name).toHex()) << name;
            // Each side derives both confirmations, its own to send and the other's to compare
            // with what arrives.
            EXPECT_EQ((kb.*member).toHex(), hex(v, name).toHex()) << name;
        }
    }
}

TEST(Spake2Test, OtherPasscodeGivesOtherKeysAndConfirmations)
{
    // The 48 bytes have the length of the plug-in's identity, a 16-byte UUID followed by a 32-byte
    // fingerprint.
    const QByteArray id = QByteArray(48, 'i'), aad = QByteArray(16, 'n');
    const auto a = Spake2::Create(Spake2::RoleA, Spake2::DeriveW("123456"), id, QByteArray(), aad);
    const auto right = Spake2::Create(Spake2::RoleB, Spake2::DeriveW("123456"), id, QByteArray(), aad);
    const auto wrong = Spake2::Create(Spake2::RoleB, Spake2::DeriveW("654321"), id, QByteArray(), aad);
    ASSERT_TRUE(a && right && wrong);
    Spake2::Keys ka, kr, kw, ka2;
    ASSERT_TRUE(a->Finish(right->Share(), &ka) && right->Finish(a->Share(), &kr));
    EXPECT_EQ(ka.Ke, kr.Ke);
    EXPECT_EQ(ka.cB, kr.cB);
    // Finish succeeds although the passcodes differ, because the other share is still a valid
    // point. Only the confirmations tell the two sides apart, so a caller must compare them before
    // it uses Ke. The same object a finishes a second time here, so one Finish does not use it up.
    ASSERT_TRUE(a->Finish(wrong->Share(), &ka2) && wrong->Finish(a->Share(), &kw));
    EXPECT_NE(ka2.Ke, kw.Ke);
    EXPECT_NE(ka2.cB, kw.cB);
    EXPECT_NE(ka2.Ke, ka.Ke);
    // Two exchanges with the same passcode share nothing on the wire.
    const auto again = Spake2::Create(Spake2::RoleA, Spake2::DeriveW("123456"), id, QByteArray(), aad);
    EXPECT_NE(again->Share(), a->Share());
}

// w·N: unblinded by the agent it is the point at infinity, whatever the scalar.
QByteArray blindingOnly(const QByteArray& w)
{
    // Role A computes its secret as x·(Y − w·N). With Y = w·N the bracket is the point at
    // infinity, and so is every multiple of it, which would give a result anyone could predict
    // without knowing x. The point is built with OpenSSL directly because Spake2 itself offers no
    // way to produce such a share.
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    EC_POINT* n = EC_POINT_new(group);
    const QByteArray nBytes = QByteArray::fromHex("03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49");
    BIGNUM* wn = BN_bin2bn(reinterpret_cast<const unsigned char*>(w.constData()), w.size(), nullptr);
    unsigned char out[65];
    // The chain stops at the first step that fails. The multiplication passes no generator scalar,
    // so the result is just w times the decoded point, written back over n. The uncompressed form
    // takes 1 + 32 + 32 = 65 bytes, the count the last call has to return.
    const bool ok = EC_POINT_oct2point(group, n, reinterpret_cast<const unsigned char*>(nBytes.constData()), 33, nullptr) == 1
                    && EC_POINT_mul(group, n, nullptr, n, wn, nullptr) == 1
                    && EC_POINT_point2oct(group, n, POINT_CONVERSION_UNCOMPRESSED, out, sizeof(out), nullptr) == sizeof(out);
    BN_free(wn);
    EC_POINT_free(n);
    EC_GROUP_free(group);
    // The buffer is filled only when all three steps worked; otherwise the result is empty.
    return ok ? QByteArray(reinterpret_cast<const char*>(out), sizeof(out)) : QByteArray();
}

TEST(Spake2Test, RefusesSharesThatAreNoUsablePoint)
{
    const QByteArray w = Spake2::DeriveW("123456");
    const auto a = Spake2::Create(Spake2::RoleA, w, QByteArray(), QByteArray(), QByteArray());
    const auto b = Spake2::Create(Spake2::RoleB, w, QByteArray(), QByteArray(), QByteArray());
    ASSERT_TRUE(a && b);
    const QByteArray good = b->Share();
    QByteArray offCurve = good;
    // Byte 64 is the last one of y, after the prefix byte, 32 bytes of x and 31 of y. For one x
    // only y and p − y lie on the curve, so flipping the lowest bit leaves it.
    offCurve[64] = char(offCurve[64] ^ 1);
    // The rows fail at different stages. The compressed row is the good point itself, with a
    // prefix of 2 or 3 taken from the parity of y, and is refused for its form alone. An x of 32
    // bytes 0xff is larger than the field prime. The last row is a proper point on the curve and
    // can be caught only after the unblinding.
    const struct {
        const char* name;
        QByteArray share;
    } rows[] = {
        {"empty", QByteArray()},
        {"infinity", QByteArray(1, '\0')},
        {"compressed", QByteArray(1, char(2 + (good[64] & 1))) + good.mid(1, 32)},
        {"cut", good.left(64)},
        {"off_curve", offCurve},
        {"x_above_p", QByteArray::fromHex("04") + QByteArray(32, '\xff') + good.mid(33)},
        {"k_at_infinity", blindingOnly(w)},
    };
    Spake2::Keys keys;
    for (const auto& row : rows)
        EXPECT_FALSE(a->Finish(row.share, &keys)) << row.name;
    // The refused shares must not have spoiled the exchange: the same object still accepts the
    // good one.
    EXPECT_TRUE(a->Finish(good, &keys));
}

TEST(Spake2Test, RefusesNumbersOutOfRange)
{
    // The group order n. Secret scalars run from 1 to n − 1, while w may also be 0; n itself is
    // out of range for both.
    const QByteArray order = QByteArray::fromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    const QByteArray w = Spake2::DeriveW("000000");
    EXPECT_FALSE(Spake2::Create(Spake2::RoleA, w, {}, {}, {}, QByteArray(32, '\0')));   // scalar 0
    EXPECT_FALSE(Spake2::Create(Spake2::RoleA, w, {}, {}, {}, order));                  // scalar n
    EXPECT_FALSE(Spake2::Create(Spake2::RoleA, order, {}, {}, {}));                     // w = n
    // One byte short is refused rather than padded, so w has to come as exactly 32 bytes.
    EXPECT_FALSE(Spake2::Create(Spake2::RoleA, w.left(31), {}, {}, {}));
    EXPECT_TRUE(Spake2::Create(Spake2::RoleA, QByteArray(32, '\0'), {}, {}, {}));       // w 0 is a number like any
}

// Computes HMAC-SHA256 with OpenSSL directly, so that Validate is checked against a proof made
// outside the class under test.
QByteArray hmac(const QByteArray& key, const QByteArray& data)
{
    unsigned char out[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.constData(), key.size(), reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()),
         out, &length);
    return QByteArray(reinterpret_cast<const char*>(out), int(length));
}

TEST(PasscodeCryptoTest, ProofBindsKeySaltAndFingerprint)
{
    const QByteArray ke(16, 'k'), fingerprint(32, 'f'), salt(16, 's');
    // The composed key is 16 bytes of Ke followed by the 32-byte fingerprint. Ke keys the HMAC,
    // and the fingerprint goes into the message after the salt.
    const QByteArray key = ke + fingerprint;
    EXPECT_TRUE(Passcode::Crypto::Validate(key, hmac(ke, salt + fingerprint), salt));
    EXPECT_FALSE(Passcode::Crypto::Validate(key, hmac(ke, salt), salt));                             // fingerprint left out
    EXPECT_FALSE(Passcode::Crypto::Validate(ke + QByteArray(32, 'g'), hmac(ke, salt + fingerprint), salt));   // other server
    // The proof is correct for this 15-byte salt, so the salt's length is the only ground for
    // refusing it.
    EXPECT_FALSE(Passcode::Crypto::Validate(key, hmac(ke, salt.left(15) + fingerprint), salt.left(15)));
    // A matching prefix of 31 bytes does not count as a match.
    EXPECT_FALSE(Passcode::Crypto::Validate(key, hmac(ke, salt + fingerprint).left(31), salt));
    // Here too the HMAC itself is right; the empty key is what has to be refused.
    EXPECT_FALSE(Passcode::Crypto::Validate(QByteArray(), hmac(QByteArray(), salt), salt));

    QString first, second;
    // The first string carries the proof and the second the salt, both in Base64. The receiving
    // side needs both, together with the key, to validate.
    ASSERT_TRUE(Passcode::Crypto::MakePasscodeAuth(key, first, second));
    QByteArray mac, decodedSalt;
    ASSERT_TRUE(Passcode::Crypto::FromBase64String(first, mac));
    ASSERT_TRUE(Passcode::Crypto::FromBase64String(second, decodedSalt));
    EXPECT_EQ(decodedSalt.size(), Passcode::Crypto::kSaltSize);
    EXPECT_TRUE(Passcode::Crypto::Validate(key, mac, decodedSalt));
    QString first2, second2;
    ASSERT_TRUE(Passcode::Crypto::MakePasscodeAuth(key, first2, second2));
    EXPECT_NE(second2, second);   // a new salt every time
}

TEST(PasscodeCryptoTest, Base64IsStrict)
{
    // In "AAE=" three characters carry 18 bits for 16 bits of data. E is 000100 and leaves the two
    // spare bits zero, while F is 000101 and sets one of them, so "AAF=" would be a second
    // spelling of the same bytes.
    const struct {
        const char* text;
        bool ok;
    } rows[] = {
        {"", true}, {"AAEC", true}, {"AAE=", true}, {"AA==", true},
        {"AAE", false},          // padding missing
        {"AA E=", false},        // blank
        {"AAF=", false},         // bits beyond the data
        {"AA-_", false},         // URL alphabet
        {"AAEC\n", false},
    };
    for (const auto& row : rows) {
        // The old content shows that a failed decode empties the output instead of leaving it as
        // it was.
        QByteArray bytes("stale");
        EXPECT_EQ(Passcode::Crypto::FromBase64String(QString::fromLatin1(row.text), bytes), row.ok) << row.text;
        if (!row.ok) {
            EXPECT_TRUE(bytes.isEmpty()) << row.text;
        }
    }
    QByteArray bytes;
    // Four characters long, so the length is right and only the character outside the alphabet can
    // cause the refusal.
    EXPECT_FALSE(Passcode::Crypto::FromBase64String(QStringLiteral("AAE\u00e9"), bytes));
}

TEST(Pin6Test, OnlySixAsciiDigits)
{
    // The blank and the plus sign keep the length at six, so counting characters is not enough.
    // The last two digit rows are digits to Unicode, which means a check such as QChar::isDigit
    // would let them through.
    const struct {
        QString text;
        bool ok;
    } rows[] = {
        {QStringLiteral("123456"), true},
        {QStringLiteral("000000"), true},
        {QStringLiteral("12345"), false},
        {QStringLiteral("1234567"), false},
        {QStringLiteral("12a456"), false},
        {QStringLiteral("123 56"), false},
        {QStringLiteral(" 23456"), false},
        {QStringLiteral("+12345"), false},
        {QStringLiteral("\u0661\u0662\u0663\u0664\u0665\u0666"), false},   // Arabic-Indic digits
        {QStringLiteral("\uff11\uff12\uff13\uff14\uff15\uff16"), false},   // full-width digits
        {QString(), false},
    };
    for (const auto& row : rows) {
        QByteArray raw("old");
        EXPECT_EQ(Passcode::Pin6::FromString(row.text, raw), row.ok) << row.text.toStdString();
        // On failure the output keeps its old value, unlike FromBase64String, which empties it. On
        // success the raw form is the six ASCII digits.
        EXPECT_EQ(raw, row.ok ? row.text.toLatin1() : QByteArray("old")) << row.text.toStdString();
    }
}

TEST(Pin6Test, GeneratedPasscodesShowAndReadBack)
{
    QSet<QByteArray> seen;
    for (int i = 0; i < 200; ++i) {
        const QByteArray pin = Passcode::Pin6::Gen();
        QString text;
        ASSERT_TRUE(Passcode::Pin6::ToString(pin, text)) << pin.constData();
        QByteArray back;
        ASSERT_TRUE(Passcode::Pin6::FromString(text, back));
        EXPECT_EQ(back, pin);
        seen.insert(pin);
    }
    // With a million possible passcodes, 200 draws give about 200 · 199 / 2 / 1000000 = 0.02
    // repeats on average, so the margin of nine keeps chance from failing the test.
    EXPECT_GT(seen.size(), 190);
    QString text;
    EXPECT_FALSE(Passcode::Pin6::ToString("12345", text));
}

} // namespace
