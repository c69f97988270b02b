// The passcode key store and the checks of an authentication document's passcode strings.
#include "agent/core/CPasscodeAuthKey.h"
#include "agent/core/tests/TestComputer.h"
#include "platform/communication/PasscodeCrypto.h"

#include "testsupport/TraceLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {


// 48 bytes in two parts, split at offset 16: the cases below replace either the first 16 bytes or
// the last 32, so that each part is wrong on its own while the other still matches.
const QByteArray kKey = QByteArray(16, 'k') + QByteArray(32, '\xAB');   // Ke and the fingerprint

// A failed MakePasscodeAuth is recorded as a test failure but does not stop the helper, which then
// returns whatever the two strings hold.
CAuthInfo proof(const QByteArray& key)
{
    QString first, second;
    EXPECT_TRUE(Passcode::Crypto::MakePasscodeAuth(key, first, second));
    return authInfo(first, second);
}

enum Strings { Empty, HalfEmpty, Right, OtherKey, OtherFingerprint, NotBase64 };

// Each wrong kind differs from the right proof in one respect, so a refusal points at that
// respect: HalfEmpty keeps a valid first string and NotBase64 a valid second one.
CAuthInfo strings(Strings kind)
{
    switch (kind) {
    case Empty:
        return authInfo(QString(), QString());
    case HalfEmpty:
        return authInfo(proof(kKey).getPasscodeAuth1(), QString());
    case Right:
        return proof(kKey);
    case OtherKey:
        return proof(QByteArray(16, 'x') + kKey.mid(16));
    case OtherFingerprint:
        return proof(kKey.left(16) + QByteArray(32, '\xCD'));
    case NotBase64:
        return authInfo(QStringLiteral("not base64!"), proof(kKey).getPasscodeAuth2());
    }
    // Reached only by a value outside the enum; without it the function would then end without
    // returning a value.
    return CAuthInfo();
}

// One proof offered to the store and the status it must give.
struct Attempt {
    Strings strings;
    err_status_t result;
};

// The attempts of a row share one store, so their order matters; oneTime has no effect when keySet
// is false.
struct KeyRow {
    const char* name;
    bool keySet;
    bool oneTime;
    std::vector<Attempt> attempts;
};

// GoogleTest finds this overload by argument lookup and prints the row's name in place of the
// bytes of the struct.
void PrintTo(const KeyRow& row, std::ostream* os)
{
    *os << row.name;
}

class PasscodeAuthKeyTest : public ::testing::TestWithParam<KeyRow> {};

// In one_time_wrong_then_right the first two attempts mismatch and leave the key, the third
// succeeds and uses it up, and the fourth, the same proof again, mismatches.
TEST_P(PasscodeAuthKeyTest, AttemptsGiveTheirStatusInOrder)
{
    TraceLogCapture log;
    CPasscodeAuthKey store;
    if (GetParam().keySet)
        store.Set(kKey, GetParam().oneTime);
    int n = 0;
    for (const Attempt& attempt : GetParam().attempts) {
        // Attempts are numbered from 1, so a failure tells which one of the row it was.
        SCOPED_TRACE(++n);
        EXPECT_EQ(toErrStatus(store.ValidatePasscodeAuth(strings(attempt.strings))), attempt.result);
    }
    // The reset line is expected once if a one-time key was opened, else not at all: lasting_key
    // succeeds twice and expects 0.
    const bool opened = std::any_of(GetParam().attempts.begin(), GetParam().attempts.end(),
                                    [](const Attempt& a) { return a.result == Global::ErrorSuccess; });
    EXPECT_EQ(log.count(QStringLiteral("'One time use' passcode value, resetting passcode.")),
              GetParam().keySet && GetParam().oneTime && opened ? 1 : 0);
}

// The last argument names each test after its row, so row names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, PasscodeAuthKeyTest,
    ::testing::Values(
        KeyRow{"empty_without_key", false, false, {{Empty, Global::ErrPasscodeMissing}}},
        KeyRow{"empty_before_everything", true, true, {{Empty, Global::ErrPasscodeMissing}, {Right, Global::ErrorSuccess}}},
        KeyRow{"half_empty", true, false, {{HalfEmpty, Global::ErrPasscodeMissing}, {Right, Global::ErrorSuccess}}},
        // No key answers as a wrong proof: nobody learns whether a pairing left one.
        KeyRow{"no_key", false, false, {{Right, Global::ErrPasscodeMismatch}}},
        KeyRow{"one_time_right_then_spent", true, true, {{Right, Global::ErrorSuccess}, {Right, Global::ErrPasscodeMismatch}}},
        // Wrong proofs spend nothing: the right one still opens the key, once.
        KeyRow{"one_time_wrong_then_right", true, true,
               {{OtherKey, Global::ErrPasscodeMismatch}, {NotBase64, Global::ErrPasscodeMismatch},
                {Right, Global::ErrorSuccess}, {Right, Global::ErrPasscodeMismatch}}},
        KeyRow{"other_fingerprint", true, false, {{OtherFingerprint, Global::ErrPasscodeMismatch}, {Right, Global::ErrorSuccess}}},
        KeyRow{"not_base64", true, false, {{NotBase64, Global::ErrPasscodeMismatch}}},
        KeyRow{"lasting_key", true, false, {{Right, Global::ErrorSuccess}, {Right, Global::ErrorSuccess}}}),
    [](const ::testing::TestParamInfo<KeyRow>& info) { return std::string(info.param.name); });

TEST(PasscodeAuthKeyStoreTest, ResetForgetsTheKey)
{
    CPasscodeAuthKey store;
    EXPECT_FALSE(store.IsSet());
    store.Set(kKey, false);
    EXPECT_TRUE(store.IsSet());
    EXPECT_EQ(store.Validate(strings(Right)), Global::ErrorSuccess);
    EXPECT_TRUE(store.IsSet());   // Validate alone spends nothing
    store.Reset();
    EXPECT_FALSE(store.IsSet());
    // Validate tells a missing key apart, while ValidatePasscodeAuth answers ErrPasscodeMismatch
    // for it in the no_key row.
    EXPECT_EQ(store.Validate(strings(Right)), Global::ErrPasscodeNoKey);
}

// The strings are compared one by one and in order: "a1b2" with "" fails against "a1" with "b2"
// though the joined text is equal. An empty expected string matches nothing, not even another
// empty one.
TEST(PasscodeAuthDocumentTest, CompareNeedsBothExpectedStringsAndTheSameTwo)
{
    const struct {
        const char *expected1, *expected2, *received1, *received2;
        err_status_t result;
    } rows[] = {
        {"a1", "b2", "a1", "b2", Global::ErrorSuccess},
        {"a1", "b2", "a1", "B2", Global::ErrPasscodeMismatch},   // case counts
        {"a1", "b2", "b2", "a1", Global::ErrPasscodeMismatch},
        {"a1", "b2", "a1b2", "", Global::ErrPasscodeMismatch},
        {"", "", "", "", Global::ErrPasscodeMismatch},
        {"a1", "", "a1", "", Global::ErrPasscodeMismatch},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(toErrStatus(ComparePasscodeAuth(authInfo(row.expected1, row.expected2), authInfo(row.received1, row.received2))),
                  row.result)
            << row.expected1 << "/" << row.expected2 << " vs " << row.received1 << "/" << row.received2;
    }
    // One missing string is enough to count as empty.
    EXPECT_TRUE(IsPasscodeAuthEmpty(authInfo("a", "")));
    EXPECT_TRUE(IsPasscodeAuthEmpty(authInfo("", "b")));
    EXPECT_FALSE(IsPasscodeAuthEmpty(authInfo("a", "b")));
}

} // namespace
